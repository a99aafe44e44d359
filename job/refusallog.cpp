#include "job/refusallog.h"

#include <system_error>

#include "job/logline.h"

namespace lintra::job {

bool RefusalCounter::refused(const std::string& address, const std::string& printer, Time now, bool* opensSum)
{
    if (opensSum)
        *opensSum = false;
    if (runs_.size() > kSweepAbove)
        forgetEnded(now);
    Run& run = runs_[{address, printer}];
    // A quiet second since the last refusal: a new run.
    if (!run.due && run.ownLines > 0 && now - run.last >= kPeriod)
        run = Run{};
    run.last = now;
    if (run.ownLines < kOwnLines && !run.due) {
        ++run.ownLines;
        return true;
    }
    ++run.counted;
    if (!run.due) {
        run.due = now + kPeriod;
        if (opensSum)
            *opensSum = true;
    }
    return false;
}

std::vector<RefusalCounter::Sum> RefusalCounter::takeDue(Time now)
{
    std::vector<Sum> sums;
    for (auto& [key, run] : runs_) {
        if (run.due && *run.due <= now) {
            sums.push_back(Sum{key.first, key.second, run.counted});
            run.counted = 0;
            run.due.reset();
        }
    }
    forgetEnded(now);
    return sums;
}

std::optional<RefusalCounter::Time> RefusalCounter::nextDue() const
{
    std::optional<Time> next;
    for (const auto& [key, run] : runs_)
        if (run.due && (!next || *run.due < *next))
            next = run.due;
    return next;
}

void RefusalCounter::forgetEnded(Time now)
{
    std::erase_if(runs_,
                  [&](const auto& entry) { return !entry.second.due && now - entry.second.last >= kPeriod; });
}

RefusalLog::RefusalLog(Post post, Sink sink, platform::Clock& clock)
    : post_(std::move(post)), sink_(std::move(sink)), clock_(clock)
{}

RefusalLog::~RefusalLog() { stop(); }

bool RefusalLog::ownLine(const std::string& address, const std::string& printer)
{
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    if (stopping_)
        return true;
    bool opensSum = false;
    if (counter_.refused(address, printer, now, &opensSum))
        return true;
    // The timer starts with the first counted refusal; a sum's first wakes
    // it for that sum's end.
    if (!timer_.joinable()) {
        try {
            timer_ = std::thread([this] { timerLoop(); });
        } catch (const std::system_error&) {
            // No thread now: the next counted refusal tries again.
        }
    }
    if (opensSum)
        wake_.notify_one();
    return false;
}

void RefusalLog::flush()
{
    std::vector<RefusalCounter::Sum> sums;
    {
        const std::lock_guard lock(mutex_);
        sums = counter_.takeDue(RefusalCounter::Time::max());
    }
    postSums(std::move(sums));
}

void RefusalLog::stop()
{
    {
        const std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    wake_.notify_one();
    if (timer_.joinable())
        timer_.join();
    // What a timer that never started left.
    flush();
}

void RefusalLog::timerLoop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        const std::optional<RefusalCounter::Time> due = counter_.nextDue();
        if (stopping_) {
            // What was counted is still told, however short its second.
            std::vector<RefusalCounter::Sum> sums = counter_.takeDue(RefusalCounter::Time::max());
            lock.unlock();
            postSums(std::move(sums));
            return;
        }
        if (!due) {
            wake_.wait(lock);
            continue;
        }
        if (wake_.wait_until(lock, *due) == std::cv_status::no_timeout)
            continue;
        std::vector<RefusalCounter::Sum> sums = counter_.takeDue(std::chrono::steady_clock::now());
        lock.unlock();
        postSums(std::move(sums));
        lock.lock();
    }
}

void RefusalLog::postSums(std::vector<RefusalCounter::Sum> sums)
{
    if (sums.empty())
        return;
    post_([this, sums = std::move(sums)] {
        const std::string timestamp = dateTimeText(clock_, clock_.now());
        for (const RefusalCounter::Sum& sum : sums)
            sink_(refusedSumLine(timestamp, sum.address, sum.count, sum.printer));
    });
}

}  // namespace lintra::job
