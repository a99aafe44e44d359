#include "job/workerpool.h"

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

bool WorkerPool::enqueue(const QueueKey& queue, std::function<void()> task)
{
    auto [entry, added] = queues_.try_emplace(queue);
    entry->second.tasks.push_back(std::move(task));
    return added;
}

void WorkerPool::post(const QueueKey& queue, std::function<void()> task)
{
    {
        const std::lock_guard lock(mutex_);
        if (!enqueue(queue, std::move(task)))
            return;  // a worker runs this queue already, or will
        tasks_.push_back([this, queue] { runQueue(queue); });
    }
    ready_.notify_one();
}

void WorkerPool::runOrPost(const QueueKey& queue, std::function<void()> task)
{
    {
        const std::lock_guard lock(mutex_);
        if (!enqueue(queue, std::move(task)))
            return;  // behind the queue's earlier tasks
    }
    runQueue(queue);
}

void WorkerPool::runQueue(const QueueKey& key)
{
    // The queue's tasks one after another on this worker, without waking
    // another for each; whenever other tasks wait, the queue goes behind
    // them, so a queue with many tasks does not starve the others.
    for (;;) {
        std::function<void()> task;
        {
            const std::lock_guard lock(mutex_);
            task = std::move(queues_.at(key).tasks.front());
        }
        try {
            task();
        } catch (...) {
            // The task ends; its queue goes on.
        }
        task = nullptr;
        {
            const std::lock_guard lock(mutex_);
            const auto entry = queues_.find(key);
            entry->second.tasks.pop_front();
            if (entry->second.tasks.empty()) {
                queues_.erase(entry);
                return;
            }
            if (tasks_.empty())
                continue;
            tasks_.push_back([this, key] { runQueue(key); });
        }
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
