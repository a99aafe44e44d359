// The print spooler over libcups.
//
// A printer handle stands for an open connection to the CUPS scheduler and a
// destination; a document is one CUPS job with one raw document in it:
//   OpenPrinter      connect to cupsServer() (a local scheduler that is busy is
//                    tried again for up to 2 minutes), cupsGetNamedDest ("name/instance")
//   StartDocPrinter  cupsCreateJob, the document name as the job's title
//   StartPagePrinter cupsStartDocument(raw, last document) on the first page
//   WritePrinter     gathered into 256 KiB, then cupsWriteRequestData (the
//                    scheduler reads one HTTP chunk at most per turn of its
//                    loop, so small chunks slow every job down); the rest is
//                    sent by EndDocPrinter
//   EndPagePrinter   nothing: pages are not marked in raw data
//   EndDocPrinter    cupsFinishDocument; cupsCancelJob2 instead when no byte
//                    was written, the page never started or a write failed.
//                    CUPS refuses an empty document and would hold its job for
//                    15 minutes, so no job is ever left behind in the queue.
//   ClosePrinter     cancels a job still open, closes the connection
// Every handle has a connection of its own, so jobs on different threads run
// side by side, also to the same printer. libcups keeps its last error per
// thread.
//
// Failures leave Windows error codes in lastError():
//   IPP not-found, unknown or empty printer name   1801 ERROR_INVALID_PRINTER_NAME
//   IPP forbidden / not-authorized / auth canceled    5 ERROR_ACCESS_DENIED
//   scheduler unreachable, IPP service-unavailable 1722 RPC_S_SERVER_UNAVAILABLE
//   data type other than RAW, format not supported 1804 ERROR_INVALID_DATATYPE
//   IPP not-accepting-jobs, a document already open 1906 ERROR_INVALID_PRINTER_STATE
//   page, write or end without a started document 3003 ERROR_SPL_NO_STARTDOC
//   output to a file (not offered)                   50 ERROR_NOT_SUPPORTED
//   a document cancelled after a failed write        63 ERROR_PRINT_CANCELLED
//   a handle that is not open                         6 ERROR_INVALID_HANDLE
//   no default printer                                2 ERROR_FILE_NOT_FOUND
//   any other IPP or HTTP failure                    31 ERROR_GEN_FAILURE
#include <cups/cups.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/errorcodes.h"
#include "platform/oserror.h"
#include "platform/spooler.h"
#include "platform/text.h"

namespace lintra::platform {
namespace {

constexpr int kConnectTimeoutMs = 30000;
// How long a job waits for a local scheduler that is there but takes no
// connections: under a burst it accepts them one at a time, behind all its
// other work, and a job should wait for it as a job waits for a busy spooler.
constexpr auto kBusySchedulerWait = std::chrono::minutes(2);

int windowsCode(ipp_status_t status)
{
    switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
        return kErrorInvalidPrinterName;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
        return kErrorAccessDenied;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
        return kErrorRpcServerUnavailable;
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
        return kErrorInvalidDatatype;
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
        return kErrorInvalidPrinterState;
    default:
        return kErrorGenFailure;
    }
}

void setLastCupsError()
{
    setLastError(windowsCode(cupsLastError()));
}

bool succeeded(ipp_status_t status)
{
    return status < IPP_STATUS_REDIRECTION_OTHER_SITE;
}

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
// client.conf, else the local one); lastError 1722 when it cannot be reached.
Http connectScheduler()
{
    Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                           kConnectTimeoutMs, nullptr));
    if (!http)
        setLastError(kErrorRpcServerUnavailable);
    return http;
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

// One open printer: its connection, its queue and the job of the open document.
class CupsPrinter {
public:
    CupsPrinter(Http http, std::string queue) : http_(std::move(http)), queue_(std::move(queue)) {}
    CupsPrinter(const CupsPrinter&) = delete;
    CupsPrinter& operator=(const CupsPrinter&) = delete;
    // A handle closed with its document still open leaves no job behind.
    ~CupsPrinter()
    {
        if (jobId_ != 0)
            cancelJob();
    }

