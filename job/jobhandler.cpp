#include "job/jobhandler.h"

#include <memory>
#include <new>

#include "job/jobbuffer.h"
#include "job/logline.h"
#include "job/spoolwriter.h"

namespace lintra::job {

namespace {

// Appends every byte until the connection ends, straight into the stream's
// tail block; then closes this side of the connection.
void readUntilDisconnect(platform::Connection& connection, JobBuffer& stream)
{
    for (;;) {
        const std::span<std::byte> space = stream.tail();
        const std::size_t n = connection.receive(space);
        if (n == 0)
            break;
        stream.commit(n);
    }
    connection.disconnect();
}

// The job's time ends here; its log step follows on the main thread, and
// keeps the job state alive until it has run.
void finish(JobHost& host, const std::shared_ptr<PrintJob>& job)
{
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
        job->end = JobEnd::Refused;
        job->ownLine = host.refusals == nullptr || host.refusals->ownLine(job->clientAddress, job->printer);
        finish(host, job);
        return;
    }

    // The bytes live in this call only: a failed read releases them on the
    // way out, a finished job as soon as the spooler has had them.
    auto jobBytes = std::make_unique<JobBuffer>(host.memoryBudget(), host.spillFiles());

    // A job that cannot be held (the memory budget is spent and the disk has
    // no room for the rest) ends here, alone: its connection is closed
    // unread, and the job is logged as failed. So is a job whose reading
    // fails (a receive error, or a stop of the listener cutting it off).
    bool held = true;
    bool cutOff = false;
    try {
        readUntilDisconnect(connection, *jobBytes);
        jobBytes->finish();
    } catch (const JobBuffer::Full&) {
        held = false;
    } catch (const std::bad_alloc&) {
        held = false;
    } catch (const platform::SocketError&) {
        held = false;
        cutOff = true;
    }
    job->byteCount = jobBytes->size();
    // A connection that brought no byte is no job: nothing to print or log.
    if (job->byteCount == 0 && (held || cutOff))
        return;

    if (!held) {
        connection.disconnect();
        jobBytes.reset();
        job->end = JobEnd::Cut;
        finish(host, job);
        return;
    }

    // Every job ends with a line: one without a printer name is not spooled
    // and gets the failure line, like one whose printer cannot be opened.
    bool ok = false;
    if (!job->printer.empty()) {
        jobBytes->seek(0);
        try {
            ok = sendRawDocument(job->printer, *jobBytes, kDocumentName, host.spooler());
        } catch (const JobBuffer::Full&) {
            // The temporary file could not be read back.
        }
    }
    jobBytes.reset();
    job->end = ok ? JobEnd::Printed : JobEnd::Failed;
    finish(host, job);
}

void logStep(JobHost& host, const PrintJob& job)
{
    platform::Clock& clock = host.clock();
    const std::string timestamp = dateTimeText(clock, clock.now());
    if (job.ownLine)
        host.logSink(job.end == JobEnd::Printed
                         ? okLine(timestamp, job.clientAddress, job.byteCount, job.printer)
                         : failLine(timestamp, job.clientAddress, job.printer));
    host.jobFinished(job, timestamp);
}

}  // namespace lintra::job
