// Inside the Win32 layer: the print spooler over a table of the winspool
// calls of one document, so that their order can be followed call by call.
// The system spooler uses the system's calls; a test may give recording ones.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <memory>

#include "platform/spooler.h"

namespace lintra::platform::win32 {

struct WinspoolCalls {
    decltype(&::OpenPrinterW) openPrinter = ::OpenPrinterW;
    decltype(&::StartDocPrinterW) startDocPrinter = ::StartDocPrinterW;
    decltype(&::StartPagePrinter) startPagePrinter = ::StartPagePrinter;
    decltype(&::WritePrinter) writePrinter = ::WritePrinter;
    decltype(&::EndPagePrinter) endPagePrinter = ::EndPagePrinter;
    decltype(&::EndDocPrinter) endDocPrinter = ::EndDocPrinter;
    decltype(&::ClosePrinter) closePrinter = ::ClosePrinter;
};

// A spooler whose documents go through the given calls; its printer list,
// default printer and driver names are the system's.
std::unique_ptr<Spooler> makeSpooler(const WinspoolCalls& calls);

}  // namespace lintra::platform::win32
