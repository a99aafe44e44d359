// Local date and time, and its text in the regional formats.
#pragma once

#include <string>

namespace lintra::platform {

struct LocalDateTime {
    int year = 0, month = 1, day = 1;  // month 1..12, day 1..31
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalDateTime now() = 0;
    // The date in the regional short date format.
    virtual std::string shortDateText(const LocalDateTime& t) = 0;
    // The time of day in the regional long time format.
    virtual std::string longTimeText(const LocalDateTime& t) = 0;
};

Clock& systemClock();

}  // namespace lintra::platform
