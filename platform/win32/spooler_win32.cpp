#include "platform/win32/spooler_win32.h"

#include <memory>
#include <utility>
#include <vector>

#include "platform/oserror.h"
#include "platform/win32/systemerror.h"
#include "platform/win32/wide.h"

namespace lintra::platform::win32 {

namespace {

// The spooler's error for the last failed call. Its cause may pass when the
// spooler service is stopped or does not answer, the printer is not (yet)
// there or was deleted, or its queue is full or busy: the job waits then.
SystemError spoolerError()
{
    SystemError error = lastSystemError();
    switch (error.code) {
    case ERROR_INVALID_PRINTER_NAME:
    case ERROR_PRINTER_DELETED:
    case ERROR_PRINTER_NOT_FOUND:
    case RPC_S_SERVER_UNAVAILABLE:
    case RPC_S_SERVER_TOO_BUSY:
    case RPC_S_CALL_FAILED:
    case ERROR_SERVICE_NOT_ACTIVE:
    case ERROR_PRINTQ_FULL:
    case ERROR_NOT_READY:
    case ERROR_BUSY:
        error.passing = true;
        break;
    default:
        break;
    }
    return error;
}

// An open printer, closed through its table's ClosePrinter when the owner
// goes (or at close()).
class PrinterHandle {
public:
    PrinterHandle(decltype(&::ClosePrinter) closePrinter, HANDLE handle) noexcept
        : closePrinter_(closePrinter), handle_(handle)
    {}
    PrinterHandle(const PrinterHandle&) = delete;
    PrinterHandle& operator=(const PrinterHandle&) = delete;
    ~PrinterHandle() { close(); }

    HANDLE get() const noexcept { return handle_; }
    void reset(HANDLE handle) noexcept
    {
        close();
        handle_ = handle;
    }
    void close() noexcept
    {
        if (handle_ != nullptr)
            closePrinter_(std::exchange(handle_, nullptr));
    }

private:
    decltype(&::ClosePrinter) closePrinter_;
    HANDLE handle_;
};

// One document with its one page. start opens the printer and starts both;
// finish ends the page, then the document, then closes the printer. Given up
// unfinished (a failed start, an error while it was written), a started
// document is ended without its page and the printer is closed.
class Win32RawDocument final : public RawDocument {
public:
    explicit Win32RawDocument(const WinspoolCalls& calls)
        : calls_(calls), printer_(calls.closePrinter, nullptr)
    {}
    Win32RawDocument(const Win32RawDocument&) = delete;
    Win32RawDocument& operator=(const Win32RawDocument&) = delete;
    ~Win32RawDocument() override
    {
        if (documentStarted_ && !finished_)
            calls_.endDocPrinter(printer_.get());
    }

    // OpenPrinterW, StartDocPrinterW (level 1: the name, no output file,
    // "RAW"), StartPagePrinter; the first failure ends the start.
    Result<void> start(std::wstring printerName, std::wstring documentName)
    {
        HANDLE handle = nullptr;
        if (!calls_.openPrinter(printerName.data(), &handle, nullptr))
            return spoolerError();
        printer_.reset(handle);
        std::wstring dataType = L"RAW";
        DOC_INFO_1W info{};
        info.pDocName = documentName.data();
        info.pOutputFile = nullptr;
        info.pDatatype = dataType.data();
        if (calls_.startDocPrinter(handle, 1, reinterpret_cast<LPBYTE>(&info)) == 0)
            return spoolerError();
        documentStarted_ = true;
        if (!calls_.startPagePrinter(handle))
            return spoolerError();
        return {};
    }

    Result<void> write(std::span<const std::byte> bytes) override
    {
        // The spooler may take less than it is given and say so in the count
        // it reports: the rest is handed again until all is taken. A call
        // that succeeds with no count (0) or a count beyond what was left
        // has taken the piece.
        while (!bytes.empty()) {
            DWORD written = 0;
            if (!calls_.writePrinter(printer_.get(), const_cast<std::byte*>(bytes.data()),
                                     static_cast<DWORD>(bytes.size()), &written)) {
                refused_ = true;
                return spoolerError();
            }
            if (written == 0 || written >= bytes.size())
                break;
            bytes = bytes.subspan(written);
        }
        return {};
    }

    Result<void> finish() override
    {
        if (finished_)
            return systemError(ERROR_INVALID_HANDLE);
        finished_ = true;
        calls_.endPagePrinter(printer_.get());
        const bool ended = calls_.endDocPrinter(printer_.get()) != 0;
        const SystemError endError = ended ? SystemError{} : spoolerError();
        printer_.close();
        if (refused_)
            return systemError(ERROR_PRINT_CANCELLED);
        if (!ended)
            return endError;
        return {};
    }

private:
    const WinspoolCalls calls_;
    PrinterHandle printer_;
    bool documentStarted_ = false;
    bool finished_ = false;
    bool refused_ = false;
};

// An enumeration buffer: records followed by the texts they point to.
using RecordBuffer = std::unique_ptr<BYTE[]>;

// EnumPrintersW with its size probe. The probe normally fails with
// ERROR_INSUFFICIENT_BUFFER; the list may grow between probe and fetch, so
// the fetch is retried a few times. Returns the record count (0 on failure).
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
    explicit Win32Spooler(const WinspoolCalls& calls) : calls_(calls) {}

    Result<std::unique_ptr<RawDocument>> startRawDocument(const std::string& printer,
                                                          const std::string& docName) override
    {
        std::wstring printerName;
        std::wstring documentName;
        try {
            printerName = toWide(printer);
            documentName = toWide(docName);
        } catch (const EncodingError&) {
            return systemError(ERROR_INVALID_PRINTER_NAME);
        }
        auto document = std::make_unique<Win32RawDocument>(calls_);
        if (auto started = document->start(std::move(printerName), std::move(documentName)); !started)
            return started.error();
        return std::unique_ptr<RawDocument>(std::move(document));
    }

    std::vector<std::string> printerNames() override
    {
        std::vector<std::string> names;
        RecordBuffer records;
        const DWORD count = enumPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, 4, records);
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

    std::optional<std::string> printerMakeAndModel(const std::string& name) override
    {
        std::wstring wide;
        try {
            wide = win32::toWide(name);
        } catch (const EncodingError&) {
            return std::nullopt;
        }
        HANDLE handle = nullptr;
        if (wide.empty() || !calls_.openPrinter(wide.data(), &handle, nullptr))
            return std::nullopt;
        const PrinterHandle printer(calls_.closePrinter, handle);
        std::optional<std::string> driver;
        DWORD size = 0;
        GetPrinterW(handle, 2, nullptr, 0, &size);
        if (size > 0) {
            std::vector<BYTE> record(size);
            if (GetPrinterW(handle, 2, record.data(), size, &size)) {
                const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(record.data());
                if (info->pDriverName != nullptr && *info->pDriverName != L'\0')
                    driver = win32::fromWide(info->pDriverName);
            }
        }
        return driver;
    }

private:
    WinspoolCalls calls_;
};

}  // namespace

std::unique_ptr<Spooler> makeSpooler(const WinspoolCalls& calls)
{
    return std::make_unique<Win32Spooler>(calls);
}

}  // namespace lintra::platform::win32

namespace lintra::platform {

Spooler& systemSpooler()
{
    static win32::Win32Spooler spooler{win32::WinspoolCalls{}};
    return spooler;
}

}  // namespace lintra::platform
