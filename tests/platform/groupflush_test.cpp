// One flush for callers at once: each returns only after a flush that began
// after its call, and a flush's failure reaches every caller it covered.
#include "platform/groupflush.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace lintra::platform {
namespace {

TEST(GroupFlush, EachCallerReturnsAfterAFlushBegunAfterItsCall)
{
    GroupFlush group;
    std::atomic<int> begun{0};
    std::atomic<int> lastDone{0};  // the number of the last flush that ended
    const auto flush = [&]() -> Result<void> {
        const int number = ++begun;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lastDone = number;
        return {};
    };
    constexpr int kCallers = 16;
    std::atomic<int> late{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                const int before = begun.load();
                ASSERT_TRUE(group.run(flush).ok());
                if (lastDone.load() <= before)
                    ++late;
            }
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(late.load(), 0);
}

TEST(GroupFlush, AFailedFlushFailsTheCallersItCoveredAndTheNextOneMayPass)
{
    GroupFlush group;
    const auto failed = group.run([]() -> Result<void> { return SystemError{5, "disk gone"}; });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, "disk gone");
    EXPECT_TRUE(group.run([]() -> Result<void> { return {}; }).ok());
}

}  // namespace
}  // namespace lintra::platform
