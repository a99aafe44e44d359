#include "job/jobbuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace lintra::job {

JobBuffer::JobBuffer() = default;
JobBuffer::~JobBuffer() = default;
JobBuffer::JobBuffer(JobBuffer&&) noexcept = default;
JobBuffer& JobBuffer::operator=(JobBuffer&&) noexcept = default;

std::span<std::byte> JobBuffer::tail()
{
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
        // Not initialised: every byte is written by the receiver before it
        // counts.
        Block b;
        if (blocks_.empty()) {
            b.heap = std::make_unique_for_overwrite<std::byte[]>(kFirstBlockSize);
            b.data = b.heap.get();
            b.capacity = kFirstBlockSize;
        } else {
            // A job past its first large block is likely to go on growing.
            if (!prefetcher_ && blocks_.size() == 2)
                prefetcher_ = BlockPrefetcher::start(kBlockSize, kBlocksAhead);
            b.pages = prefetcher_ ? prefetcher_->take() : platform::PageBlock(kBlockSize);
            b.data = b.pages.data();
            b.capacity = kBlockSize;
        }
        blocks_.push_back(std::move(b));
    }
    Block& b = blocks_.back();
    return {b.data + b.used, b.capacity - b.used};
}

void JobBuffer::commit(std::size_t count)
{
    Block& b = blocks_.back();
    if (count > b.capacity - b.used)
        throw std::out_of_range("JobBuffer::commit beyond the tail block");
    b.used += count;
    size_ += static_cast<std::int64_t>(count);
}

void JobBuffer::append(std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        const std::span<std::byte> space = tail();
        const std::size_t n = std::min(space.size(), bytes.size());
        std::memcpy(space.data(), bytes.data(), n);
        commit(n);
        bytes = bytes.subspan(n);
    }
}

void JobBuffer::seek(std::int64_t position)
{
    position_ = std::clamp<std::int64_t>(position, 0, size_);
}

std::size_t JobBuffer::read(std::span<std::byte> out)
{
    // Find the block that holds the read position; the first block is smaller
    // than the others, so the index follows from the offset past it.
    std::size_t done = 0;
    while (done < out.size() && position_ < size_) {
        auto pos = static_cast<std::uint64_t>(position_);
        std::size_t index = 0;
        std::size_t offset = 0;
        if (pos < kFirstBlockSize) {
            offset = static_cast<std::size_t>(pos);
        } else {
            pos -= kFirstBlockSize;
            index = 1 + static_cast<std::size_t>(pos / kBlockSize);
            offset = static_cast<std::size_t>(pos % kBlockSize);
        }
        const Block& b = blocks_[index];
        const std::size_t n = std::min(out.size() - done, b.used - offset);
        std::memcpy(out.data() + done, b.data + offset, n);
        done += n;
        position_ += static_cast<std::int64_t>(n);
    }
    return done;
}

} // namespace lintra::job
