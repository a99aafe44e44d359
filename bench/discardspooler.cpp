/*
 * Answers every print call with success and keeps nothing but two counters, so a job runs through
 * open, document, page, write and close without a print system behind it. Writes add to the byte
 * count, the end of a document to the document count, and no call checks its order.
 */
#include "bench/discardspooler.h"

namespace lintra::bench {

bool DiscardSpooler::openPrinter(const std::string&, platform::PrinterHandle& handle)
{
    // One fixed handle serves all callers, since no method here looks at it.
    handle = 1;
    return true;
}

bool DiscardSpooler::startDocPrinter(platform::PrinterHandle, const platform::DocumentInfo&)
{
    return true;
}

bool DiscardSpooler::startPagePrinter(platform::PrinterHandle)
{
    return true;
}

bool DiscardSpooler::writePrinter(platform::PrinterHandle, const void*, std::uint32_t size,
                                  std::uint32_t& written)
{
    // Relaxed: the count is read only after every worker has ended.
    bytes_.fetch_add(size, std::memory_order_relaxed);
    // Reports the full size, so the caller finds nothing left to write again.
    written = size;
    return true;
}

bool DiscardSpooler::endPagePrinter(platform::PrinterHandle)
{
    return true;
}

bool DiscardSpooler::endDocPrinter(platform::PrinterHandle)
{
    documents_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool DiscardSpooler::closePrinter(platform::PrinterHandle)
{
    return true;
}

std::vector<std::string> DiscardSpooler::printerNames()
{
    return {"bench"};
}

std::optional<std::string> DiscardSpooler::defaultPrinter()
{
    return "bench";
}

} // namespace lintra::bench
