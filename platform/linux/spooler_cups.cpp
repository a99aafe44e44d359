// The print spooler over libcups.
//
// A raw document is one CUPS job with one raw document in it, over a
// connection of its own, so jobs on different threads run side by side, also
// to the same printer:
//   start   connect to cupsServer() (a local scheduler that is busy is tried
//           again for up to 2 minutes); cupsGetNamedDest ("name/instance",
//           none: no such printer); cupsCreateJob, the document name as the
//           job's title; cupsStartDocument(raw, last document)
//   write   cupsWriteRequestData straight from the caller's bytes, pieces
//           that follow each other in memory together, up to 256 KiB a
//           chunk (the scheduler reads one HTTP chunk at most per turn of
//           its loop, so small chunks slow every job down)
//   finish  cupsFinishDocument; cupsCancelJob2 instead when no byte was
//           written or a write failed. CUPS refuses an empty document and
//           would hold its job for 15 minutes, so no job is ever left behind
//           in the queue
//   given up unfinished: the job is cancelled, the connection closed.
// Errors carry CUPS's own status (an ipp_status_t) and its text; libcups
// keeps its last error per thread.
#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/spooler.h"

namespace lintra::platform {
namespace {

constexpr int kConnectTimeoutMs = 30000;
// How long a job waits for a local scheduler that is there but takes no
// connections: under a burst it accepts them one at a time, behind all its
// other work, and a job should wait for it as a job waits for a busy spooler.
constexpr auto kBusySchedulerWait = std::chrono::minutes(2);

// The statuses whose cause may pass: the scheduler not running or not
// answering (libcups reports a broken connection as an internal error), the
// queue not accepting jobs or too busy (its job limit: "not possible" at
// Create-Job), the printer not (yet) there.
bool passes(ipp_status_t status)
{
    switch (status) {
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_INTERNAL:
    case IPP_STATUS_ERROR_NOT_POSSIBLE:
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_BUSY:
    case IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED:
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_TIMEOUT:
    case IPP_STATUS_ERROR_DEVICE:
    case IPP_STATUS_ERROR_TEMPORARY:
        return true;
    default:
        return false;
    }
}

// The error of a failed CUPS request: its status with the scheduler's text
// when libcups has it for that status, else the status's own name.
SystemError ippError(ipp_status_t status)
{
    const char* text = cupsLastError() == status ? cupsLastErrorString() : nullptr;
    return SystemError{static_cast<int>(status),
                       text != nullptr && *text != '\0' ? text : ippErrorString(status), passes(status)};
}

bool succeeded(ipp_status_t status) { return status < IPP_STATUS_REDIRECTION_OTHER_SITE; }

struct HttpClose {
    void operator()(http_t* http) const noexcept { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

struct DestFree {
    void operator()(cups_dest_t* dest) const noexcept { cupsFreeDests(1, dest); }
};
using Dest = std::unique_ptr<cups_dest_t, DestFree>;

struct DestsFree {
    int count;
    void operator()(cups_dest_t* dests) const noexcept { cupsFreeDests(count, dests); }
};

// A fresh connection to the scheduler the environment names (CUPS_SERVER,
// client.conf, else the local one); none when it cannot be reached.
Http connectScheduler()
{
    return Http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             kConnectTimeoutMs, nullptr));
}

SystemError schedulerUnreachable()
{
    return SystemError{static_cast<int>(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE),
                       std::string("The print scheduler ") + cupsServer() + " cannot be reached", true};
}

// The connection for a job. A local scheduler whose queue of pending
// connections is full (a burst of jobs does that: CUPS keeps 128) refuses a
// connect at once, and libcups reports that like a scheduler that is down.
// While its socket is there the scheduler is only busy: try again, within
// the time a busy scheduler gets. A scheduler that has gone has removed its
// socket, and the job fails at once.
Http connectSchedulerForJob()
{
    const std::string server = cupsServer();
    const bool local = !server.empty() && server.front() == '/';
    const auto deadline = std::chrono::steady_clock::now() + kBusySchedulerWait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        Http http = connectScheduler();
        std::error_code ec;
        if (http || !local || !std::filesystem::exists(server, ec) ||
            std::chrono::steady_clock::now() + pause > deadline)
            return http;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

std::string destName(const cups_dest_t& dest)
{
    std::string name = dest.name;
    if (dest.instance && *dest.instance)
        name.append("/").append(dest.instance);
    return name;
}

// "name/instance" as CUPS's destination name and instance (none when empty).
struct DestinationName {
    std::string printer;
    std::string instance;

    explicit DestinationName(const std::string& name)
    {
        const auto slash = name.find('/');
        printer = name.substr(0, slash);
        if (slash != std::string::npos)
            instance = name.substr(slash + 1);
    }
    const char* instanceOrNull() const { return instance.empty() ? nullptr : instance.c_str(); }
};

// Cancels the job over the connection (a fresh one when it has none or it
// is stale); false when no scheduler answered.
bool cancelJobOf(Http& http, const std::string& queue, int jobId)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!http && !(http = connectScheduler()))
            return false;
        const ipp_status_t status = cupsCancelJob2(http.get(), queue.c_str(), jobId, 0);
        // A job that is gone or done already needs no cancel.
        if (succeeded(status) || status == IPP_STATUS_ERROR_NOT_FOUND ||
            status == IPP_STATUS_ERROR_NOT_POSSIBLE)
            return true;
        http.reset();  // a stale connection gets one more try on a new one
    }
    return false;
}

