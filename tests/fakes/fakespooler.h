// A recording spooler: every call is written down as text, failures are
// injected per operation, and the document's bytes are kept.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/spooler.h"

namespace lintra::testing {

class FakeSpooler final : public platform::Spooler {
public:
    // Which call fails (0 = none): the n-th WritePrinter, etc.
    bool failOpen = false;
    bool failStartDoc = false;
    bool failStartPage = false;
    int failWriteNumber = 0;  // 1-based index of the WritePrinter call to refuse
    bool failEndDoc = false;

    std::vector<std::string> printers;
    std::optional<std::string> defaultName;
    // printer name -> make and model; others have none.
    std::vector<std::pair<std::string, std::string>> makesAndModels;

    // "OpenPrinter(name)", "StartDocPrinter(doc,out,RAW)", "WritePrinter(16384)", ...
    std::vector<std::string> calls() const;
    std::string document() const;  // bytes taken by WritePrinter
    std::vector<std::string> documentsFor(const std::string& printer) const;

    bool openPrinter(const std::string& name, platform::PrinterHandle& handle) override;
    bool startDocPrinter(platform::PrinterHandle handle, const platform::DocumentInfo& doc) override;
    bool startPagePrinter(platform::PrinterHandle handle) override;
    bool writePrinter(platform::PrinterHandle handle, const void* data, std::uint32_t size,
                      std::uint32_t& written) override;
    bool endPagePrinter(platform::PrinterHandle handle) override;
    bool endDocPrinter(platform::PrinterHandle handle) override;
    bool closePrinter(platform::PrinterHandle handle) override;
    std::vector<std::string> printerNames() override { return printers; }
    std::optional<std::string> defaultPrinter() override { return defaultName; }
    std::optional<std::string> printerMakeAndModel(const std::string& name) override
    {
        for (const auto& [printer, makeAndModel] : makesAndModels) {
            if (printer == name)
                return makeAndModel;
        }
        return std::nullopt;
    }

private:
    void record(std::string call);
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    int writes_ = 0;
    std::string document_;
    std::vector<std::pair<std::string, std::string>> finished_;  // printer, bytes
    std::vector<std::pair<platform::PrinterHandle, std::string>> open_;  // handle, printer
    std::vector<std::pair<platform::PrinterHandle, std::string>> docs_;  // bytes per handle
    platform::PrinterHandle next_ = 100;
};

} // namespace lintra::testing
