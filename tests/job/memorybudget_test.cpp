#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <set>
#include <vector>

#include "job/memorybudget.h"
#include "tests/support/countingmemory.h"

using lintra::job::MemoryBudget;
using lintra::platform::PageBlock;
using lintra::testing::CountingMemory;

namespace {

constexpr std::size_t kBlock = MemoryBudget::kPooledBlockSize;
constexpr std::uint64_t kMiB = 1024 * 1024;

std::vector<PageBlock> takeBlocks(MemoryBudget& budget, std::size_t count)
{
    std::vector<PageBlock> blocks;
    for (std::size_t i = 0; i < count; ++i)
        blocks.emplace_back(kBlock, budget.pages());
    return blocks;
}

}  // namespace

TEST(BlockPool, TheNextJobGetsTheBlocksAJobGaveBackWithoutAskingTheSystem)
{
    CountingMemory system;
    MemoryBudget budget(64 * kMiB, system);
    std::set<std::byte*> first;
    for (const PageBlock& b : takeBlocks(budget, 2))
        first.insert(b.data());
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_EQ(budget.pooled(), 2 * kBlock);
    EXPECT_EQ(system.live(), 2u) << "kept, not given back to the system";

    std::vector<PageBlock> again = takeBlocks(budget, 3);
    EXPECT_EQ(system.allocated(), 3u) << "two from the pool, one new";
    EXPECT_EQ(budget.pooled(), 0u);
    EXPECT_EQ(budget.used(), 3 * kBlock);
    std::size_t reused = 0;
    for (const PageBlock& b : again)
        reused += first.count(b.data());
    EXPECT_EQ(reused, 2u);
}

TEST(BlockPool, KeepsNoMoreThanASmallReserveOfTheBudget)
{
    struct Case {
        std::uint64_t budget;
        std::size_t taken;
        std::size_t kept;  // 64 MiB or 1/16 of the budget, the smaller
    };
    const Case cases[] = {
        {64 * kMiB, 20, 2},
        {4096 * kMiB, 100, 32},
        {16 * kMiB, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget / kMiB);
        CountingMemory system;
        {
            MemoryBudget budget(c.budget, system);
            takeBlocks(budget, c.taken);
            EXPECT_EQ(system.live(), c.kept);
            EXPECT_EQ(budget.pooled(), c.kept * kBlock);
            EXPECT_EQ(budget.used(), 0u);
            // Blocks of another size are never kept.
            {
                const PageBlock other(4096, budget.pages());
            }
            EXPECT_EQ(system.live(), c.kept);
        }
        EXPECT_EQ(system.live(), 0u) << "the pool goes with its budget";
    }
}

TEST(BlockPool, IdleBlocksCountAgainstTheBudgetAndGiveWayWhenItNeedsTheirRoom)
{
    CountingMemory system;
    MemoryBudget budget(64 * kMiB, system);
    takeBlocks(budget, 2);
    ASSERT_EQ(budget.pooled(), 2 * kBlock);

    // Room that only the idle blocks leave: they go back to the system.
    EXPECT_TRUE(budget.tryReserve(62 * kMiB));
    EXPECT_EQ(budget.pooled(), 0u);
    EXPECT_EQ(system.live(), 0u);
    EXPECT_FALSE(budget.tryReserve(2 * kMiB + 1));
    budget.release(62 * kMiB);

    // A budget made smaller than what the pool holds: the next block is
    // refused and the idle one is not kept either.
    takeBlocks(budget, 1);
    ASSERT_EQ(budget.pooled(), kBlock);
    budget.setLimit(kBlock - 1);
    EXPECT_THROW(PageBlock(kBlock, budget.pages()), std::bad_alloc);
    EXPECT_EQ(budget.pooled(), 0u);
    EXPECT_EQ(system.live(), 0u);
    EXPECT_EQ(budget.used(), 0u);
}
