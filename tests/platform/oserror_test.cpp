/*
 * Checks the text osErrorMessage builds: a fixed sentence for code 0, otherwise a head with the
 * code followed by the system's trimmed text.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/oserror.h"

using namespace lintra::platform;

TEST(OSErrorMessage, CodeZeroHasItsOwnText)
{
    EXPECT_EQ(osErrorMessage(0), "A call to an OS function failed");
}

TEST(OSErrorMessage, SystemTextWithoutTrailingBlanksAndFullStops)
{
    for (const int code : {5, 1060, 1073}) {
        const std::string m = osErrorMessage(code);
        const std::string head = "System Error.  Code: " + std::to_string(code) + ".\r\n";
        ASSERT_EQ(m.substr(0, head.size()), head);
        ASSERT_GT(m.size(), head.size()) << "no system text for " << code;
        const char last = m.back();
        EXPECT_NE(last, '.');
        EXPECT_GT(static_cast<unsigned char>(last), 0x20);
        // rfind from position 0 is a prefix test: trimming may shorten the system's text only at
        // its end.
        EXPECT_EQ(systemErrorText(code).rfind(m.substr(head.size()), 0), 0u);
    }
}
