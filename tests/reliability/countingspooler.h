// The system's spooler with its failed operations counted, for the runs that
// print through a real scheduler.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/oserror.h"
#include "platform/spooler.h"

namespace lintra::reliability {

// The system's spooler, with every failed operation counted by name and code,
// so a failure line can be traced to the call that failed.
class CountingSpooler final : public platform::Spooler {
public:
    bool openPrinter(const std::string& n, platform::PrinterHandle& h) override
    {
        return note("OpenPrinter", real_.openPrinter(n, h));
    }
    bool startDocPrinter(platform::PrinterHandle h, const platform::DocumentInfo& d) override
    {
        return note("StartDocPrinter", real_.startDocPrinter(h, d));
    }
    bool startPagePrinter(platform::PrinterHandle h) override
    {
        return note("StartPagePrinter", real_.startPagePrinter(h));
    }
    bool writePrinter(platform::PrinterHandle h, const void* d, std::uint32_t n, std::uint32_t& w) override
    {
        return note("WritePrinter", real_.writePrinter(h, d, n, w));
    }
    bool endPagePrinter(platform::PrinterHandle h) override { return note("EndPagePrinter", real_.endPagePrinter(h)); }
    bool endDocPrinter(platform::PrinterHandle h) override
    {
        const bool ok = note("EndDocPrinter", real_.endDocPrinter(h));
        if (ok)
            ++documentsTaken_;
        return ok;
    }
    // Documents the spooler confirmed at their end.
    int documentsTaken() const { return documentsTaken_.load(); }
    bool closePrinter(platform::PrinterHandle h) override { return note("ClosePrinter", real_.closePrinter(h)); }
    std::vector<std::string> printerNames() override { return real_.printerNames(); }
    std::optional<std::string> defaultPrinter() override { return real_.defaultPrinter(); }

    std::map<std::string, int> failures() const
    {
        const std::lock_guard lock(mutex_);
        return failures_;
    }

private:
    bool note(const char* op, bool ok)
    {
        if (!ok) {
            const int code = platform::lastError();
            const std::lock_guard lock(mutex_);
            ++failures_[std::string(op) + " " + std::to_string(code)];
        }
        return ok;
    }
    platform::Spooler& real_ = platform::systemSpooler();
    mutable std::mutex mutex_;
    std::map<std::string, int> failures_;
    std::atomic<int> documentsTaken_{0};
};

} // namespace lintra::reliability