// Jobs the scheduler made but that could not be finished nor cancelled (it
// had gone): cancelled once it answers again, before the next job starts.
std::mutex leftoversMutex;
std::vector<std::pair<std::string, int>> leftovers;

void rememberLeftover(const std::string& queue, int jobId)
{
    const std::lock_guard lock(leftoversMutex);
    leftovers.emplace_back(queue, jobId);
}

void cancelLeftovers(Http& http)
{
    std::vector<std::pair<std::string, int>> jobs;
    {
        const std::lock_guard lock(leftoversMutex);
        jobs.swap(leftovers);
    }
    for (const auto& [queue, jobId] : jobs)
        if (!cancelJobOf(http, queue, jobId))
            rememberLeftover(queue, jobId);
}

// One raw document: its connection, its queue and its job.
class CupsRawDocument final : public RawDocument {
public:
    CupsRawDocument(Http http, std::string queue) : http_(std::move(http)), queue_(std::move(queue)) {}
    CupsRawDocument(const CupsRawDocument&) = delete;
    CupsRawDocument& operator=(const CupsRawDocument&) = delete;
    // A document given up unfinished leaves no job behind.
    ~CupsRawDocument() override
    {
        if (jobId_ != 0)
            cancelJob();
    }

    // Creates the job and starts its one raw document.
    Result<void> start(const std::string& docName)
    {
        const int id = cupsCreateJob(http_.get(), queue_.c_str(), docName.c_str(), 0, nullptr);
        if (id == 0)
            return ippError(cupsLastError());
        jobId_ = id;
        if (cupsStartDocument(http_.get(), queue_.c_str(), jobId_, docName.c_str(), CUPS_FORMAT_RAW, 1) !=
            HTTP_STATUS_CONTINUE) {
            // The request may have failed half-way: the connection is not
            // fit for the job's cancel any more.
            const SystemError error = ippError(cupsLastError());
            http_.reset();
            return error;
        }
        documentStarted_ = true;
        return {};
    }

    Result<void> write(std::span<const std::byte> bytes) override { return writePieces({&bytes, 1}); }

    Result<void> writePieces(std::span<const std::span<const std::byte>> pieces) override
    {
        if (writeError_)
            return *writeError_;
        // Runs of pieces that are one stretch of memory go as one chunk.
        const std::byte* run = nullptr;
        std::size_t runSize = 0;
        for (const std::span<const std::byte> piece : pieces) {
            if (piece.empty())
                continue;
            if (run != nullptr && (run + runSize != piece.data() || runSize + piece.size() > kSendSize)) {
                if (!send({run, runSize}))
                    return *writeError_;
                run = nullptr;
            }
            if (run == nullptr) {
                run = piece.data();
                runSize = 0;
            }
            runSize += piece.size();
        }
        if (run != nullptr && !send({run, runSize}))
            return *writeError_;
        return {};
    }

