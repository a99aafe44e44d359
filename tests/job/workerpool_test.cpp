// The worker pool: queues that keep their order, and a queue that hangs
// holds as many workers as it may use at once only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "job/workerpool.h"
#include "tests/support/eventually.h"

using lintra::job::WorkerPool;
using lintra::testing::eventually;

// A printer's queue whose first task hangs keeps its later tasks waiting,
// in order, while another queue's tasks and plain tasks run past it.
TEST(WorkerPool, AHungQueueKeepsItsOrderAndHoldsOneWorkerOnly)
{
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::mutex mutex;
    std::vector<std::string> done;
    const auto note = [&](std::string what) {
        const std::lock_guard lock(mutex);
        done.push_back(std::move(what));
    };
    const auto noted = [&] {
        const std::lock_guard lock(mutex);
        return done;
    };
    {
        WorkerPool pool(2);
        const WorkerPool::QueueKey slow{nullptr, "slow"};
        const WorkerPool::QueueKey other{nullptr, "other"};
        pool.post(slow, [&] {
            open.wait();
            note("slow 1");
        });
        for (int i = 2; i <= 3; ++i)
            pool.post(slow, [&note, i] { note("slow " + std::to_string(i)); });
        for (int i = 1; i <= 3; ++i)
            pool.post(other, [&note, i] { note("other " + std::to_string(i)); });
        pool.post([&] { note("plain"); });
        ASSERT_TRUE(eventually([&] { return noted().size() == 4; }));
        std::vector<std::string> first = noted();
        const auto plain = std::find(first.begin(), first.end(), "plain");
        ASSERT_NE(plain, first.end());
        first.erase(plain);
        EXPECT_EQ(first, (std::vector<std::string>{"other 1", "other 2", "other 3"}));
        gate.set_value();
    }  // the pool's end runs what is left
    const std::vector<std::string> all = noted();
    EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.end()),
              (std::vector<std::string>{"slow 1", "slow 2", "slow 3"}));
}

// A queue that takes a few tasks at once takes them in the order they came
// and holds that many workers at most: while its first tasks hang, the
// others wait, and another queue's tasks and plain tasks run past them.
TEST(WorkerPool, AQueueOfAFewAtOnceTakesThemInOrderAndHoldsThatManyWorkersAtMost)
{
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::mutex mutex;
    std::vector<int> started;
    int running = 0;
    int mostRunning = 0;
    std::atomic<int> others{0};
    const auto startedSoFar = [&] {
        const std::lock_guard lock(mutex);
        std::vector<int> sorted = started;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    };
    {
        WorkerPool pool(4);
        const WorkerPool::QueueKey folder{nullptr, "folder"};
        for (int i = 1; i <= 6; ++i)
            pool.post(
                folder,
                [&, i] {
                    {
                        const std::lock_guard lock(mutex);
                        started.push_back(i);
                        mostRunning = std::max(mostRunning, ++running);
                    }
                    open.wait();
                    const std::lock_guard lock(mutex);
                    --running;
                },
                {}, 2);
        pool.post(WorkerPool::QueueKey{nullptr, "other"}, [&] { ++others; });
        pool.post([&] { ++others; });
        ASSERT_TRUE(eventually([&] { return others == 2 && startedSoFar().size() == 2; }));
        EXPECT_EQ(startedSoFar(), (std::vector<int>{1, 2}));
        gate.set_value();
    }
    EXPECT_EQ(startedSoFar(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(mostRunning, 2);
}

// A task that raises ends alone: its queue and the pool go on.
TEST(WorkerPool, ATaskThatRaisesEndsAlone)
{
    std::atomic<int> ran{0};
    {
        WorkerPool pool(1);
        const WorkerPool::QueueKey queue{nullptr, "p"};
        pool.post(queue, [] { throw std::runtime_error("spooler gone"); });
        pool.post(queue, [&] { ++ran; });
        pool.post([] { throw std::bad_alloc(); });
        pool.post([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 2);
}

// A queue's tasks run one after another on the worker that has the queue,
// without waking another for each, as long as nothing else waits; a task
// that comes meanwhile runs before the queue's next one.
TEST(WorkerPool, AQueueStaysOnItsWorkerUntilAnotherTaskWaits)
{
    std::mutex mutex;
    std::vector<std::thread::id> ranOn;
    std::vector<std::string> order;
    std::promise<void> gate;
    const std::shared_future<void> open = gate.get_future().share();
    {
        WorkerPool pool(2);
        const WorkerPool::QueueKey queue{nullptr, "p"};
        pool.post(queue, [&] { open.wait(); });
        for (int i = 0; i < 5; ++i)
            pool.post(queue, [&] {
                const std::lock_guard lock(mutex);
                ranOn.push_back(std::this_thread::get_id());
            });
        gate.set_value();
    }
    ASSERT_EQ(ranOn.size(), 5u);
    EXPECT_EQ(std::count(ranOn.begin(), ranOn.end(), ranOn.front()), 5);
    {
        WorkerPool pool(1);
        const WorkerPool::QueueKey queue{nullptr, "p"};
        pool.post(queue, [&] {
            order.push_back("first");
            pool.post([&] { order.push_back("plain"); });
        });
        pool.post(queue, [&] { order.push_back("second"); });
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first", "plain", "second"}));
}

// The step that follows a queue's task hears whether more of the queue wait
// and then runs before the next of them (it hands its work on there), and it
// runs outside the queue: a step that takes its time once the queue is idle
// holds up no task given to the queue meanwhile.
TEST(WorkerPool, AStepAfterAQueuesTaskRunsOutsideTheQueue)
{
    std::mutex mutex;
    std::vector<std::string> heard;
    const auto hear = [&](std::string what) {
        const std::lock_guard lock(mutex);
        heard.push_back(std::move(what));
    };
    std::promise<void> gate;
    const std::shared_future<void> open = gate.get_future().share();
    std::promise<void> stepStarted;
    std::promise<void> laterRan;
    const std::shared_future<void> later = laterRan.get_future().share();
    {
        WorkerPool pool(2);
        const WorkerPool::QueueKey queue{nullptr, "p"};
        pool.post(
            queue, [&] { open.wait(); }, [&](bool idle) { hear(idle ? "first: idle" : "first: more"); });
        pool.post(
            queue, [&] { hear("second ran"); },
            [&](bool idle) {
                hear(idle ? "second: idle" : "second: more");
                stepStarted.set_value();
                // Waits (bounded, so a fault fails rather than hangs) for a task
                // of the same queue given only now.
                hear(later.wait_for(std::chrono::seconds(30)) == std::future_status::ready
                         ? "later ran meanwhile"
                         : "later held up");
            });
        gate.set_value();
        stepStarted.get_future().wait();
        pool.post(queue, [&] { laterRan.set_value(); });
    }
    EXPECT_EQ(heard,
              (std::vector<std::string>{"first: more", "second ran", "second: idle", "later ran meanwhile"}));
}
