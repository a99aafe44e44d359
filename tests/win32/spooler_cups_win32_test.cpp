// Wine's spooler in front of the private CUPS scheduler of the "cups" fixture:
// its queues are the printers, its default queue the default printer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/oserror.h"
#include "platform/spooler.h"

namespace lintra::platform {
namespace {

using ::testing::Contains;

TEST(Win32SpoolerCups, ListsTheQueuesAndTheDefault)
{
    const std::vector<std::string> printers = systemSpooler().printerNames();
    EXPECT_THAT(printers, Contains("lintra-raw"));
    EXPECT_THAT(printers, Contains("Kancelář"));

    const std::optional<std::string> printer = systemSpooler().defaultPrinter();
    ASSERT_TRUE(printer.has_value());
    EXPECT_EQ(*printer, "lintra-raw");
}

TEST(Win32SpoolerCups, CzechQueueNameOpensAndItsAsciiLookalikeDoesNot)
{
    PrinterHandle handle = 0;
    ASSERT_TRUE(systemSpooler().openPrinter("Kancelář", handle)) << lastError();
    EXPECT_TRUE(systemSpooler().closePrinter(handle));

    setLastError(0);
    EXPECT_FALSE(systemSpooler().openPrinter("Kancelar", handle));
    EXPECT_EQ(lastError(), 1801);
}

} // namespace
} // namespace lintra::platform
