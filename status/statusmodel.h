// What the status endpoint shows: counters since the start, the last jobs
// (kept across restarts by StatusHistory), and what the host tells about its
// printers, its spool and its listeners when a view is made.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace lintra::status {

// How a job ended: printed whole; failed (the spooler gave it up, or it could
// not be held or made safe); refused (a client the allow list does not name);
// cut (printed as far as it arrived: a reset or a stop ended its connection).
enum class JobResult { Printed, Failed, Refused, Cut };

// The result's word in the JSON, the metrics' labels and the history file.
const char* resultWord(JobResult result);
// The word back; false for an unknown word.
bool resultFromWord(const std::string& word, JobResult& result);

// One finished job.
struct JobRecord {
    std::int64_t endTime = 0;  // seconds since 1970-01-01 UTC
    std::string timeText;  // as the job's log line writes it
    std::string client;
    std::uint16_t port = 0;
    std::string printer;
    std::int64_t bytes = 0;
    double durationSeconds = 0;
    JobResult result = JobResult::Printed;
};

// One printer the host serves, on one port.
struct PrinterRow {
    std::uint16_t port = 0;
    std::string printer;
    std::string spoolerState;  // the spooler's word for the printer, empty when unknown
    std::int64_t jobsWaiting = 0;
    std::string waitingReason;  // why they wait, empty when none do
};

struct Health {
    bool ok = true;
    std::string reason;  // what is wrong when not ok
};

// What the host tells at the moment a view is made. Called on the endpoint's
// thread; an implementation must be safe to call from there.
class StatusFeed {
public:
    virtual ~StatusFeed() = default;
    virtual std::vector<PrinterRow> printers() = 0;
    virtual std::int64_t spoolBytes() = 0;
    virtual std::int64_t connectionsOpen() = 0;
    virtual Health health() = 0;
};

// The upper bounds (seconds) of the job duration histogram's buckets; +Inf
// follows.
inline constexpr double kDurationBuckets[] = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 300};
inline constexpr std::size_t kDurationBucketCount = std::size(kDurationBuckets);

// The number of jobs the history keeps.
inline constexpr std::size_t kHistorySize = 200;

struct Counters {
    std::int64_t jobs = 0;
    std::int64_t bytes = 0;
    std::int64_t failures = 0;  // failed and refused jobs
    std::int64_t cut = 0;
};

// The per-series sums of the metrics.
using SeriesKey = std::tuple<std::uint16_t, std::string>;  // port, printer
struct Series {
    std::map<JobResult, std::int64_t> jobs;
    std::int64_t bytes = 0;
};

struct Histogram {
    std::int64_t bucketCounts[kDurationBucketCount] = {};  // not cumulative
    std::int64_t count = 0;
    double sum = 0;
};

// Everything a renderer needs, copied at one moment.
struct StatusView {
    std::int64_t startTime = 0;
    std::string startTimeText;
    std::int64_t now = 0;
    Counters counters;
    std::map<SeriesKey, Series> series;
    Histogram durations;
    std::vector<JobRecord> history;  // newest first
    std::vector<PrinterRow> printers;
    std::int64_t spoolBytes = 0;
    std::int64_t connectionsOpen = 0;
    Health health;
};

class StatusModel {
public:
    // startTimeText: the start as the job log writes a time.
    StatusModel(std::int64_t startTime, std::string startTimeText);

    // One call per finished job, from any thread. A job left out of the
    // history (a refusal the log sums up instead of a line of its own) is
    // still counted.
    void jobFinished(const JobRecord& job, bool inHistory = true);
    // The history as it was before this start, oldest first; only the last
    // kHistorySize are kept. The counters are not touched.
    void restoreHistory(const std::vector<JobRecord>& jobs);

    // The history, oldest first (what the history file holds).
    std::vector<JobRecord> history() const;
    // How many jobs have entered the history since the start; a saver
    // compares it to know whether the history changed.
    std::int64_t changeCount() const;

    StatusView view(StatusFeed& feed, std::int64_t now) const;

private:
    mutable std::mutex mutex_;
    std::int64_t startTime_;
    std::string startTimeText_;
    Counters counters_;
    std::map<SeriesKey, Series> series_;
    Histogram durations_;
    std::deque<JobRecord> history_;  // oldest first
    std::int64_t changes_ = 0;
};

}  // namespace lintra::status
