// One flush for many callers: whoever finds no flush running makes one that
// covers every request made so far; the callers meanwhile wait for the flush
// that covers them. Files written side by side into one folder thus share one
// flush of the folder's names, and each caller still returns only once its own
// name is on the disk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/result.h"

namespace lintra::platform {

class GroupFlush {
public:
    // Runs flush (or waits for one started after this call) and gives its
    // outcome.
    template <class Flush>
    Result<void> run(Flush&& flush)
    {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = ++requests_;
        while (done_ < ticket) {
            if (flushing_) {
                flushed_.wait(lock);
                continue;
            }
            flushing_ = true;
            const std::uint64_t upTo = requests_;
            lock.unlock();
            Result<void> result = flush();
            lock.lock();
            flushing_ = false;
            done_ = upTo;
            lastOk_ = result.ok();
            if (!result)
                lastError_ = result.error();
            flushed_.notify_all();
        }
        if (!lastOk_)
            return lastError_;
        return {};
    }

private:
    std::mutex mutex_;
    std::condition_variable flushed_;
    std::uint64_t requests_ = 0;  // flushes asked for so far
    std::uint64_t done_ = 0;  // requests the last finished flush covered
    bool flushing_ = false;
    bool lastOk_ = true;
    SystemError lastError_;
};

}  // namespace lintra::platform
