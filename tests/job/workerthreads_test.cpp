#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "job/workerthreads.h"
#include "tests/support/eventually.h"

using lintra::job::WorkerThreads;
using lintra::testing::eventually;
using namespace std::chrono_literals;

namespace {

// A latch of a mutex and a condition variable. std::latch of MinGW-w64's
// GCC 12 waits on its counter without a futex, and a waiter can miss the
// last arrival: the test would hang in the latch, not in the code it tests.
class Latch {
public:
    explicit Latch(int count) : count_(count) {}
    void arriveAndWait()
    {
        std::unique_lock lock(mutex_);
        if (--count_ == 0)
            zero_.notify_all();
        zero_.wait(lock, [this] { return count_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable zero_;
    int count_;
};

}  // namespace

TEST(WorkerThreads, EveryTaskHasAThreadOfItsOwnAtTheSameTime)
{
    // Each task waits until all of them run: with fewer threads than tasks
    // this would never finish.
    constexpr int kTasks = 40;
    Latch allRunning(kTasks);
    std::atomic<int> done{0};
    {
        WorkerThreads threads(4, 10s);
        for (int i = 0; i < kTasks; ++i)
            threads.run(
                [&] {
                    allRunning.arriveAndWait();
                    ++done;
                },
                [] { ADD_FAILURE() << "unserved"; });
        ASSERT_TRUE(eventually([&] { return done == kTasks; }));
        // Only as many as may wait stay for the next task.
        EXPECT_TRUE(eventually([&] { return threads.threadCount() == 4; })) << threads.threadCount();
    }
}

TEST(WorkerThreads, AThreadThatIsFreeTakesTheNextTask)
{
    WorkerThreads threads(4, 10s);
    for (int i = 0; i < 50; ++i) {
        std::atomic<bool> ran{false};
        threads.run([&] { ran = true; }, [] {});
        ASSERT_TRUE(eventually([&] { return ran.load(); }));
        ASSERT_TRUE(eventually([&] { return threads.idleCount() == 1; })) << i;
    }
    EXPECT_EQ(threads.threadCount(), 1u);
}

TEST(WorkerThreads, WaitingThreadsEndAfterTheirTime)
{
    // The latch outlives the threads: the last one may still be leaving it.
    Latch bothRunning(2);
    WorkerThreads threads(8, 50ms);
    for (int i = 0; i < 2; ++i)
        threads.run([&] { bothRunning.arriveAndWait(); }, [] {});
    EXPECT_TRUE(eventually([&] { return threads.threadCount() == 0; }));
    // And new ones come when there is work again.
    std::atomic<bool> ran{false};
    threads.run([&] { ran = true; }, [] {});
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(WorkerThreads, DestroyingWaitsForTheTasksGiven)
{
    std::atomic<int> finished{0};
    {
        WorkerThreads threads(2, 10s);
        for (int i = 0; i < 5; ++i)
            threads.run(
                [&] {
                    std::this_thread::sleep_for(50ms);
                    ++finished;
                },
                [] {});
    }
    EXPECT_EQ(finished, 5);
}
