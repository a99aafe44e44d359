// A fixed set of worker threads for the work of jobs that may block (a
// printer request answered on the host's main thread, a spooler that is
// slow or hangs): tasks of any order, and tasks in queues of their own that
// start in the order they came, one at a time or a few at once. A queue holds
// that many workers at most, so a hung queue leaves the other workers to the
// rest. A queue's task may bring a step that follows it outside the queue's
// order (a job's close after its spooling), so the queue's next task never
// waits for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lintra::job {

class WorkerPool {
public:
    // The tasks of one queue (for jobs: one printer of one spooler).
    using QueueKey = std::pair<const void*, std::string>;

    explicit WorkerPool(std::size_t threads);
    // Runs every task given, then ends the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // A task for the next free worker. A task's exception ends that task only.
    void post(std::function<void()> task);
    // What follows a queue's task on the same worker, outside the queue:
    // then(true) when the queue had no further task waiting to start (a
    // task given meanwhile starts on another worker, so the step may take
    // its time), then(false) when further tasks of the queue wait (the
    // next of them may wait for it: it should only hand its work on).
    using Then = std::function<void(bool queueIdle)>;

    // A task after every task of the same queue given before it, and its
    // step to follow (none: nothing): it starts once they have, and once
    // fewer than atOnce of them still run (1: once they have run). The
    // queue's tasks run on the workers that have the queue, one after
    // another without waking another worker for each.
    void post(const QueueKey& queue, std::function<void()> task, Then then = {}, std::size_t atOnce = 1);
    // The same from a task of this pool: when the queue has room, the task
    // runs at once on the calling worker (no other worker is woken for it).
    void runOrPost(const QueueKey& queue, std::function<void()> task, Then then = {}, std::size_t atOnce = 1);

    // Whether the queue has no task running or waiting to start (a moment's
    // answer: another thread may give it one right after).
    bool idle(const QueueKey& queue);

    std::size_t threadCount() const noexcept { return threads_.size(); }

private:
    struct Step {
        std::function<void()> task;
        Then then;
    };
    struct Queue {
        std::deque<Step> steps;  // not yet started
        std::size_t workers = 0;  // the workers that have the queue
    };
    void serve();
    // Under the lock: appends the step to its queue; true when the queue has
    // room for one more worker, which the caller then sets going.
    bool enqueue(const QueueKey& queue, Step step, std::size_t atOnce);
    // Under the lock: takes back the step enqueue just added and its worker.
    void withdraw(const QueueKey& queue);
    void runQueue(const QueueKey& key);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;  // what the next free worker takes
    std::map<QueueKey, Queue> queues_;  // queues with a task running or due
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace lintra::job
