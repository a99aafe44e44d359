#include "job/jobhandler.h"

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

// Releases the job's stream when the handler ends, on every path.
struct StreamRelease {
    TPrintJob& job;
    ~StreamRelease() { job.TempStream.reset(); }
};

} // namespace

void executeJob(JobHost& host, platform::Connection& AContext)
{
    auto job = std::make_shared<TPrintJob>();
    job->AContext = &AContext;
    job->SelectedPrinter = host.jobPrinter();
    job->clientAddress = AContext.peerAddress();
    job->TempStream = std::make_unique<JobBuffer>();
    const StreamRelease release{*job};

    readUntilDisconnect(AContext, *job->TempStream);
    job->byteCount = job->TempStream->size();
    job->AContext = nullptr;

    if (job->byteCount > 0 && !job->SelectedPrinter.empty()) {
        job->TempStream->seek(0);
        const bool ok = tisknistream(job->SelectedPrinter, *job->TempStream, kDocName, host.spooler());
        job->TempStream.reset();
        // The step keeps the job state alive until it has run.
        host.queueLogStep([&host, job, ok] { logStep(host, *job, ok); });
    }
}

void logStep(JobHost& host, const TPrintJob& job, bool ok)
{
    platform::Clock& clock = host.clock();
    const std::string timestamp = DateTimeToStr(clock, clock.now());
    host.logSink(ok ? okLine(timestamp, job.clientAddress, job.byteCount, job.SelectedPrinter)
                    : failLine(timestamp, job.clientAddress, job.SelectedPrinter));
}

} // namespace lintra::job
