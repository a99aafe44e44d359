#include "job/blockprefetcher.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace lintra::job {

std::unique_ptr<BlockPrefetcher> BlockPrefetcher::start(std::size_t blockSize, std::size_t maxAhead,
                                                        platform::PageMemory& memory)
{
    if (!memory.canPrefault() || maxAhead == 0)
        return nullptr;
    try {
        return std::make_unique<BlockPrefetcher>(blockSize, maxAhead, memory);
    } catch (const std::system_error&) {
        return nullptr;  // no thread for it
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BlockPrefetcher::BlockPrefetcher(std::size_t blockSize, std::size_t maxAhead, platform::PageMemory& memory)
    : blockSize_(blockSize), maxAhead_(maxAhead), memory_(memory), helper_([this] { run(); })
{}

BlockPrefetcher::~BlockPrefetcher()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wanted_.notify_one();
    helper_.join();
}

platform::PageBlock BlockPrefetcher::take()
{
    platform::PageBlock block;
    {
        const std::lock_guard lock(mutex_);
        if (!ready_.empty()) {
            block = std::move(ready_.front());
            ready_.pop_front();
        }
        ++taken_;
    }
    wanted_.notify_one();
    // None ready: the helper is behind (or gave up); map one here rather than
    // wait, so both make pages at the same time.
    if (block.data() == nullptr)
        block = platform::PageBlock(blockSize_, memory_);
    return block;
}

std::size_t BlockPrefetcher::readyCount() const
{
    const std::lock_guard lock(mutex_);
    return ready_.size();
}

void BlockPrefetcher::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wanted_.wait(lock, [this] { return stopping_ || ready_.size() < std::min(taken_, maxAhead_); });
        if (stopping_)
            return;
        lock.unlock();
        platform::PageBlock block;
        try {
            block = platform::PageBlock(blockSize_, memory_);
            memory_.prefault(block.data(), block.size());
        } catch (const std::bad_alloc&) {
            // Out of memory: make no more; the receiver's own request tells
            // its job.
            return;
        }
        lock.lock();
        ready_.push_back(std::move(block));
    }
}

}  // namespace lintra::job
