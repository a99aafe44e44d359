// A spooler that takes every document and throws its bytes away, counting
// documents and bytes: the benchmarks measure the receive path with it, not
// a print system. Built for the benchmarks only, never shipped.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/spooler.h"

namespace lintra::bench {

class DiscardSpooler final : public platform::Spooler {
public:
    bool OpenPrinter(const std::string& name, platform::PrinterHandle& handle) override;
    bool StartDocPrinter(platform::PrinterHandle handle, const platform::DocInfo1& doc) override;
    bool StartPagePrinter(platform::PrinterHandle handle) override;
    bool WritePrinter(platform::PrinterHandle handle, const void* data, std::uint32_t size,
                      std::uint32_t& written) override;
    bool EndPagePrinter(platform::PrinterHandle handle) override;
    bool EndDocPrinter(platform::PrinterHandle handle) override;
    bool ClosePrinter(platform::PrinterHandle handle) override;
    std::vector<std::string> EnumPrinters() override;
    std::optional<std::string> DefaultPrinter() override;

    // Documents ended and bytes taken so far.
    std::uint64_t documents() const { return documents_.load(); }
    std::uint64_t bytes() const { return bytes_.load(); }

private:
    std::atomic<std::uint64_t> documents_{0};
    std::atomic<std::uint64_t> bytes_{0};
};

} // namespace lintra::bench
