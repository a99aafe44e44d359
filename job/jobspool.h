// A program's spool: the folder where jobs wait for their printer, the
// queues that try them again, and the jobs being handed to the spooler
// right now, so that a stop can keep them when the spooler does not answer.
// Owned by a host (the service module, the main window); the job handler
// uses it through JobHost::jobSpool().
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "job/jobbuffer.h"
#include "job/printjob.h"
#include "job/retryqueue.h"
#include "job/spoolstore.h"
#include "platform/result.h"
#include "platform/spillfile.h"

namespace lintra::job {

class JobHost;

// The reason in the waiting line of a job that goes behind jobs of its
// printer that are waiting already.
inline constexpr const char* kBehindWaitingJobsReason = "čeká za staršími úlohami";

class JobSpool {
public:
    class Handing;

private:
    // The jobs being handed, spread over a few locks: the I/O threads that
    // add them and the workers that end them seldom meet on one.
    struct alignas(64) Shard {
        std::mutex mutex;
        Handing* first = nullptr;
    };

public:
    // The folder's jobs are printed through the host's spooler and logged
    // through its log steps.
    JobSpool(JobHost& host, const std::string& folder, RetryTiming timing = {});
    ~JobSpool();
    JobSpool(const JobSpool&) = delete;
    JobSpool& operator=(const JobSpool&) = delete;

    const std::string& folder() const { return store_.folder().path(); }
    // Files for jobs beyond the memory budget, in the spool folder.
    platform::SpillFiles& spillFiles() { return *spillFiles_; }

    // Makes the folder when missing and goes on with the jobs a former run
    // left in it; an error when the folder cannot be made or read.
    platform::Result<void> start();

    // The spoolers of the ports that have their own: their jobs are tried
    // again through them. Set before start() for the jobs a former run left.
    void setPortSpoolers(PortSpoolers spoolers) { retry_.setPortSpoolers(std::move(spoolers)); }

    // Whether jobs of the printer wait already.
    bool waiting(const std::string& printer) const { return retry_.waiting(printer); }
    std::size_t waitingCount() const { return retry_.waitingCount(); }
    // Per printer, the jobs waiting and why.
    std::map<std::string, WaitingJobs> waitingJobs() const { return retry_.waitingJobs(); }

    // Saves the job to the folder (flushed to the disk) and queues it; with a
    // reason, the waiting line is logged. An error when it cannot be saved.
    platform::Result<void> keep(const PrintJob& job, std::int64_t arrivedAt, const JobBuffer& bytes,
                                const std::optional<std::string>& reason);

    // A job being handed to the spooler. Ended with finished(); a stop that
    // comes first saves the job to the folder.
    class Handing {
    public:
        ~Handing();
        Handing(const Handing&) = delete;
        Handing& operator=(const Handing&) = delete;
        // The spooler has answered. True when the stop has saved the job
        // meanwhile: then it is the folder's (and, when the spooler took it,
        // its file is removed again).
        bool finished(bool taken);

    private:
        friend class JobSpool;
        Handing(JobSpool& spool, Shard& shard, std::shared_ptr<const PrintJob> job, std::int64_t arrivedAt,
                const JobBuffer& bytes)
            : spool_(spool), shard_(shard), job_(std::move(job)), arrivedAt_(arrivedAt), bytes_(bytes)
        {}

        JobSpool& spool_;
        Shard& shard_;
        // The job as its handler holds it: the handler changes none of what
        // a stop reads (printer, client, port, byte count, cut) until done.
        std::shared_ptr<const PrintJob> job_;
        std::int64_t arrivedAt_;
        const JobBuffer& bytes_;
        std::optional<SpooledJob> saved_;  // by a stop
        // The other jobs of its shard, under the shard's lock.
        Handing* previous_ = nullptr;
        Handing* next_ = nullptr;
        bool done_ = false;
    };
    std::unique_ptr<Handing> handing(std::shared_ptr<const PrintJob> job, std::int64_t arrivedAt,
                                     const JobBuffer& bytes);

    // Saves the jobs still being handed to the spooler and ends the retry
    // queues, giving a spooler that does not answer up to `grace`. False when
    // a thread was left inside such a spooler.
    bool stop(std::chrono::milliseconds grace);
    bool stopped() const;

    // Seconds since 1970 now.
    static std::int64_t now();

private:
    void ended(const SpooledJob& job, RetryOutcome outcome);

    JobHost& host_;
    SpoolStore store_;
    std::unique_ptr<platform::SpillFiles> spillFiles_;
    RetryQueue retry_;

    static constexpr std::size_t kShards = 16;
    std::array<Shard, kShards> shards_;
    std::atomic<std::size_t> nextShard_{0};
    std::atomic<bool> stopped_{false};
    std::mutex stopping_;  // one stop at a time
};

}  // namespace lintra::job
