// A seekable byte stream with a size and a read position.
#pragma once

#include <cstddef>
#include <cstdint>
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
};

}  // namespace lintra::job
