// The steps of one job between its connection's accept and its log line: the
// listener opens it, fixes its printer on a worker, receives its bytes and
// hands it to completeJob, which spools it (or keeps it, or fails it), has
// its connection closed the way that tells the client the outcome and queues
// its log step on the host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "job/allowlist.h"
#include "job/jobbuffer.h"
#include "job/jobspool.h"
#include "job/memorybudget.h"
#include "job/printjob.h"
#include "job/refusallog.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "platform/spillfile.h"
#include "platform/spooler.h"

namespace lintra::job {

inline constexpr const char* kDocumentName = "RAW Network Print";

// What a host (the main window, the service module, a test host) supplies.
class JobHost {
public:
    virtual ~JobHost() = default;
    // The job's printer, called when the connection was taken (bytes may
    // arrive meanwhile; the printer is the one of that moment): on a worker
    // thread, where a host may fetch it from its main thread and block until
    // it has it, or at once on the I/O thread when printerAnswersAtOnce.
    virtual std::string jobPrinter() = 0;
    // True for a host that reads the printer and the port from what it holds
    // (its settings), never waiting for another thread: the job then has
    // them at the accept, without a worker's turn.
    virtual bool printerAnswersAtOnce() const { return false; }
    // Hands a step to the host's main thread, which runs steps one at a time in
    // the order they were queued. Returns at once.
    virtual void queueLogStep(std::function<void()> step) = 0;
    // Takes one finished log line, on the main thread.
    virtual void logSink(const std::string& line) = 0;
    // The port the job came on, called on the same thread as jobPrinter
    // (0: the host does not tell).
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
    // listener is stopped; the listener only reads it.
    AllowList allowedClients;
    // The most bytes a job may bring (0: no limit); a larger one ends with
    // its failure line and a reset. Set while the listener is stopped.
    std::uint64_t maxJobBytes = 0;
    // Sums up runs of refused connections (none: every refused connection
    // gets its own failure line). Owned by the host.
    RefusalLog* refusals = nullptr;
};

// One job on its way from its connection's accept to completeJob.
struct JobInProgress {
    std::shared_ptr<PrintJob> job;
    std::unique_ptr<JobBuffer> bytes;  // the receiver appends to its tail
    std::int64_t arrivedAt = 0;  // JobSpool::now() at the accept
    // False when the job cannot be held: it brought more than the host
    // allows, no memory or disk was left for it, its reading failed.
    bool held = true;
    // Cut off by a stop of the listener: the job is what had arrived.
    bool stopped = false;
    // With the spool folder's stop from the moment it waits in its
    // printer's queue (see readyForQueue); goes before the bytes.
    std::unique_ptr<JobSpool::Handing> handing;
    // What the spooler said of a job spooled while it arrived (streamJob).
    std::optional<platform::Result<void>> streamed;
};

// How the job's client learns its outcome: an orderly close (true: the job
// is safe) or a reset (false). Called once at most; a job that does not call
// it leaves its connection to be reset.
using CloseConnection = std::function<void(bool safe)>;

// A new connection's job from this client, where its bytes will go. Cheap,
// and it never asks the host for the printer.
JobInProgress openJob(JobHost& host, std::string clientAddress);

// On a worker thread (it may wait for the host's main thread), or at the
// accept when the host's printer answers at once: fixes the printer and the
// port of the job. A host that fails to tell leaves the
// printer empty: the job then ends with its failure line.
void fixPrinter(JobHost& host, PrintJob& job);

// A client the allow list refuses, its connection closed before a byte was
// read: one failure line (or, in a run of refusals from its address, counted
// into its sum). After fixPrinter.
void refuseJob(JobHost& host, const std::shared_ptr<PrintJob>& job);

// A connection dropped before its job could be received (no memory was left
// for its state): its failure line. After fixPrinter.
void dropJob(JobHost& host, const std::shared_ptr<PrintJob>& job);

// Whether completeJob hands the job to the spooler or the spool folder
// (and may block): false for a connection that brought no byte, a job that
// could not be held and one without a printer, which end at once.
bool needsSpooler(const JobInProgress& job);

// Readies a job that needs the spooler for its wait in its printer's queue,
// on the thread that hands it over: its bytes are made whole (a job that
// cannot be held no longer needs the spooler) and, with a spool folder, a
// stop of the folder while it waits (behind a printer that hangs) keeps it
// there for the next start, as it keeps one inside the spooler.
void readyForQueue(JobHost& host, JobInProgress& run);

// A job spooled while it still arrives, on its printer's queue: its printer
// is fixed and its bytes are growing (JobBuffer::startGrowing). Hands them to
// the spooler as they come and, once the receiver has ended their growth,
// returns what the spooler said (a job not held: its document abandoned),
// for the job's streamed, with which completeJob then ends it.
platform::Result<void> streamJob(JobHost& host, const PrintJob& job, JobBuffer& bytes);

// Once every byte is in and the printer is fixed: spools the job, keeps it
// in the spool folder or fails it; closes the connection the way that tells
// the client the outcome; queues the log step (none for a connection that
// brought no byte) and then releases the job's memory.
void completeJob(JobHost& host, JobInProgress job, const CloseConnection& close);

// The log step, on the host's main thread: the line for job.end (the OK
// line, its cut form, or the failure line; none for a refusal counted into
// a sum), then jobFinished.
void logStep(JobHost& host, const PrintJob& job);

}  // namespace lintra::job
