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
    bool openPrinter(const std::string& name, platform::PrinterHandle& handle) override;
    bool startDocPrinter(platform::PrinterHandle handle, const platform::DocumentInfo& doc) override;
    bool startPagePrinter(platform::PrinterHandle handle) override;
    bool writePrinter(platform::PrinterHandle handle, const void* data, std::uint32_t size,
                      std::uint32_t& written) override;
    bool endPagePrinter(platform::PrinterHandle handle) override;
    bool endDocPrinter(platform::PrinterHandle handle) override;
    bool closePrinter(platform::PrinterHandle handle) override;
    std::vector<std::string> printerNames() override;
    std::optional<std::string> defaultPrinter() override;

    // Documents ended and bytes taken so far.
    std::uint64_t documents() const { return documents_.load(); }
    std::uint64_t bytes() const { return bytes_.load(); }

private:
    std::atomic<std::uint64_t> documents_{0};
    std::atomic<std::uint64_t> bytes_{0};
};

} // namespace lintra::bench
