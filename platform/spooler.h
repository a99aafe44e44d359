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
struct DocumentInfo {
    std::string docName;
    std::optional<std::string> outputFile;
    std::string dataType;
};

// Each operation returns true on success, as the spooler's own calls do;
// failures leave their code in lastError().
class Spooler {
public:
    virtual ~Spooler() = default;
    virtual bool openPrinter(const std::string& name, PrinterHandle& handle) = 0;
    virtual bool startDocPrinter(PrinterHandle handle, const DocumentInfo& doc) = 0;
    virtual bool startPagePrinter(PrinterHandle handle) = 0;
    virtual bool writePrinter(PrinterHandle handle, const void* data, std::uint32_t size,
                              std::uint32_t& written) = 0;
    virtual bool endPagePrinter(PrinterHandle handle) = 0;
    virtual bool endDocPrinter(PrinterHandle handle) = 0;
    virtual bool closePrinter(PrinterHandle handle) = 0;

    // The names of the printers the system offers, in the spooler's order.
    virtual std::vector<std::string> printerNames() = 0;
    // The system's default printer, or nothing when none is set.
    virtual std::optional<std::string> defaultPrinter() = 0;
};

Spooler& systemSpooler();

} // namespace lintra::platform
