// One flush for many callers: whoever finds no flush running makes one that
// covers every request made so far; the callers meanwhile wait for the flush
// that covers them. Files written side by side into one folder thus share one
// flush of the folder's names, and each caller still returns only once its own
// name is on the disk, with the outcome of the flush that covered it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "platform/result.h"

namespace lintra::platform {

class GroupFlush {
public:
    // Runs flush (or waits for one started after this call) and gives its
    // outcome.
    template <class Flush>
    Result<void> run(Flush&& flush)
    {
        Request mine;
        std::unique_lock lock(mutex_);
        try {
            due_.push_back(&mine);
        } catch (const std::bad_alloc&) {
            return SystemError{0, "no memory left for the flush"};
        }
        while (!mine.done) {
            if (flushing_) {
                flushed_.wait(lock);
                continue;
            }
            flushing_ = true;
            std::vector<Request*> group;
            group.swap(due_);
            lock.unlock();
            const Result<void> result = flush();
            lock.lock();
            // Each caller keeps the outcome of its own flush, whatever a
            // later one says before it wakes.
            for (Request* request : group) {
                request->result = result;
                request->done = true;
            }
            flushing_ = false;
            flushed_.notify_all();
        }
        return mine.result;
    }

private:
    struct Request {
        Result<void> result;
        bool done = false;
    };

    std::mutex mutex_;
    std::condition_variable flushed_;
    std::vector<Request*> due_;  // waiting for the next flush
    bool flushing_ = false;
};

}  // namespace lintra::platform