    Result<void> finish() override
    {
        if (jobId_ == 0)
            return SystemError{static_cast<int>(IPP_STATUS_ERROR_NOT_POSSIBLE), "The document has ended"};
        if (wroteBytes_ && !writeError_) {
            const ipp_status_t status = cupsFinishDocument(http_.get(), queue_.c_str());
            if (succeeded(status)) {
                jobId_ = 0;
                return {};
            }
            const SystemError error = ippError(status);
            cancelJob();
            return error;
        }
        // Nothing to print (an empty document is ended like a printed one),
        // or the data broke off: the job goes away.
        cancelJob();
        if (writeError_)
            return *writeError_;
        return {};
    }

private:
    static constexpr std::size_t kSendSize = 256 * 1024;

    // Sends the bytes as one chunk of the document.
    bool send(std::span<const std::byte> bytes)
    {
        wroteBytes_ = true;
        const bool sent = cupsWriteRequestData(http_.get(), reinterpret_cast<const char*>(bytes.data()),
                                               bytes.size()) == HTTP_STATUS_CONTINUE;
        if (!sent)
            writeError_ = ippError(cupsLastError());
        return sent;
    }

    // Cancels the job. An open document request is broken off by closing its
    // connection, not finished: a finished document could start printing
    // before the cancel arrives. The cancel then goes over a fresh connection.
    void cancelJob()
    {
        if (documentStarted_)
            http_.reset();
        if (!cancelJobOf(http_, queue_, jobId_))
            rememberLeftover(queue_, jobId_);
        jobId_ = 0;
    }

    Http http_;
    std::string queue_;
    int jobId_ = 0;
    bool documentStarted_ = false;
    bool wroteBytes_ = false;
    std::optional<SystemError> writeError_;
};

class CupsSpooler final : public Spooler {
public:
    Result<std::unique_ptr<RawDocument>> startRawDocument(const std::string& printer,
                                                          const std::string& docName) override
    {
        const DestinationName name(printer);
        if (name.printer.empty())
            return noSuchPrinter(printer);
        Http http = connectSchedulerForJob();
        if (!http)
            return schedulerUnreachable();
        cancelLeftovers(http);
        if (!http && !(http = connectScheduler()))
            return schedulerUnreachable();
        const Dest dest(cupsGetNamedDest(http.get(), name.printer.c_str(), name.instanceOrNull()));
        if (!dest) {
            const ipp_status_t status = cupsLastError();
            // A failure of the scheduler itself is not a wrong name.
            if (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_FORBIDDEN ||
                status == IPP_STATUS_ERROR_NOT_AUTHORIZED)
                return ippError(status);
            return noSuchPrinter(printer);
        }
        auto document = std::make_unique<CupsRawDocument>(std::move(http), dest->name);
        if (auto started = document->start(docName); !started)
            return started.error();
        return std::unique_ptr<RawDocument>(std::move(document));
    }

    std::vector<std::string> printerNames() override
    {
        std::vector<std::string> names;
        Http http = connectScheduler();
        if (!http)
            return names;
        cups_dest_t* dests = nullptr;
        const int count = cupsGetDests2(http.get(), &dests);
        const std::unique_ptr<cups_dest_t, DestsFree> owner(dests, DestsFree{count});
        for (int i = 0; i < count; ++i)
            names.push_back(destName(dests[i]));
        return names;
    }

    std::optional<std::string> defaultPrinter() override
    {
        Http http = connectScheduler();
        if (!http)
            return std::nullopt;
        const Dest dest(cupsGetNamedDest(http.get(), nullptr, nullptr));
        if (!dest)
            return std::nullopt;
        return destName(*dest);
    }

    std::optional<std::string> printerMakeAndModel(const std::string& name) override
    {
        const DestinationName destination(name);
        Http http = connectScheduler();
        if (!http || destination.printer.empty())
            return std::nullopt;
        const Dest dest(
            cupsGetNamedDest(http.get(), destination.printer.c_str(), destination.instanceOrNull()));
        if (!dest)
            return std::nullopt;
        const char* value = cupsGetOption("printer-make-and-model", dest->num_options, dest->options);
        if (value == nullptr || *value == '\0')
            return std::nullopt;
        return std::string(value);
    }

private:
    static SystemError noSuchPrinter(const std::string& name)
    {
        // It may be added yet: the job waits for it.
        return SystemError{static_cast<int>(IPP_STATUS_ERROR_NOT_FOUND), "No printer \"" + name + "\"", true};
    }
};

}  // namespace

Spooler& systemSpooler()
{
    static CupsSpooler spooler;
    return spooler;
}

}  // namespace lintra::platform
