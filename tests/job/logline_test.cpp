/*
 * Pins the exact text of the host's log lines: success and failure lines built around a ready
 * timestamp, and the timestamp itself made from a LocalDateTime.
 */
#include <gtest/gtest.h>

#include "job/logline.h"
#include "tests/fakes/fakeclock.h"

using namespace lintra::job;
using lintra::platform::LocalDateTime;

TEST(LogLine, FormatsAsTheHostShowsThem)
{
    EXPECT_EQ(okLine("5.3.24 14:07:09", "10.0.0.7", 512, "Kancelar"),
              "5.3.24 14:07:09 OK: [10.0.0.7] 512 bytů na Kancelar");
    EXPECT_EQ(failLine("5.3.24 14:07:09", "10.0.0.7", "Kancelar"),
              "5.3.24 14:07:09 Chyba: [10.0.0.7] tisk na Kancelar");
    // 5000000000 does not fit in 32 bits, so a byte count narrowed on its way would print another
    // number.
    EXPECT_EQ(okLine("t", "0:0:0:0:0:0:0:1", 5000000000LL, "Kancelář"),
              "t OK: [0:0:0:0:0:0:0:1] 5000000000 bytů na Kancelář");
}

TEST(LogLine, TimestampIsTheDateAloneAtExactlyMidnight)
{
    lintra::testing::FakeClock clock;
    struct Case {
        LocalDateTime t;
        const char* text;
    };
    // The last field is not printed, yet a 1 there brings the time back.
    const Case cases[] = {
        {{2024, 3, 5, 14, 7, 9, 0}, "5.3.24 14:07:09"},
        {{2024, 3, 5, 0, 0, 0, 0}, "5.3.24"},
        {{2024, 3, 5, 0, 0, 0, 1}, "5.3.24 0:00:00"},
        {{2024, 3, 5, 0, 0, 1, 0}, "5.3.24 0:00:01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dateTimeText(clock, c.t), c.text);
}
