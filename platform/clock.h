// Local date and time, and its text in the regional formats.
#pragma once

#include <cstdint>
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

// The last text made for one key (a date, or a time to the second), kept so
// that a run of log lines in the same second formats its time once: the
// system's formatting asks for the time zone and the regional settings
// every time. One per thread and text kind.
class TextOfLastKey {
public:
    template <typename Make>
    const std::string& get(std::int64_t key, Make make)
    {
        if (!valid_ || key != key_) {
            text_ = make();
            key_ = key;
            valid_ = true;
        }
        return text_;
    }

    static std::int64_t dateKey(const LocalDateTime& t)
    {
        return (static_cast<std::int64_t>(t.year) * 100 + t.month) * 100 + t.day;
    }
    static std::int64_t secondKey(const LocalDateTime& t)
    {
        return ((dateKey(t) * 100 + t.hour) * 100 + t.minute) * 100 + t.second;
    }

private:
    std::int64_t key_ = 0;
    bool valid_ = false;
    std::string text_;
};

}  // namespace lintra::platform
