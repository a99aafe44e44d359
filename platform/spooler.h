// The print spooler: the seven operations of one raw document, the printer
// list and the default printer. Texts are UTF-8 here; the Windows layer passes
// them on as UTF-16.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lintra::platform {

using PrinterHandle = std::uintptr_t;

// The level-1 document record: name, output file (none = to the printer),
// data type.
struct DocInfo1 {
    std::string docName;
    std::optional<std::string> outputFile;
    std::string dataType;
};

// Each operation returns true on success, as the spooler's own calls do;
// failures leave their code in lastError().
class Spooler {
public:
    virtual ~Spooler() = default;
    virtual bool OpenPrinter(const std::string& name, PrinterHandle& handle) = 0;
    virtual bool StartDocPrinter(PrinterHandle handle, const DocInfo1& doc) = 0;
    virtual bool StartPagePrinter(PrinterHandle handle) = 0;
    virtual bool WritePrinter(PrinterHandle handle, const void* data, std::uint32_t size,
                              std::uint32_t& written) = 0;
    virtual bool EndPagePrinter(PrinterHandle handle) = 0;
    virtual bool EndDocPrinter(PrinterHandle handle) = 0;
    virtual bool ClosePrinter(PrinterHandle handle) = 0;

    // The names of the printers the system offers, in the spooler's order.
    virtual std::vector<std::string> EnumPrinters() = 0;
    // The system's default printer, or nothing when none is set.
    virtual std::optional<std::string> DefaultPrinter() = 0;

    // The printer's make and model as the spooler knows it (CUPS: the
    // queue's printer-make-and-model; Windows: its driver's name), or
    // nothing when it cannot tell.
    virtual std::optional<std::string> printerMakeAndModel(const std::string& name)
    {
        (void)name;
        return std::nullopt;
    }
};

Spooler& systemSpooler();

} // namespace lintra::platform
