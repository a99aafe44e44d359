// Job streams for the spool writer's tests: a stream of a known pattern, and
// one whose read fails.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <vector>

#include "job/bytestream.h"
#include "job/jobbuffer.h"

namespace lintra::testing {

// size bytes, byte i being i * 7 + 1: a piece that lands in the wrong place
// does not match.
inline job::JobBuffer patternStream(std::size_t size)
{
    job::JobBuffer buffer;
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::byte>(i * 7 + 1);
    buffer.append(bytes);
    return buffer;
}

// A stream of 100 bytes whose every read fails.
class FailingStream final : public job::ByteStream {
public:
    std::int64_t size() const override { return 100; }
    std::int64_t position() const override { return 0; }
    void seek(std::int64_t) override {}
    std::size_t read(std::span<std::byte>) override { throw std::runtime_error("read failed"); }
};

}  // namespace lintra::testing