    bool startDoc(const DocumentInfo& doc)
    {
        if (jobId_ != 0) {
            setLastError(kErrorInvalidPrinterState);
            return false;
        }
        if (!http_ && !(http_ = connectScheduler()))
            return false;
        if (doc.outputFile) {
            setLastError(kErrorNotSupported);
            return false;
        }
        if (!doc.dataType.empty() && !sameAsciiNoCase(doc.dataType, "RAW")) {
            setLastError(kErrorInvalidDatatype);
            return false;
        }
        const int id = cupsCreateJob(http_.get(), queue_.c_str(), doc.docName.c_str(), 0, nullptr);
        if (id == 0) {
            setLastCupsError();
            return false;
        }
        jobId_ = id;
        docName_ = doc.docName;
        return true;
    }

    bool startPage()
    {
        if (jobId_ == 0) {
            setLastError(kErrorSplNoStartDoc);
            return false;
        }
        if (documentStarted_)
            return true; // a further page continues the same raw document
        if (!http_ && !(http_ = connectScheduler()))
            return false;
        if (cupsStartDocument(http_.get(), queue_.c_str(), jobId_, docName_.c_str(), CUPS_FORMAT_RAW,
                              1) != HTTP_STATUS_CONTINUE) {
            setLastCupsError();
            // The request may have failed half-way: the connection is not
            // fit for the job's cancel any more.
            http_.reset();
            return false;
        }
        documentStarted_ = true;
        return true;
    }

    bool write(const void* data, std::uint32_t size, std::uint32_t& written)
    {
        written = 0;
        if (!documentStarted_) {
            setLastError(kErrorSplNoStartDoc);
            return false;
        }
        if (writeFailed_) {
            setLastError(kErrorPrintCancelled);
            return false;
        }
        if (size == 0)
            return true;
        const auto* bytes = static_cast<const char*>(data);
        pending_.insert(pending_.end(), bytes, bytes + size);
        wroteBytes_ = true;
        if (pending_.size() >= kSendSize && !sendPending())
            return false;
        written = size;
        return true;
    }

    bool endDoc()
    {
        if (jobId_ == 0) {
            setLastError(kErrorSplNoStartDoc);
            return false;
        }
        if (documentStarted_ && wroteBytes_ && !writeFailed_ && sendPending()) {
            const ipp_status_t status = cupsFinishDocument(http_.get(), queue_.c_str());
            if (succeeded(status)) {
                resetJob();
                return true;
            }
            cancelJob();
            setLastError(windowsCode(status));
            return false;
        }
        // Nothing to print (an empty document is ended like a printed one),
        // or the data broke off: the job goes away.
        const bool failedWrite = writeFailed_;
        cancelJob();
        if (failedWrite) {
            setLastError(kErrorPrintCancelled);
            return false;
        }
        return true;
    }

private:
    static constexpr std::size_t kSendSize = 256 * 1024;

    // Sends the gathered bytes as one chunk of the document.
    bool sendPending()
    {
        if (pending_.empty())
            return true;
        const bool sent = cupsWriteRequestData(http_.get(), pending_.data(), pending_.size()) == HTTP_STATUS_CONTINUE;
        pending_.clear();
        if (!sent) {
            setLastCupsError();
            writeFailed_ = true;
        }
        return sent;
    }

    // Cancels the job. An open document request is broken off by closing its
    // connection, not finished: a finished document could start printing
    // before the cancel arrives. The cancel then goes over a fresh connection.
    void cancelJob()
    {
        if (documentStarted_)
            http_.reset();
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!http_ && !(http_ = connectScheduler()))
                break;
            if (succeeded(cupsCancelJob2(http_.get(), queue_.c_str(), jobId_, 0)))
                break;
            http_.reset(); // a stale connection gets one more try on a new one
        }
        resetJob();
    }

    void resetJob()
    {
        jobId_ = 0;
        documentStarted_ = false;
        wroteBytes_ = false;
        writeFailed_ = false;
        docName_.clear();
        pending_ = {};
    }

    Http http_;
    std::string queue_;
    std::string docName_;
    int jobId_ = 0;
    bool documentStarted_ = false;
    bool wroteBytes_ = false;
    bool writeFailed_ = false;
    std::vector<char> pending_;  // written, not sent yet
};

