#include "job/jobhandler.h"

#include <memory>
#include <new>

#include "job/jobbuffer.h"
#include "job/jobspool.h"
#include "job/logline.h"
#include "job/routingspooler.h"
#include "job/spoolwriter.h"

namespace lintra::job {

namespace {

// A job that brought more bytes than the host allows.
struct TooLarge {};

// Appends every byte until the connection ends, straight into the stream's
// tail block. The connection stays open: its client learns from the way it
// is closed whether the job is safe. Raises TooLarge past the limit (0: none).
void readUntilDisconnect(platform::Connection& connection, JobBuffer& stream, std::uint64_t limit)
{
    for (;;) {
        const std::span<std::byte> space = stream.tail();
        const std::size_t n = connection.receive(space);
        if (n == 0)
            break;
        stream.commit(n);
        if (limit != 0 && static_cast<std::uint64_t>(stream.size()) > limit)
            throw TooLarge{};
    }
}

// The job's time ends here; its log step follows on the main thread, and
// keeps the job state alive until it has run.
void finish(JobHost& host, const std::shared_ptr<PrintJob>& job, JobEnd end)
{
    job->end = end;
    job->duration = std::chrono::steady_clock::now() - job->started;
    host.queueLogStep([&host, job] { logStep(host, *job); });
}

}  // namespace

void executeJob(JobHost& host, platform::Connection& connection)
{
    auto job = std::make_shared<PrintJob>();
    job->started = std::chrono::steady_clock::now();
    job->printer = host.jobPrinter();
    job->port = host.jobPort();
    job->clientAddress = connection.peerAddress();
    if (!host.allowedClients.allows(job->clientAddress)) {
        // Refused: closed before a byte is read, one failure line (or, in a
        // run of refusals from this address, counted into its sum).
        connection.disconnect();
        job->ownLine = host.refusals == nullptr || host.refusals->ownLine(job->clientAddress, job->printer);
        finish(host, job, JobEnd::Refused);
        return;
    }
    JobSpool* spool = host.jobSpool();
    const std::int64_t arrivedAt = JobSpool::now();

    // The bytes live in this call only: a failed read releases them on the
    // way out, a finished job as soon as it is safe.
    auto jobBytes = std::make_unique<JobBuffer>(host.memoryBudget(),
                                                spool != nullptr ? spool->spillFiles() : host.spillFiles());

    // A job that cannot be held (the memory budget is spent and the disk has
    // no room for the rest) ends here, alone, with an abortive close and its
    // failure line; so do one that brings more than the host allows and one
    // whose reading fails. A job cut off by a stop of the listener, by the
    // client's reset or by its silence for the receive time-out is what had
    // arrived.
    bool held = true;
    bool stopped = false;
    try {
        readUntilDisconnect(connection, *jobBytes, host.maxJobBytes);
        jobBytes->finish();
    } catch (const TooLarge&) {
        held = false;
    } catch (const JobBuffer::Full&) {
        held = false;
    } catch (const std::bad_alloc&) {
        held = false;
    } catch (const platform::SocketError& e) {
        stopped = e.code() == platform::wsa::kInterrupted;
        held = stopped;
        if (stopped) {
            try {
                jobBytes->finish();
            } catch (const JobBuffer::Full&) {
                held = false;
            }
        }
    }
    job->byteCount = jobBytes->size();
    job->cut = stopped || connection.endedByReset() || connection.timedOut();
    // A connection that brought no byte is no job: nothing to print or log.
    if (job->byteCount == 0 && (held || !stopped)) {
        if (held)
            connection.disconnect();
        return;
    }
    if (!held) {
        connection.closeAbortively();
        jobBytes.reset();
        finish(host, job, JobEnd::Failed);
        return;
    }

    // Every job ends with a line: one without a printer name is not spooled
    // and gets the failure line, like one whose printer cannot be opened.
    if (job->printer.empty()) {
        connection.closeAbortively();
        finish(host, job, JobEnd::Failed);
        return;
    }

    // Cut off by a stop: the job waits in the folder for the next start.
    if (stopped && spool != nullptr) {
        if (!spool->keep(*job, arrivedAt, *jobBytes, std::nullopt))
            finish(host, job, JobEnd::Failed);
        return;
    }

    // Behind jobs of its printer that wait already, in the order of arrival.
    std::optional<std::string> waitReason;
    platform::Result<void> printed = platform::SystemError{};
    if (spool != nullptr && spool->waiting(job->printer)) {
        waitReason = kBehindWaitingJobsReason;
    } else {
        const auto handing = spool != nullptr ? spool->handing(*job, arrivedAt, *jobBytes) : nullptr;
        try {
            printed = spoolJobDocument(job->printer, *jobBytes, kDocumentName,
                                       platform::JobOrigin{job->clientAddress}, host.spooler());
        } catch (const JobBuffer::Full& e) {
            // The temporary file could not be read back.
            printed = platform::SystemError{0, e.what()};
        }
        if (handing && handing->finished(printed.ok()))
            return;  // a stop came first and keeps it in the folder
        if (!printed && printed.error().passing && spool != nullptr)
            waitReason = printed.error().text;
    }
    if (printed) {
        connection.disconnect();
        jobBytes.reset();
        finish(host, job, job->cut ? JobEnd::Cut : JobEnd::Printed);
        return;
    }
    // The spooler cannot take it now: safe once it is on the disk.
    if (waitReason && spool->keep(*job, arrivedAt, *jobBytes, waitReason)) {
        connection.disconnect();
        return;
    }
    // A target's failure line says why it was not written.
    if (!printed && isTargetName(job->printer))
        job->failure = printed.error().text;
    connection.closeAbortively();
    jobBytes.reset();
    finish(host, job, JobEnd::Failed);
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
