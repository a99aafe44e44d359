#include "platform/spooler.h"

#include <windows.h>
#include <winspool.h>

#include <memory>

// The interface's operations carry the spooler's names; the W calls are used
// by their own names below.
#undef OpenPrinter
#undef StartDocPrinter
#undef EnumPrinters

#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

HANDLE toHandle(PrinterHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// An enumeration buffer: records followed by the texts they point to.
using RecordBuffer = std::unique_ptr<BYTE[]>;

// EnumPrintersW with its size probe. The probe normally fails with
// ERROR_INSUFFICIENT_BUFFER; the list may grow between probe and fetch, so
// the fetch is retried a few times. Returns the record count (0 on failure,
// with the spooler's error left in GetLastError).
DWORD enumPrinters(DWORD flags, DWORD level, RecordBuffer& records)
{
    DWORD needed = 0;
    DWORD returned = 0;
    if (EnumPrintersW(flags, nullptr, level, nullptr, 0, &needed, &returned))
        return 0;  // nothing to list
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
            return 0;
        records = std::make_unique<BYTE[]>(needed);
        if (EnumPrintersW(flags, nullptr, level, records.get(), needed, &needed, &returned))
            return returned;
    }
    return 0;
}

class Win32Spooler final : public Spooler {
public:
    bool openPrinter(const std::string& name, PrinterHandle& handle) override
    {
        std::wstring wide;
        try {
            wide = win32::toWide(name);
        } catch (const EncodingError&) {
            SetLastError(ERROR_INVALID_PRINTER_NAME);
            return false;
        }
        HANDLE h = nullptr;
        if (!OpenPrinterW(wide.data(), &h, nullptr))
            return false;
        handle = reinterpret_cast<PrinterHandle>(h);
        return true;
    }

    bool startDocPrinter(PrinterHandle handle, const DocumentInfo& doc) override
    {
        std::wstring docName, outputFile, dataType;
        try {
            docName = win32::toWide(doc.docName);
            if (doc.outputFile)
                outputFile = win32::toWide(*doc.outputFile);
            dataType = win32::toWide(doc.dataType);
        } catch (const EncodingError&) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        DOC_INFO_1W info{};
        info.pDocName = docName.data();
        info.pOutputFile = doc.outputFile ? outputFile.data() : nullptr;
        info.pDatatype = dataType.data();
        return StartDocPrinterW(toHandle(handle), 1, reinterpret_cast<LPBYTE>(&info)) != 0;
    }

    bool startPagePrinter(PrinterHandle handle) override
    {
        return ::StartPagePrinter(toHandle(handle)) != FALSE;
    }

    bool writePrinter(PrinterHandle handle, const void* data, std::uint32_t size,
                      std::uint32_t& written) override
    {
        DWORD count = 0;
        const BOOL ok = ::WritePrinter(toHandle(handle), const_cast<void*>(data), size, &count);
        written = count;
        return ok != FALSE;
    }

    bool endPagePrinter(PrinterHandle handle) override
    {
        return ::EndPagePrinter(toHandle(handle)) != FALSE;
    }

    bool endDocPrinter(PrinterHandle handle) override
    {
        return ::EndDocPrinter(toHandle(handle)) != FALSE;
    }

    bool closePrinter(PrinterHandle handle) override
    {
        return ::ClosePrinter(toHandle(handle)) != FALSE;
    }

    std::vector<std::string> printerNames() override
    {
        std::vector<std::string> names;
        RecordBuffer records;
        const DWORD count =
            enumPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, 4, records);
        const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(records.get());
        for (DWORD i = 0; i < count; ++i) {
            if (info[i].pPrinterName)
                names.push_back(win32::fromWide(info[i].pPrinterName));
        }
        return names;
    }

    std::optional<std::string> defaultPrinter() override
    {
        RecordBuffer records;
        if (enumPrinters(PRINTER_ENUM_DEFAULT, 5, records) > 0) {
            const auto* info = reinterpret_cast<const PRINTER_INFO_5W*>(records.get());
            if (info->pPrinterName)
                return win32::fromWide(info->pPrinterName);
        }
        DWORD size = 0;
        if (!GetDefaultPrinterW(nullptr, &size) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return std::nullopt;
        if (size == 0)
            return std::nullopt;
        std::wstring name(size, L'\0');
        if (!GetDefaultPrinterW(name.data(), &size))
            return std::nullopt;
        name.resize(name.find(L'\0') == std::wstring::npos ? name.size() : name.find(L'\0'));
        // The name may carry the driver and the port behind commas.
        const auto comma = name.find(L',');
        if (comma != std::wstring::npos)
            name.resize(comma);
        return win32::fromWide(name);
    }
};

} // namespace

Spooler& systemSpooler()
{
    static Win32Spooler spooler;
    return spooler;
}

} // namespace lintra::platform
