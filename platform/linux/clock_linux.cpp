#include "platform/clock.h"

#include <locale.h>
#include <sys/time.h>
#include <time.h>

#include <memory>

namespace lintra::platform {

namespace {

struct LocaleDeleter {
    void operator()(locale_t l) const noexcept { freelocale(l); }
};
using LocalePtr = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter>;

// The user's LC_TIME, without touching the process-wide locale. Loaded once:
// loading and releasing a locale maps and unmaps its data, and every job's
// log line needs it twice.
LocalePtr loadUserTimeLocale()
{
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    // A locale the system cannot load falls back to "C", so strftime_l still gets a usable one.
    if (l == static_cast<locale_t>(nullptr))
        l = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    return LocalePtr(l);
}

locale_t userTimeLocale()
{
    static const LocalePtr locale = loadUserTimeLocale();
    return locale.get();
}

std::string formatIn(const char* format, const LocalDateTime& t)
{
    struct tm tmv {};
    // struct tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    tmv.tm_year = t.year - 1900;
    tmv.tm_mon = t.month - 1;
    tmv.tm_mday = t.day;
    tmv.tm_hour = t.hour;
    tmv.tm_min = t.minute;
    tmv.tm_sec = t.second;
    // Negative lets mktime work out whether daylight saving time applies.
    tmv.tm_isdst = -1;
    time_t tt = mktime(&tmv);  // fills weekday and day of year
    (void)tt;
    char buf[128];
    // The result is 0 when the text does not fit, which gives an empty string.
    const std::size_t n = strftime_l(buf, sizeof buf, format, &tmv, userTimeLocale());
    return std::string(buf, n);
}

class PosixClock final : public Clock {
public:
    LocalDateTime now() override
    {
        struct timeval tv {};
        gettimeofday(&tv, nullptr);
        // The local time's fields change with the second only: one
        // conversion per second and thread.
        thread_local time_t lastSecond = -1;
        thread_local struct tm lastTm {};
        if (tv.tv_sec != lastSecond) {
            localtime_r(&tv.tv_sec, &lastTm);
            lastSecond = tv.tv_sec;
        }
        return LocalDateTime{lastTm.tm_year + 1900,
                             lastTm.tm_mon + 1,
                             lastTm.tm_mday,
                             lastTm.tm_hour,
                             lastTm.tm_min,
                             lastTm.tm_sec,
                             static_cast<int>(tv.tv_usec / 1000)};
    }
    std::string shortDateText(const LocalDateTime& t) override
    {
        thread_local TextOfLastKey last;
        return last.get(TextOfLastKey::dateKey(t), [&] { return formatIn("%x", t); });
    }
    std::string longTimeText(const LocalDateTime& t) override
    {
        thread_local TextOfLastKey last;
        return last.get(TextOfLastKey::secondKey(t), [&] { return formatIn("%X", t); });
    }
};

}  // namespace

Clock& systemClock()
{
    static PosixClock clock;
    return clock;
}

}  // namespace lintra::platform
