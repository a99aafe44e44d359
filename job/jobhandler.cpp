#include "job/jobhandler.h"

#include <memory>
#include <new>

#include "job/jobbuffer.h"
#include "job/logline.h"
#include "job/routingspooler.h"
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

}  // namespace

void executeJob(JobHost& host, platform::Connection& connection)
{
    auto job = std::make_shared<PrintJob>();
    job->printer = host.jobPrinter();
    job->clientAddress = connection.peerAddress();
    if (!host.allowedClients.allows(job->clientAddress)) {
        // Refused: closed before a byte is read, one failure line.
        connection.disconnect();
        host.queueLogStep([&host, job] { logStep(host, *job, false); });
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
        host.queueLogStep([&host, job] { logStep(host, *job, false); });
        return;
    }

    // Every job ends with a line: one without a printer name is not spooled
    // and gets the failure line, like one whose printer cannot be opened.
    bool ok = false;
    if (!job->printer.empty()) {
        jobBytes->seek(0);
        try {
            const auto spooled = spoolJobDocument(job->printer, *jobBytes, kDocumentName,
                                                  platform::JobOrigin{job->clientAddress}, host.spooler());
            ok = spooled.ok();
            if (!ok && isTargetName(job->printer))
                job->failure = spooled.error().text;
        } catch (const JobBuffer::Full&) {
            // The temporary file could not be read back.
        }
    }
    jobBytes.reset();
    // The step keeps the job state alive until it has run.
    host.queueLogStep([&host, job, ok] { logStep(host, *job, ok); });
}

void logStep(JobHost& host, const PrintJob& job, bool ok)
{
    platform::Clock& clock = host.clock();
    const std::string timestamp = dateTimeText(clock, clock.now());
    if (ok)
        host.logSink(okLine(timestamp, job.clientAddress, job.byteCount, job.printer));
    else if (job.failure.empty())
        host.logSink(failLine(timestamp, job.clientAddress, job.printer));
    else
        host.logSink(failLine(timestamp, job.clientAddress, job.printer) + " (" + job.failure + ")");
}

}  // namespace lintra::job
