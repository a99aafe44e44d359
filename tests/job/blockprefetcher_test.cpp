#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "job/blockprefetcher.h"
#include "tests/support/countingmemory.h"
#include "tests/support/eventually.h"

using lintra::job::BlockPrefetcher;
using lintra::testing::CountingMemory;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kBlock = 4096;

// Waits until the prefetcher holds `count` ready blocks.
bool waitForReady(const BlockPrefetcher& p, std::size_t count)
{
    return lintra::testing::eventually([&] { return p.readyCount() == count; });
}

}  // namespace

TEST(BlockPrefetcher, KeepsAsManyReadyAsTakenUpToTheLimit)
{
    CountingMemory memory;
    std::vector<lintra::platform::PageBlock> taken;
    {
        BlockPrefetcher p(kBlock, 3, memory);
        EXPECT_EQ(p.readyCount(), 0u) << "nothing is made before the first block is taken";
        for (std::size_t n = 1; n <= 6; ++n) {
            taken.push_back(p.take());
            ASSERT_NE(taken.back().data(), nullptr);
            const std::size_t window = std::min<std::size_t>(n, 3);
            ASSERT_TRUE(waitForReady(p, window)) << "after " << n << " taken: " << p.readyCount() << " ready";
            std::this_thread::sleep_for(5ms);
            EXPECT_EQ(memory.allocated(), n + window) << "no block beyond the window";
        }
        // Once the window is full, every block taken had been made ready.
        for (std::size_t i = 3; i < taken.size(); ++i)
            EXPECT_TRUE(memory.wasPrefaulted(taken[i].data())) << i;
    }
    // The blocks nobody took went back with the prefetcher.
    EXPECT_EQ(memory.live(), taken.size());
    taken.clear();
    EXPECT_EQ(memory.live(), 0u);
}

TEST(BlockPrefetcher, OutOfMemoryStopsTheHelperAndTheNextTakeRaises)
{
    CountingMemory memory(4);
    std::vector<lintra::platform::PageBlock> taken;
    {
        BlockPrefetcher p(kBlock, 8, memory);
        // Four blocks in all: taken or ready, and then the system says no.
        try {
            for (int i = 0; i < 100; ++i) {
                taken.push_back(p.take());
                std::this_thread::sleep_for(2ms);
            }
            ADD_FAILURE() << "every block was given";
        } catch (const std::bad_alloc&) {
        }
        EXPECT_LE(taken.size(), 4u);
        EXPECT_EQ(memory.allocated(), 4u);
    }
    EXPECT_EQ(memory.live(), taken.size());
}

TEST(BlockPrefetcher, NoneWhereTheSystemCannotBackBlocksAhead)
{
    CountingMemory memory(SIZE_MAX, false);
    EXPECT_EQ(BlockPrefetcher::start(kBlock, 4, memory), nullptr);
    CountingMemory able;
    EXPECT_NE(BlockPrefetcher::start(kBlock, 4, able), nullptr);
    EXPECT_EQ(BlockPrefetcher::start(kBlock, 0, able), nullptr);
}
