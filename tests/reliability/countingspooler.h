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
    bool OpenPrinter(const std::string& n, platform::PrinterHandle& h) override
    {
        return note("OpenPrinter", real_.OpenPrinter(n, h));
    }
    bool StartDocPrinter(platform::PrinterHandle h, const platform::DocInfo1& d) override
    {
        return note("StartDocPrinter", real_.StartDocPrinter(h, d));
    }
    bool StartPagePrinter(platform::PrinterHandle h) override
    {
        return note("StartPagePrinter", real_.StartPagePrinter(h));
    }
    bool WritePrinter(platform::PrinterHandle h, const void* d, std::uint32_t n, std::uint32_t& w) override
    {
        return note("WritePrinter", real_.WritePrinter(h, d, n, w));
    }
    bool EndPagePrinter(platform::PrinterHandle h) override { return note("EndPagePrinter", real_.EndPagePrinter(h)); }
    bool EndDocPrinter(platform::PrinterHandle h) override
    {
        const bool ok = note("EndDocPrinter", real_.EndDocPrinter(h));
        if (ok)
            ++documentsTaken_;
        return ok;
    }
    // Documents the spooler confirmed at their end.
    int documentsTaken() const { return documentsTaken_.load(); }
    bool ClosePrinter(platform::PrinterHandle h) override { return note("ClosePrinter", real_.ClosePrinter(h)); }
    std::vector<std::string> EnumPrinters() override { return real_.EnumPrinters(); }
    std::optional<std::string> DefaultPrinter() override { return real_.DefaultPrinter(); }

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
