// The in-memory stream that holds one received job: a list of large fixed
// blocks that the receiver fills in place (no copies as it grows). The first
// block is small and comes from the heap, so small jobs stay cheap; the
// others are whole pages from the system. From the second large block on, a
// prefetcher makes the next blocks ready on another thread, so that the
// system's work for fresh pages does not hold up the receiver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "job/blockprefetcher.h"
#include "job/bytestream.h"
#include "platform/memory.h"

namespace lintra::job {

class JobBuffer final : public ByteStream {
public:
    static constexpr std::size_t kFirstBlockSize = 64 * 1024;
    static constexpr std::size_t kBlockSize = 2 * 1024 * 1024;
    static constexpr std::size_t kBlocksAhead = 4;

    JobBuffer();
    ~JobBuffer() override;
    JobBuffer(JobBuffer&&) noexcept;
    JobBuffer& operator=(JobBuffer&&) noexcept;

    // The free space at the end of the stream, a new block when the last one is
    // full; bytes stored there count once they are committed.
    std::span<std::byte> tail();
    void commit(std::size_t count);
    // Appends a copy of the bytes (convenience for small writes).
    void append(std::span<const std::byte> bytes);

    std::int64_t size() const override { return size_; }
    std::int64_t position() const override { return position_; }
    void seek(std::int64_t position) override;
    std::size_t read(std::span<std::byte> out) override;

private:
    struct Block {
        std::unique_ptr<std::byte[]> heap;  // the first block
        platform::PageBlock pages;          // every other one
        std::byte* data = nullptr;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    std::vector<Block> blocks_;
    std::unique_ptr<BlockPrefetcher> prefetcher_;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
};

} // namespace lintra::job
