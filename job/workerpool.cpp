#include "job/workerpool.h"

#include <algorithm>

namespace lintra::job {

WorkerPool::WorkerPool(std::size_t threads)
{
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { serve(); });
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void WorkerPool::post(std::function<void()> task)
{
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

bool WorkerPool::enqueue(const QueueKey& queue, std::function<void()> task, std::size_t atOnce)
{
    Queue& entry = queues_[queue];
    entry.tasks.push_back(std::move(task));
    if (entry.workers >= std::max<std::size_t>(atOnce, 1))
        return false;  // its workers take it in turn
    ++entry.workers;
    return true;
}

void WorkerPool::post(const QueueKey& queue, std::function<void()> task, std::size_t atOnce)
{
    {
        const std::lock_guard lock(mutex_);
        if (!enqueue(queue, std::move(task), atOnce))
            return;
        tasks_.push_back([this, queue] { runQueue(queue); });
    }
    ready_.notify_one();
}

void WorkerPool::runOrPost(const QueueKey& queue, std::function<void()> task, std::size_t atOnce)
{
    {
        const std::lock_guard lock(mutex_);
        if (!enqueue(queue, std::move(task), atOnce))
            return;
    }
    runQueue(queue);
}

void WorkerPool::runQueue(const QueueKey& key)
{
    // The queue's tasks one after another on this worker, without waking
    // another for each; whenever other tasks wait, the queue goes behind
    // them, so a queue with many tasks does not starve the others.
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto entry = queues_.find(key);
        if (entry->second.tasks.empty()) {
            if (--entry->second.workers == 0)
                queues_.erase(entry);
            return;
        }
        std::function<void()> task = std::move(entry->second.tasks.front());
        entry->second.tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // The task ends; its queue goes on.
        }
        task = nullptr;
        lock.lock();
        if (tasks_.empty() || queues_.at(key).tasks.empty())
            continue;
        tasks_.push_back([this, key] { runQueue(key); });
        lock.unlock();
        ready_.notify_one();
        return;
    }
}

void WorkerPool::serve()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // An error ends this task only.
        }
    }
}

}  // namespace lintra::job
