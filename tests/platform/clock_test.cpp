// The system clock's texts, made once per date and second: each new date or
// second still gets its own text, and going back gives the first text again.
#include "platform/clock.h"

#include <gtest/gtest.h>

using lintra::platform::LocalDateTime;
using lintra::platform::systemClock;

TEST(SystemClock, TextsFollowEveryNewDateAndSecond)
{
    lintra::platform::Clock& clock = systemClock();
    const LocalDateTime first{2024, 3, 5, 14, 7, 9, 0};
    const LocalDateTime laterInTheSecond{2024, 3, 5, 14, 7, 9, 999};
    const LocalDateTime nextSecond{2024, 3, 5, 14, 7, 10, 0};
    const LocalDateTime nextDay{2024, 3, 6, 14, 7, 9, 0};

    const std::string date = clock.shortDateText(first);
    const std::string time = clock.longTimeText(first);
    EXPECT_EQ(clock.longTimeText(laterInTheSecond), time);
    const std::string timeAfter = clock.longTimeText(nextSecond);
    EXPECT_NE(timeAfter, time);
    EXPECT_NE(timeAfter.find("10"), std::string::npos) << timeAfter;
    EXPECT_EQ(clock.longTimeText(first), time);
    const std::string dateAfter = clock.shortDateText(nextDay);
    EXPECT_NE(dateAfter, date);
    EXPECT_NE(dateAfter.find('6'), std::string::npos) << dateAfter;
    EXPECT_EQ(clock.shortDateText(first), date);
    // The same time of day on another date is the same text.
    EXPECT_EQ(clock.longTimeText(nextDay), time);
}
