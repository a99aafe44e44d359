#include "job/workerthreads.h"

#include <system_error>
#include <utility>

namespace lintra::job {

WorkerThreads::WorkerThreads(std::size_t maxIdle, std::chrono::milliseconds idleTime)
    : maxIdle_(maxIdle), idleTime_(idleTime), helper_([this] { startThreads(); })
{}

WorkerThreads::~WorkerThreads()
{
    std::unique_lock lock(mutex_);
    // Every task has a thread or is dropped by the helper before it stops.
    threadEnded_.wait(lock, [this] { return tasks_.empty(); });
    stopping_ = true;
    taskQueued_.notify_all();
    threadWanted_.notify_all();
    threadEnded_.wait(lock, [this] { return threads_ == 0 && starting_ == 0; });
    lock.unlock();
    helper_.join();
}

void WorkerThreads::run(std::function<void()> work, std::function<void()> unserved)
{
    const std::lock_guard lock(mutex_);
    tasks_.push_back(Task{std::move(work), std::move(unserved)});
    if (tasks_.size() <= idle_)
        taskQueued_.notify_one();
    else
        threadWanted_.notify_one();
}

std::size_t WorkerThreads::threadCount() const
{
    const std::lock_guard lock(mutex_);
    return threads_;
}

std::size_t WorkerThreads::idleCount() const
{
    const std::lock_guard lock(mutex_);
    return idle_;
}

void WorkerThreads::startThreads()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // A thread is wanted for every task that no waiting or starting
        // thread will take.
        threadWanted_.wait(lock, [this] { return stopping_ || tasks_.size() > idle_ + starting_; });
        if (stopping_)
            return;
        ++starting_;
        lock.unlock();
        bool started = true;
        try {
            std::thread([this] { serve(); }).detach();
        } catch (const std::system_error&) {
            started = false;
        }
        lock.lock();
        if (!started) {
            --starting_;
            // No thread for the newest task: it is not served.
            if (tasks_.size() > idle_ + starting_) {
                Task dropped = std::move(tasks_.back());
                tasks_.pop_back();
                threadEnded_.notify_all();
                lock.unlock();
                if (dropped.unserved)
                    dropped.unserved();
                dropped = {};
                lock.lock();
            }
        }
    }
}

void WorkerThreads::serve()
{
    std::unique_lock lock(mutex_);
    --starting_;
    ++threads_;
    for (;;) {
        if (tasks_.empty()) {
            // Wait for the next task, but not for long, and not when enough
            // threads wait already.
            if (stopping_ || idle_ >= maxIdle_)
                break;
            ++idle_;
            const bool got =
                taskQueued_.wait_for(lock, idleTime_, [this] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (!got || tasks_.empty())
                break;
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        if (tasks_.empty())
            threadEnded_.notify_all();  // the destructor may wait for that
        lock.unlock();
        task.work();
        task = {};
        lock.lock();
    }
    // The last step under the lock: once it is released the object may go.
    --threads_;
    threadEnded_.notify_all();
}

}  // namespace lintra::job
