// Fresh page blocks for a growing job, made ready ahead of the receiver. A
// new block costs the system a zeroed page for every page of it, and on a
// large job that work, not the network, sets the pace. A helper thread maps
// the next blocks and has them backed while the receiver fills the current
// one, so the two run side by side on different cores.
//
// The window grows with the job: after the receiver has taken n blocks, up
// to min(n, maxAhead) are kept ready, so a job never has more blocks made
// for it than it has used, and never more than maxAhead unused ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/memory.h"

namespace lintra::job {

class BlockPrefetcher {
public:
    // A running prefetcher, or none where the system cannot back blocks ahead
    // or no thread can be had for it; the caller then maps its own blocks.
    static std::unique_ptr<BlockPrefetcher>
    start(std::size_t blockSize, std::size_t maxAhead,
          platform::PageMemory& memory = platform::systemPageMemory());

    BlockPrefetcher(std::size_t blockSize, std::size_t maxAhead, platform::PageMemory& memory);
    // Stops the helper and releases the blocks nobody took.
    ~BlockPrefetcher();
    BlockPrefetcher(const BlockPrefetcher&) = delete;
    BlockPrefetcher& operator=(const BlockPrefetcher&) = delete;

    // The next block: a ready one when there is one, otherwise one mapped
    // here and now (raises std::bad_alloc as the page memory does).
    platform::PageBlock take();

    // Blocks made ready and not yet taken (for tests).
    std::size_t readyCount() const;

private:
    void run();

    const std::size_t blockSize_;
    const std::size_t maxAhead_;
    platform::PageMemory& memory_;
    mutable std::mutex mutex_;
    std::condition_variable wanted_;
    std::deque<platform::PageBlock> ready_;
    std::size_t taken_ = 0;
    bool stopping_ = false;
    std::thread helper_;
};

}  // namespace lintra::job
