// The threads that serve the listener's connections. Each connection has a
// thread of its own for as long as it lasts. A thread whose connection has
// ended waits a while for the next one instead of ending: starting and ending
// a thread makes the system change the process's memory map and tell every
// core about it, which costs more than a small job itself. New threads are
// started by a helper thread, so that the accepting thread only takes
// connections: a burst of connects must not overflow the short accept queue
// while threads are being started.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lintra::job {

class WorkerThreads {
public:
    static constexpr std::size_t kMaxIdle = 32;
    static constexpr std::chrono::milliseconds kIdleTime{10000};

    explicit WorkerThreads(std::size_t maxIdle = kMaxIdle, std::chrono::milliseconds idleTime = kIdleTime);
    // Waits for every task given, then for every thread to end.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs work on a thread of its own: a waiting thread, or a new one. When
    // no thread can be had, unserved runs instead (on the helper thread).
    // Returns at once.
    void run(std::function<void()> work, std::function<void()> unserved);

    // Threads alive, busy or waiting, and those waiting (for tests).
    std::size_t threadCount() const;
    std::size_t idleCount() const;

private:
    struct Task {
        std::function<void()> work;
        std::function<void()> unserved;
    };

    void startThreads();
    void serve();

    const std::size_t maxIdle_;
    const std::chrono::milliseconds idleTime_;
    mutable std::mutex mutex_;
    std::condition_variable taskQueued_;  // waiting threads
    std::condition_variable threadWanted_;  // the helper
    std::condition_variable threadEnded_;  // the destructor
    std::deque<Task> tasks_;
    std::size_t threads_ = 0;  // alive
    std::size_t idle_ = 0;  // waiting for a task
    std::size_t starting_ = 0;  // being started by the helper
    bool stopping_ = false;
    std::thread helper_;
};

}  // namespace lintra::job
