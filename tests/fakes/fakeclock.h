// A clock that always reads the time it was given, with d.M.yy and H:mm:ss.
#pragma once

#include <string>

#include "platform/clock.h"

namespace lintra::testing {

class FakeClock final : public platform::Clock {
public:
    platform::LocalDateTime time{2024, 3, 5, 14, 7, 9, 0};

    platform::LocalDateTime now() override { return time; }
    std::string shortDateText(const platform::LocalDateTime& t) override
    {
        return std::to_string(t.day) + '.' + std::to_string(t.month) + '.' + two(t.year % 100);
    }
    std::string longTimeText(const platform::LocalDateTime& t) override
    {
        return std::to_string(t.hour) + ':' + two(t.minute) + ':' + two(t.second);
    }

private:
    static std::string two(int v)
    {
        std::string text(v < 10 ? 1 : 0, '0');
        return text += std::to_string(v);
    }
};

}  // namespace lintra::testing
