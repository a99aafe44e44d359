/*
 * Hands steps from the threads that post them to the thread inside run or runFor. The mutex guards
 * the queue and the stop flag, but a step runs unlocked, so it may itself post more.
 */
#include "job/mainqueue.h"

namespace lintra::job {

void MainQueue::post(std::function<void()> step)
{
    {
        const std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    ready_.notify_one();
}

std::size_t MainQueue::runFor(std::chrono::milliseconds time)
{
    // One deadline for the whole call. It limits the waiting only: steps already queued still run
    // after it.
    const auto until = std::chrono::steady_clock::now() + time;
    std::size_t count = 0;
    for (;;) {
        std::function<void()> step;
        {
            std::unique_lock lock(mutex_);
            if (!ready_.wait_until(lock, until, [this] { return !steps_.empty(); }))
                return count;
            step = std::move(steps_.front());
            steps_.pop_front();
        }
        step();
        ++count;
    }
}

void MainQueue::run(const std::function<void(const std::exception&)>& onError)
{
    for (;;) {
        std::function<void()> step;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopped_ || !steps_.empty(); });
            // The flag alone does not end the loop: steps queued before the stop run first.
            if (steps_.empty())
                return;
            step = std::move(steps_.front());
            steps_.pop_front();
        }
        try {
            step();
        } catch (const std::exception& e) {
            if (!onError)
                throw;
            onError(e);
        }
    }
}

void MainQueue::stop()
{
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    ready_.notify_all();
}

void MainQueue::clear()
{
    // Outlives the lock, so destroying what the steps captured cannot deadlock on the queue.
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(mutex_);
        dropped.swap(steps_);
    }
}

}  // namespace lintra::job
