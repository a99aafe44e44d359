// The connection handler: fixes the job's printer, receives the job, spools it
// and queues its log step on the host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "job/allowlist.h"
#include "job/memorybudget.h"
#include "job/printjob.h"
#include "job/refusallog.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "platform/spillfile.h"
#include "platform/spooler.h"

namespace lintra::job {

class JobSpool;

inline constexpr const char* kDocumentName = "RAW Network Print";

// What a host (the main window, the service module, a test host) supplies.
class JobHost {
public:
    virtual ~JobHost() = default;
    // The job's printer, called on the worker thread before any byte is read;
    // a host may fetch it from its main thread and block until it has it.
    virtual std::string jobPrinter() = 0;
    // Hands a step to the host's main thread, which runs steps one at a time in
    // the order they were queued. Returns at once.
    virtual void queueLogStep(std::function<void()> step) = 0;
    // Takes one finished log line, on the main thread.
    virtual void logSink(const std::string& line) = 0;
    // The port the job came on, called on the worker thread (0: the host does
    // not tell).
    virtual std::uint16_t jobPort() { return 0; }
    // Told of every finished job right after its line, on the main thread,
    // with the line's timestamp (the status page's history); a refusal counted
    // into its address's sum comes without a line (job.ownLine false). Does
    // nothing unless a host wants it.
    virtual void jobFinished(const PrintJob& job, const std::string& timestamp)
    {
        (void)job;
        (void)timestamp;
    }

    virtual platform::Spooler& spooler() { return platform::systemSpooler(); }
    virtual platform::Clock& clock() { return platform::systemClock(); }

    // Where jobs are held: memory up to the budget, then temporary files.
    virtual MemoryBudget& memoryBudget() { return MemoryBudget::process(); }
    virtual platform::SpillFiles& spillFiles() { return platform::systemSpillFiles(); }

    // The spool folder with its waiting jobs, when the host keeps one:
    // without, a job the spooler cannot take now fails at once.
    virtual JobSpool* jobSpool() { return nullptr; }

    // The clients that may print (empty: every client). Set while the
    // listener is stopped; the workers only read it.
    AllowList allowedClients;
    // The most bytes a job may bring (0: no limit); a larger one ends with
    // its failure line and a reset. Set while the listener is stopped.
    std::uint64_t maxJobBytes = 0;
    // Sums up runs of refused connections (none: every refused connection
    // gets its own failure line). Owned by the host.
    RefusalLog* refusals = nullptr;
};

// The body of serveConnection, on the connection's worker thread.
void executeJob(JobHost& host, platform::Connection& connection);

// The log step, on the host's main thread: the line for job.end (the OK
// line, its cut form, or the failure line; none for a refusal counted into
// a sum), then jobFinished.
void logStep(JobHost& host, const PrintJob& job);

}  // namespace lintra::job
