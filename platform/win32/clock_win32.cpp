#include "platform/clock.h"

#include <windows.h>

#include <vector>

#include "platform/oserror.h"
#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

WORD word(int value) { return static_cast<WORD>(value); }

// 0 = Sunday, as SYSTEMTIME counts (Sakamoto's method).
WORD dayOfWeek(int year, int month, int day)
{
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // Keeps the table index below in range; the bad month itself still reaches the SYSTEMTIME.
    if (month < 1 || month > 12)
        return 0;
    // January and February count as part of the year before, which puts the leap day at the end of
    // the counted year.
    if (month < 3)
        --year;
    // For 1 March 2024: 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
    const int dow = (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7;
    // The remainder takes the sign of the sum, so a negative year could give a negative day.
    return word(dow < 0 ? dow + 7 : dow);
}

SYSTEMTIME toSystemTime(const LocalDateTime& t)
{
    SYSTEMTIME st{};
    st.wYear = word(t.year);
    st.wMonth = word(t.month);
    st.wDay = word(t.day);
    st.wDayOfWeek = dayOfWeek(t.year, t.month, t.day);
    st.wHour = word(t.hour);
    st.wMinute = word(t.minute);
    st.wSecond = word(t.second);
    st.wMilliseconds = word(t.millisecond);
    return st;
}

// Runs a Get*FormatEx call twice: once for the length, once for the text.
template <typename Format>
std::string formatted(Format format)
{
    const int length = format(nullptr, 0);
    if (length <= 0)
        raiseOSError(static_cast<int>(GetLastError()));
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length));
    const int written = format(buffer.data(), length);
    if (written <= 0)
        raiseOSError(static_cast<int>(GetLastError()));
    // The count includes the terminating null.
    return win32::fromWide(std::wstring_view(buffer.data(), static_cast<std::size_t>(written - 1)));
}

class Win32Clock final : public Clock {
public:
    LocalDateTime now() override
    {
        SYSTEMTIME st{};
        GetLocalTime(&st);
        return LocalDateTime{st.wYear,   st.wMonth,  st.wDay,         st.wHour,
                             st.wMinute, st.wSecond, st.wMilliseconds};
    }

    // Each text is made once per date or second and thread.
    std::string shortDateText(const LocalDateTime& t) override
    {
        thread_local TextOfLastKey last;
        return last.get(TextOfLastKey::dateKey(t), [&] {
            const SYSTEMTIME st = toSystemTime(t);
            return formatted([&](wchar_t* out, int size) {
                return GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, out, size,
                                       nullptr);
            });
        });
    }

    std::string longTimeText(const LocalDateTime& t) override
    {
        thread_local TextOfLastKey last;
        return last.get(TextOfLastKey::secondKey(t), [&] {
            const SYSTEMTIME st = toSystemTime(t);
            return formatted([&](wchar_t* out, int size) {
                return GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &st, nullptr, out, size);
            });
        });
    }
};

}  // namespace

Clock& systemClock()
{
    static Win32Clock clock;
    return clock;
}

}  // namespace lintra::platform
