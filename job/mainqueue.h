// A queue of steps that one thread (a host's main thread) runs one at a time,
// in the order they were posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

namespace lintra::job {

class MainQueue {
public:
    void post(std::function<void()> step);
    // Runs every step that is queued now or arrives within the time; returns
    // the number run.
    std::size_t runFor(std::chrono::milliseconds time);
    // Runs steps until stop() was called and the queue is empty. An error
    // that leaves a step goes to onError (when given) and the loop goes on.
    void run(const std::function<void(const std::exception&)>& onError = {});
    void stop();
    // Drops the steps still queued.
    void clear();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> steps_;
    bool stopped_ = false;
};

}  // namespace lintra::job
