#include "bench/discardspooler.h"

namespace lintra::bench {

bool DiscardSpooler::OpenPrinter(const std::string&, platform::PrinterHandle& handle)
{
    handle = 1;
    return true;
}

bool DiscardSpooler::StartDocPrinter(platform::PrinterHandle, const platform::DocInfo1&)
{
    return true;
}

bool DiscardSpooler::StartPagePrinter(platform::PrinterHandle)
{
    return true;
}

bool DiscardSpooler::WritePrinter(platform::PrinterHandle, const void*, std::uint32_t size,
                                  std::uint32_t& written)
{
    // Relaxed: the count is read only after every worker has ended.
    bytes_.fetch_add(size, std::memory_order_relaxed);
    written = size;
    return true;
}

bool DiscardSpooler::EndPagePrinter(platform::PrinterHandle)
{
    return true;
}

bool DiscardSpooler::EndDocPrinter(platform::PrinterHandle)
{
    documents_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool DiscardSpooler::ClosePrinter(platform::PrinterHandle)
{
    return true;
}

std::vector<std::string> DiscardSpooler::EnumPrinters()
{
    return {"bench"};
}

std::optional<std::string> DiscardSpooler::DefaultPrinter()
{
    return "bench";
}

} // namespace lintra::bench