class CupsSpooler final : public Spooler {
public:
    bool openPrinter(const std::string& name, PrinterHandle& handle) override
    {
        handle = 0;
        if (name.empty()) {
            setLastError(kErrorInvalidPrinterName);
            return false;
        }
        const auto slash = name.find('/');
        const std::string printer = name.substr(0, slash);
        const std::string instance = slash == std::string::npos ? std::string() : name.substr(slash + 1);

        Http http = connectSchedulerForJob();
        if (!http)
            return false;
        Dest dest(cupsGetNamedDest(http.get(), printer.c_str(),
                                   instance.empty() ? nullptr : instance.c_str()));
        if (!dest) {
            const ipp_status_t status = cupsLastError();
            // A failure of the scheduler itself is not a wrong name.
            setLastError(status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE ||
                                 status == IPP_STATUS_ERROR_FORBIDDEN ||
                                 status == IPP_STATUS_ERROR_NOT_AUTHORIZED
                             ? windowsCode(status)
                             : kErrorInvalidPrinterName);
            return false;
        }
        auto printerState = std::make_unique<CupsPrinter>(std::move(http), dest->name);

        const std::lock_guard lock(mutex_);
        handle = nextHandle_++;
        printers_.emplace(handle, std::move(printerState));
        return true;
    }

    bool startDocPrinter(PrinterHandle handle, const DocumentInfo& doc) override
    {
        CupsPrinter* printer = find(handle);
        return printer && printer->startDoc(doc);
    }

    bool startPagePrinter(PrinterHandle handle) override
    {
        CupsPrinter* printer = find(handle);
        return printer && printer->startPage();
    }

    bool writePrinter(PrinterHandle handle, const void* data, std::uint32_t size,
                      std::uint32_t& written) override
    {
        written = 0;
        CupsPrinter* printer = find(handle);
        return printer && printer->write(data, size, written);
    }

    bool endPagePrinter(PrinterHandle handle) override { return find(handle) != nullptr; }

    bool endDocPrinter(PrinterHandle handle) override
    {
        CupsPrinter* printer = find(handle);
        return printer && printer->endDoc();
    }

    bool closePrinter(PrinterHandle handle) override
    {
        std::unique_ptr<CupsPrinter> printer;
        {
            const std::lock_guard lock(mutex_);
            const auto it = printers_.find(handle);
            if (it != printers_.end()) {
                printer = std::move(it->second);
                printers_.erase(it);
            }
        }
        if (!printer) {
            setLastError(kErrorInvalidHandle);
            return false;
        }
        return true; // the printer's destructor cancels an open job and disconnects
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
        if (!dest) {
            setLastError(kErrorFileNotFound);
            return std::nullopt;
        }
        return destName(*dest);
    }

    std::optional<std::string> printerMakeAndModel(const std::string& name) override
    {
        const auto slash = name.find('/');
        const std::string printer = name.substr(0, slash);
        const std::string instance = slash == std::string::npos ? std::string() : name.substr(slash + 1);
        Http http = connectScheduler();
        if (!http || printer.empty())
            return std::nullopt;
        const Dest dest(cupsGetNamedDest(http.get(), printer.c_str(),
                                         instance.empty() ? nullptr : instance.c_str()));
        if (!dest)
            return std::nullopt;
        const char* value = cupsGetOption("printer-make-and-model", dest->num_options, dest->options);
        if (value == nullptr || *value == '\0')
            return std::nullopt;
        return std::string(value);
    }

private:
    CupsPrinter* find(PrinterHandle handle)
    {
        const std::lock_guard lock(mutex_);
        const auto it = printers_.find(handle);
        if (it == printers_.end()) {
            setLastError(kErrorInvalidHandle);
            return nullptr;
        }
        return it->second.get();
    }

    std::mutex mutex_;
    PrinterHandle nextHandle_ = 1;
    std::unordered_map<PrinterHandle, std::unique_ptr<CupsPrinter>> printers_;
};

} // namespace

Spooler& systemSpooler()
{
    static CupsSpooler spooler;
    return spooler;
}

} // namespace lintra::platform
