// Wine's spooler in front of the private CUPS scheduler of the "cups" fixture:
// its queues are the printers, its default queue the default printer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>
#include <string>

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
    auto started = systemSpooler().startRawDocument("Kancelář", "lintra czech queue");
    ASSERT_TRUE(started) << started.error().code << " " << started.error().text;
    const std::string text = "Kancelář\n";
    EXPECT_TRUE(started.value()->write(std::as_bytes(std::span(text.data(), text.size()))));
    EXPECT_TRUE(started.value()->finish());

    const auto lookalike = systemSpooler().startRawDocument("Kancelar", "lintra lookalike");
    ASSERT_FALSE(lookalike);
    EXPECT_EQ(lookalike.error().code, 1801);
    // The printer may be added yet: a job for it waits.
    EXPECT_TRUE(lookalike.error().passing);
}

}  // namespace
}  // namespace lintra::platform
