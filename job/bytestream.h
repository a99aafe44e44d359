// A seekable byte stream with a size and a read position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace lintra::job {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual std::int64_t size() const = 0;
    virtual std::int64_t position() const = 0;
    virtual void seek(std::int64_t position) = 0;
    // Copies up to out.size() bytes from the read position and moves it on.
    virtual std::size_t read(std::span<std::byte> out) = 0;

    // A piece of the stream, valid during the call only; false stops the
    // stream's walk.
    using PieceSink = std::function<bool(std::span<const std::byte>)>;
    // Hands every byte from the first, in order, to take in pieces, until take
    // returns false (then false). A stream that holds its bytes in memory
    // hands views of them; this one reads them through a buffer of its own,
    // from its first byte on, and leaves the read position at the end.
    virtual bool eachPiece(const PieceSink& take);
};

}  // namespace lintra::job
