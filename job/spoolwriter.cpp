#include "job/spoolwriter.h"

#include <algorithm>
#include <memory>

namespace lintra::job {

namespace {

// Closes the printer when the call ends, on every path.
class OpenPrinterGuard {
public:
    OpenPrinterGuard(platform::Spooler& s, platform::PrinterHandle h) : s_(s), h_(h) {}
    ~OpenPrinterGuard() { s_.closePrinter(h_); }
    OpenPrinterGuard(const OpenPrinterGuard&) = delete;
    OpenPrinterGuard& operator=(const OpenPrinterGuard&) = delete;

private:
    platform::Spooler& s_;
    platform::PrinterHandle h_;
};

// Ends a started document when the call ends, on every path.
class StartedDocGuard {
public:
    StartedDocGuard(platform::Spooler& s, platform::PrinterHandle h) : s_(s), h_(h) {}
    ~StartedDocGuard()
    {
        if (open_)
            s_.endDocPrinter(h_);
    }
    StartedDocGuard(const StartedDocGuard&) = delete;
    StartedDocGuard& operator=(const StartedDocGuard&) = delete;
    // Ends the document now; true when the spooler took it.
    bool end()
    {
        open_ = false;
        return s_.endDocPrinter(h_);
    }

private:
    platform::Spooler& s_;
    platform::PrinterHandle h_;
    bool open_ = true;
};

} // namespace

bool sendRawDocument(const std::string& printerName, ByteStream& stream, const std::string& docName,
                  platform::Spooler& spooler)
{
    platform::PrinterHandle handle = 0;
    if (!spooler.openPrinter(printerName, handle))
        return false;
    const OpenPrinterGuard printer(spooler, handle);

    const platform::DocumentInfo doc{docName, std::nullopt, "RAW"};
    if (!spooler.startDocPrinter(handle, doc))
        return false;
    StartedDocGuard document(spooler, handle);

    if (!spooler.startPagePrinter(handle))
        return false;

    // An error from here on (no memory for the buffer, a failing stream) ends
    // the document and closes the printer through the guards; the page is
    // left to the spooler.
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(kSpoolPieceSize);
    stream.seek(0);
    bool allTaken = true;
    while (stream.position() < stream.size()) {
        const auto left = static_cast<std::uint64_t>(stream.size() - stream.position());
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kSpoolPieceSize, left));
        const std::size_t got = stream.read({buffer.get(), want});
        std::uint32_t written = 0;
        if (!spooler.writePrinter(handle, buffer.get(), static_cast<std::uint32_t>(got), written)) {
            // The printer got only part of the job: that is no success.
            allTaken = false;
            break;
        }
    }
    spooler.endPagePrinter(handle);
    // A document the spooler did not take at its end (the scheduler went
    // away before it had the job) was not printed either.
    const bool ended = document.end();
    return allTaken && ended;
}

} // namespace lintra::job
