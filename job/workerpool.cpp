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

bool WorkerPool::idle(const QueueKey& queue)
{
    const std::lock_guard lock(mutex_);
    return queues_.find(queue) == queues_.end();
}

bool WorkerPool::enqueue(const QueueKey& queue, Step step, std::size_t atOnce)
{
    auto [entry, added] = queues_.try_emplace(queue);
    try {
        entry->second.steps.push_back(std::move(step));
    } catch (...) {
        if (added)
            queues_.erase(entry);  // not left behind as a queue no worker runs
        throw;
    }
    if (entry->second.workers >= std::max<std::size_t>(atOnce, 1))
        return false;  // its workers take it in turn
    ++entry->second.workers;
    return true;
}

void WorkerPool::withdraw(const QueueKey& queue)
{
    const auto entry = queues_.find(queue);
    entry->second.steps.pop_back();
    if (--entry->second.workers == 0 && entry->second.steps.empty())
        queues_.erase(entry);
}

void WorkerPool::post(const QueueKey& queue, std::function<void()> task, Then then, std::size_t atOnce)
{
    {
        const std::lock_guard lock(mutex_);
        if (!enqueue(queue, {std::move(task), std::move(then)}, atOnce))
            return;  // the queue's workers take it in turn
        try {
            tasks_.push_back([this, queue] { runQueue(queue); });
        } catch (...) {
            withdraw(queue);  // the caller does it itself
            throw;
        }
    }
    ready_.notify_one();
}

void WorkerPool::runOrPost(const QueueKey& queue, std::function<void()> task, Then then, std::size_t atOnce)
{
    {
        const std::lock_guard lock(mutex_);
        if (!enqueue(queue, {std::move(task), std::move(then)}, atOnce))
            return;  // behind the queue's earlier tasks
    }
    runQueue(queue);
}

void WorkerPool::runQueue(const QueueKey& key)
{
    // The queue's tasks one after another on this worker, without waking
    // another for each; whenever other tasks wait, the queue goes behind
    // them, so a queue with many tasks does not starve the others. A task's
    // step to follow runs once the queue has been left or handed on.
    for (;;) {
        Step step;
        {
            const std::lock_guard lock(mutex_);
            const auto entry = queues_.find(key);
            if (entry->second.steps.empty()) {
                // Another of the queue's workers took the task meant for this one.
                if (--entry->second.workers == 0)
                    queues_.erase(entry);
                return;
            }
            step = std::move(entry->second.steps.front());
            entry->second.steps.pop_front();
        }
        try {
            step.task();
        } catch (...) {
            // The task ends; its queue goes on.
        }
        step.task = nullptr;
        bool idle = false;
        bool goOn = false;
        {
            const std::lock_guard lock(mutex_);
            const auto entry = queues_.find(key);
            if (entry->second.steps.empty()) {
                if (--entry->second.workers == 0)
                    queues_.erase(entry);
                idle = true;
            } else if (tasks_.empty()) {
                goOn = true;
            } else {
                try {
                    tasks_.push_back([this, key] { runQueue(key); });  // this worker's turn, handed on
                } catch (...) {
                    goOn = true;  // no memory to hand it on: this worker goes on
                }
            }
        }
        if (!idle && !goOn)
            ready_.notify_one();
        if (step.then) {
            try {
                step.then(idle);
            } catch (...) {
                // The step ends; its queue went on already.
            }
        }
        if (!goOn)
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
