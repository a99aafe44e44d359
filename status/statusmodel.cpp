/*
 * Gathers finished jobs into totals, per-printer series, a duration histogram and a bounded queue
 * of recent jobs. One mutex guards what changes, and callers receive copies, so rendering and
 * saving go on without the lock. Counting a job and keeping it in the history are separate steps,
 * and only the second moves the change count.
 */
#include "status/statusmodel.h"

#include <algorithm>

namespace lintra::status {

namespace {

struct ResultName {
    JobResult result;
    const char* word;
};
constexpr ResultName kResultNames[] = {
    {JobResult::Printed, "printed"},
    {JobResult::Failed, "failed"},
    {JobResult::Refused, "refused"},
    {JobResult::Cut, "cut"},
};

}  // namespace

const char* resultWord(JobResult result)
{
    for (const ResultName& name : kResultNames)
        if (name.result == result)
            return name.word;
    // Reached only by a value outside the table.
    return "failed";
}

// On false, result keeps the value it had.
bool resultFromWord(const std::string& word, JobResult& result)
{
    for (const ResultName& name : kResultNames) {
        if (word == name.word) {
            result = name.result;
            return true;
        }
    }
    return false;
}

StatusModel::StatusModel(std::int64_t startTime, std::string startTimeText)
    : startTime_(startTime), startTimeText_(std::move(startTimeText))
{}

void StatusModel::jobFinished(const JobRecord& job, bool inHistory)
{
    const std::lock_guard lock(mutex_);
    ++counters_.jobs;
    counters_.bytes += job.bytes;
    if (job.result == JobResult::Failed || job.result == JobResult::Refused)
        ++counters_.failures;
    if (job.result == JobResult::Cut)
        ++counters_.cut;

    // The first job of a port and printer creates its series here, starting at zero.
    Series& series = series_[{job.port, job.printer}];
    ++series.jobs[job.result];
    series.bytes += job.bytes;

    // Finds the first bound not below the duration, so the bounds are inclusive: 0.1 s goes to the
    // 0.1 bucket and 0.3 s to 0.5. A job of 400 s finds none and shows only in count and sum.
    const double* bucket =
        std::lower_bound(std::begin(kDurationBuckets), std::end(kDurationBuckets), job.durationSeconds);
    if (bucket != std::end(kDurationBuckets))
        ++durations_.bucketCounts[bucket - std::begin(kDurationBuckets)];
    ++durations_.count;
    durations_.sum += job.durationSeconds;

    if (!inHistory)
        return;
    history_.push_back(job);
    if (history_.size() > kHistorySize)
        history_.pop_front();
    ++changes_;
}

void StatusModel::restoreHistory(const std::vector<JobRecord>& jobs)
{
    const std::lock_guard lock(mutex_);
    // The test keeps the unsigned subtraction from wrapping when there are fewer jobs than the
    // limit; with 250 jobs the first 50 are skipped.
    const std::size_t skip = jobs.size() > kHistorySize ? jobs.size() - kHistorySize : 0;
    std::deque<JobRecord> restored(jobs.begin() + static_cast<std::ptrdiff_t>(skip), jobs.end());
    // Jobs that finished since the start stay the newest.
    for (const JobRecord& job : history_)
        restored.push_back(job);
    // With 200 restored jobs and 3 finished since the start, the 3 oldest restored ones go.
    while (restored.size() > kHistorySize)
        restored.pop_front();
    // The change count is left alone, so restored jobs do not look like new ones to a saver.
    history_ = std::move(restored);
}

std::vector<JobRecord> StatusModel::history() const
{
    const std::lock_guard lock(mutex_);
    return {history_.begin(), history_.end()};
}

std::int64_t StatusModel::changeCount() const
{
    const std::lock_guard lock(mutex_);
    return changes_;
}

StatusView StatusModel::view(StatusFeed& feed, std::int64_t now) const
{
    // The host is asked outside the lock: a job may finish meanwhile.
    StatusView view;
    view.printers = feed.printers();
    view.spoolBytes = feed.spoolBytes();
    view.connectionsOpen = feed.connectionsOpen();
    view.health = feed.health();
    view.now = now;

    // Held until the return, so the counters, series, histogram and history belong to the same
    // moment. The feed's values above may be slightly older.
    const std::lock_guard lock(mutex_);
    view.startTime = startTime_;
    view.startTimeText = startTimeText_;
    view.counters = counters_;
    view.series = series_;
    view.durations = durations_;
    view.history.assign(history_.rbegin(), history_.rend());
    return view;
}

}  // namespace lintra::status
