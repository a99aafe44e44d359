/*
 * Keeps print jobs on disk while their printer cannot take them, and reports how they end. A job
 * reaches the folder through keep(), which also queues it for retrying, or through stop(), which
 * saves what is still registered by handing(). start() puts the folder's jobs back in the retry
 * queue, and ended() turns the queue's outcome into a log step. A Handing and stop() meet under
 * the lock of the entry's shard, so finished() learns reliably whether a stop has saved the job.
 */
#include "job/jobspool.h"

#include <algorithm>

#include "job/jobhandler.h"
#include "job/logline.h"

namespace lintra::job {

// The callback captures this and may come as long as retry_ runs. store_ is declared before
// retry_, so it exists before the queue that is given it and outlives it.
JobSpool::JobSpool(JobHost& host, const std::string& folder, RetryTiming timing)
    : host_(host), store_(platform::spoolFolderAt(folder)), spillFiles_(platform::spillFilesIn(folder)),
      retry_(
          store_, host.spooler(),
          [this](const SpooledJob& job, RetryOutcome outcome) { ended(job, outcome); }, timing)
{}

// Does nothing more when stop() was called before; otherwise the wait for the spooler has
// practically no limit.
JobSpool::~JobSpool() { stop(std::chrono::milliseconds::max()); }

std::int64_t JobSpool::now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

platform::Result<void> JobSpool::start()
{
    if (auto made = store_.folder().create(); !made)
        return made;
    auto jobs = store_.waitingJobs();
    if (!jobs)
        return jobs.error();
    for (SpooledJob& job : jobs.value())
        retry_.add(std::move(job));
    return {};
}

platform::Result<void> JobSpool::keep(const PrintJob& job, std::int64_t arrivedAt, const JobBuffer& bytes,
                                      const std::optional<std::string>& reason)
{
    // Holds an error until save() replaces it; declared out here because the result is used after
    // the try block.
    platform::Result<SpooledJob> saved = platform::SystemError{};
    try {
        saved = store_.save(job, arrivedAt, job.cut, [&](const auto& take) { bytes.forEachPiece(take); });
    } catch (const std::exception& e) {
        // An exception, from reading the pieces for instance, becomes an ordinary error with code
        // 0, and nothing is queued.
        return platform::SystemError{0, e.what()};
    }
    if (!saved)
        return saved.error();
    if (reason) {
        auto shared = std::make_shared<PrintJob>(job);
        JobHost& host = host_;
        const std::string why = *reason;
        // The step owns copies of the job and the reason, so only the host must outlive it. It is
        // queued before retry_.add(), hence ahead of the line ended() may queue for this job.
        host_.queueLogStep([&host, shared, why] {
            platform::Clock& clock = host.clock();
            const PrintJob& j = *shared;
            host.logSink(
                waitingLine(dateTimeText(clock, clock.now()), j.clientAddress, j.byteCount, j.printer, why));
        });
    }
    retry_.add(std::move(saved).value(), reason.value_or(std::string()));
    return {};
}

void JobSpool::ended(const SpooledJob& spooled, RetryOutcome outcome)
{
    auto job = std::make_shared<PrintJob>(spooled.job);
    job->cut = spooled.cut;
    // Giving up outweighs a cut: a cut job that was never printed ends as Failed, not Cut.
    job->end = outcome == RetryOutcome::givenUp ? JobEnd::Failed
        : spooled.cut                           ? JobEnd::Cut
                                                : JobEnd::Printed;
    // Its time runs from its arrival, waiting included.
    job->duration = std::chrono::seconds(std::max<std::int64_t>(0, now() - spooled.arrivedAt));
    JobHost& host = host_;
    host_.queueLogStep([&host, job] { logStep(host, *job); });
}

std::unique_ptr<JobSpool::Handing> JobSpool::handing(std::shared_ptr<const PrintJob> job,
                                                     std::int64_t arrivedAt, const JobBuffer& bytes)
{
    // Shards are taken in turn: a counter at 17 gives 17 % 16 = shard 1. Relaxed order suffices,
    // since the counter only spreads the entries.
    Shard& shard = shards_[nextShard_.fetch_add(1, std::memory_order_relaxed) % kShards];
    std::unique_ptr<Handing> handing(new Handing(*this, shard, std::move(job), arrivedAt, bytes));
    const std::lock_guard lock(shard.mutex);
    handing->next_ = shard.first;
    if (shard.first != nullptr)
        shard.first->previous_ = handing.get();
    shard.first = handing.get();
    return handing;
}

JobSpool::Handing::~Handing()
{
    if (!done_)
        finished(false);
}

bool JobSpool::Handing::finished(bool taken)
{
    // Makes a second call harmless, the destructor's included; it returns false even if the first
    // returned true.
    if (done_)
        return false;
    std::optional<SpooledJob> saved;
    {
        const std::lock_guard lock(shard_.mutex);
        saved = std::move(saved_);
        // No previous entry means this one heads the list, so the shard's first pointer moves on
        // instead.
        if (previous_ != nullptr)
            previous_->next_ = next_;
        else
            shard_.first = next_;
        if (next_ != nullptr)
            next_->previous_ = previous_;
        done_ = true;
    }
    // The file goes only when the spooler took the job, or the next start would print it again;
    // this runs outside the lock, so the shard is not held up by the disk.
    if (saved && taken)
        (void)spool_.store_.remove(*saved);
    return saved.has_value();
}

bool JobSpool::stop(std::chrono::milliseconds grace)
{
    {
        const std::lock_guard stopping(stopping_);
        if (stopped_.load())
            return true;
        stopped_.store(true);
        // Every job still with the spooler goes to the folder, for the next
        // start; its shard's lock keeps its worker from letting go of its
        // bytes meanwhile.
        for (Shard& shard : shards_) {
            const std::lock_guard lock(shard.mutex);
            for (Handing* entry = shard.first; entry != nullptr; entry = entry->next_) {
                try {
                    const PrintJob& job = *entry->job_;
                    auto saved = store_.save(job, entry->arrivedAt_, job.cut,
                                             [&](const auto& take) { entry->bytes_.forEachPiece(take); });
                    // When saving fails, saved_ stays empty and finished() returns false, leaving
                    // the job with its handler.
                    if (saved)
                        entry->saved_ = std::move(saved).value();
                } catch (const std::exception&) {
                    // Not kept: its client sees the abortive close.
                }
            }
        }
    }
    return retry_.stop(grace);
}

bool JobSpool::stopped() const { return stopped_.load(); }

}  // namespace lintra::job
