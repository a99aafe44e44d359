// The print spooler: one raw document at a time, the printer list and the
// default printer. Texts are UTF-8 here; the Windows layer passes them on as
// UTF-16.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lintra::platform {

// One RAW document of one page on an open printer, as startRawDocument gives
// it: the printer is open, the document and its page are started. Its bytes
// go in, unchanged, with write; finish ends page and document and closes the
// printer. Destroyed unfinished, the document is abandoned (Windows: the
// document is ended without its page; CUPS: its job is cancelled) and the
// printer closed, so no path leaves a handle or a held job behind.
class RawDocument {
public:
    virtual ~RawDocument() = default;
    // Hands the bytes to the spooler; an error when it refused them.
    virtual Result<void> write(std::span<const std::byte> bytes) = 0;
    // Hands the pieces to the spooler in order, as write does one by one: the
    // first refused ends it with its error, and the pieces after it are not
    // handed. The bytes are the caller's again once it returns. Pieces that
    // follow each other in memory may go to the spooler together, straight
    // from where they are.
    virtual Result<void> writePieces(std::span<const std::span<const std::byte>> pieces)
    {
        for (const std::span<const std::byte> piece : pieces)
            if (auto written = write(piece); !written)
                return written;
        return {};
    }
    // Ends the page and the document; an error when the spooler did not take
    // the document whole (a refused write included). Once only.
    virtual Result<void> finish() = 0;
};

// What a document may know of the job it holds: targets that keep jobs as
// files name them by it.
struct JobOrigin {
    std::string clientAddress;
};

class Spooler {
public:
    virtual ~Spooler() = default;

    // Opens the printer and starts a document of data type RAW named
    // docName, with its one page; an error when any of these failed.
    virtual Result<std::unique_ptr<RawDocument>> startRawDocument(const std::string& printer,
                                                                  const std::string& docName) = 0;
    // The same for one job from a client; a spooler that does not name its
    // documents by the job starts a plain one.
    virtual Result<std::unique_ptr<RawDocument>>
    startJobDocument(const std::string& printer, const std::string& docName, const JobOrigin& origin)
    {
        (void)origin;
        return startRawDocument(printer, docName);
    }

    // The names of the printers the system offers, in the spooler's order.
    virtual std::vector<std::string> printerNames() = 0;
    // The system's default printer, or nothing when none is set.
    virtual std::optional<std::string> defaultPrinter() = 0;

    // The printer's make and model as the spooler knows it (CUPS: the
    // queue's printer-make-and-model; Windows: its driver's name), or
    // nothing when it cannot tell.
    virtual std::optional<std::string> printerMakeAndModel(const std::string& name)
    {
        (void)name;
        return std::nullopt;
    }
};

// A spooler in front of another: it starts a job's document its own way
// (every plain document as a job's without an origin) and asks the other
// for everything else.
class SpoolerInFront : public Spooler {
public:
    explicit SpoolerInFront(Spooler& behind) : behind_(behind) {}

    Result<std::unique_ptr<RawDocument>> startRawDocument(const std::string& printer,
                                                          const std::string& docName) final
    {
        return startJobDocument(printer, docName, {});
    }
    Result<std::unique_ptr<RawDocument>> startJobDocument(const std::string& printer,
                                                          const std::string& docName,
                                                          const JobOrigin& origin) override = 0;
    std::vector<std::string> printerNames() override { return behind_.printerNames(); }
    std::optional<std::string> defaultPrinter() override { return behind_.defaultPrinter(); }
    std::optional<std::string> printerMakeAndModel(const std::string& name) override
    {
        return behind_.printerMakeAndModel(name);
    }

protected:
    Spooler& behind() { return behind_; }

private:
    Spooler& behind_;
};

Spooler& systemSpooler();

}  // namespace lintra::platform
