#include "job/jobhandler.h"

#include <memory>
#include <optional>

#include "job/jobbuffer.h"
#include "job/jobspool.h"
#include "job/logline.h"
#include "job/routingspooler.h"
#include "job/spoolwriter.h"

namespace lintra::job {

namespace {

// The job's time ends here; its log step follows on the main thread, and
// keeps the job state alive until it has run.
void finish(JobHost& host, const std::shared_ptr<PrintJob>& job, JobEnd end)
{
    job->end = end;
    job->duration = std::chrono::steady_clock::now() - job->started;
    host.queueLogStep([&host, job] { logStep(host, *job); });
}

// The job's document from its bytes; an error when the bytes cannot be read.
platform::Result<void> spoolJob(JobHost& host, const PrintJob& job, JobBuffer& bytes)
{
    try {
        return spoolJobDocument(job.printer, bytes, kDocumentName, platform::JobOrigin{job.clientAddress},
                                host.spooler());
    } catch (const JobBuffer::Full& e) {
        // The temporary file could not be read back, or the job was not held.
        return platform::SystemError{0, e.what()};
    }
}

// Whether a connection brought nothing that makes a job: no byte, and not a
// stop that found a job it could not hold.
bool broughtNoJob(const JobInProgress& run) { return run.bytes->size() == 0 && (run.held || !run.stopped); }

}  // namespace

JobInProgress openJob(JobHost& host, std::string clientAddress)
{
    JobInProgress run;
    run.job = std::make_shared<PrintJob>();
    run.job->started = std::chrono::steady_clock::now();
    run.job->clientAddress = std::move(clientAddress);
    JobSpool* spool = host.jobSpool();
    run.arrivedAt = JobSpool::now();
    run.bytes = std::make_unique<JobBuffer>(host.memoryBudget(),
                                            spool != nullptr ? spool->spillFiles() : host.spillFiles());
    return run;
}

void fixPrinter(JobHost& host, PrintJob& job)
{
    try {
        job.printer = host.jobPrinter();
        job.port = host.jobPort();
    } catch (...) {
        // Without a printer the job gets its failure line.
        job.printer.clear();
    }
}

void refuseJob(JobHost& host, const std::shared_ptr<PrintJob>& job)
{
    job->ownLine = host.refusals == nullptr || host.refusals->ownLine(job->clientAddress, job->printer);
    finish(host, job, JobEnd::Refused);
}

void dropJob(JobHost& host, const std::shared_ptr<PrintJob>& job) { finish(host, job, JobEnd::Failed); }

bool needsSpooler(const JobInProgress& run)
{
    return !broughtNoJob(run) && run.held && !run.job->printer.empty();
}

void readyForQueue(JobHost& host, JobInProgress& run)
{
    try {
        run.bytes->finish();
    } catch (const JobBuffer::Full&) {
        run.held = false;
        return;
    }
    JobSpool* spool = host.jobSpool();
    if (spool != nullptr && !run.stopped) {
        run.job->byteCount = run.bytes->size();
        run.handing = spool->handing(run.job, run.arrivedAt, *run.bytes);
    }
}

platform::Result<void> streamJob(JobHost& host, const PrintJob& job, JobBuffer& bytes)
{
    platform::Result<void> printed = platform::SystemError{};
    try {
        printed = spoolJob(host, job, bytes);
    } catch (...) {
        // No memory for a step: the job fails once it has arrived.
    }
    bytes.waitGrown();
    return printed;
}

void completeJob(JobHost& host, JobInProgress run, const CloseConnection& close)
{
    const std::shared_ptr<PrintJob>& job = run.job;
    bool closed = false;
    const auto closeOnce = [&](bool safe) {
        if (!closed) {
            closed = true;
            close(safe);
        }
    };
    bool lined = false;
    const auto end = [&](JobEnd how) {
        lined = true;
        finish(host, job, how);
    };
    // Whatever fails on the way (even memory for a step), the job ends
    // with a reset and its failure line. The bytes go last, after the line
    // is queued.
    try {
        JobSpool* spool = host.jobSpool();
        if (run.held) {
            try {
                run.bytes->finish();
            } catch (const JobBuffer::Full&) {
                run.held = false;
            }
        }
        // A stop may read the job while it is being handed (readyForQueue
        // gave it its byte count then): only what changes is written.
        if (job->byteCount != run.bytes->size())
            job->byteCount = run.bytes->size();
        if (run.stopped)
            job->cut = true;
        // A connection that brought no byte is no job: nothing to print or log.
        if (broughtNoJob(run)) {
            if (run.held)
                closeOnce(true);
            return;
        }
        // A job that could not be held (past the host's limit, no memory or
        // disk left for it, a failed read) ends alone, with an abortive
        // close and its failure line. So does one without a printer name:
        // it is not spooled, like one whose printer cannot be opened.
        if (!run.held || job->printer.empty()) {
            closeOnce(false);
            end(JobEnd::Failed);
            return;
        }

        // Cut off by a stop: the job waits in the folder for the next start.
        if (run.stopped && spool != nullptr) {
            if (!spool->keep(*job, run.arrivedAt, *run.bytes, std::nullopt))
                end(JobEnd::Failed);
            return;
        }

        // Behind jobs of its printer that wait already, in the order of arrival.
        std::optional<std::string> waitReason;
        platform::Result<void> printed = platform::SystemError{};
        std::unique_ptr<JobSpool::Handing> handing = std::move(run.handing);
        if (!run.streamed && spool != nullptr && spool->waiting(job->printer)) {
            if (handing && handing->finished(false))
                return;  // a stop came while it waited for its turn and keeps it
            waitReason = kBehindWaitingJobsReason;
        } else {
            if (!handing && spool != nullptr)
                handing = spool->handing(job, run.arrivedAt, *run.bytes);
            printed = run.streamed ? *run.streamed : spoolJob(host, *job, *run.bytes);
            if (handing && handing->finished(printed.ok()))
                return;  // a stop came first and keeps it in the folder
            if (!printed && printed.error().passing && spool != nullptr)
                waitReason = printed.error().text;
        }
        if (printed) {
            closeOnce(true);
            end(job->cut ? JobEnd::Cut : JobEnd::Printed);
            return;
        }
        // The spooler cannot take it now: safe once it is on the disk.
        if (waitReason && spool->keep(*job, run.arrivedAt, *run.bytes, waitReason)) {
            closeOnce(true);
            return;
        }
        // A target's failure line says why it was not written.
        if (!printed && isTargetName(job->printer))
            job->failure = printed.error().text;
        closeOnce(false);
        end(JobEnd::Failed);
    } catch (...) {
        closeOnce(false);
        if (!lined)
            finish(host, job, JobEnd::Failed);
    }
}

void logStep(JobHost& host, const PrintJob& job)
{
    platform::Clock& clock = host.clock();
    const std::string timestamp = dateTimeText(clock, clock.now());
    if (job.ownLine) {
        if (job.end == JobEnd::Printed)
            host.logSink(okLine(timestamp, job.clientAddress, job.byteCount, job.printer));
        else if (job.end == JobEnd::Cut)
            host.logSink(cutOkLine(timestamp, job.clientAddress, job.byteCount, job.printer));
        else if (job.failure.empty())
            host.logSink(failLine(timestamp, job.clientAddress, job.printer));
        else
            host.logSink(failLine(timestamp, job.clientAddress, job.printer) + " (" + job.failure + ")");
    }
    host.jobFinished(job, timestamp);
}

}  // namespace lintra::job
