#include "platform/text.h"

#include <windows.h>

#include <climits>

#include "platform/oserror.h"
#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

int lengthOf(const std::wstring& s)
{
    if (s.size() > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("text too long to compare");
    return static_cast<int>(s.size());
}

} // namespace

int compareTextNoCase(std::string_view a, std::string_view b)
{
    const std::wstring wa = win32::toWide(a);
    const std::wstring wb = win32::toWide(b);
    const int result = CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE, wa.c_str(),
                                       lengthOf(wa), wb.c_str(), lengthOf(wb), nullptr, nullptr, 0);
    if (result == 0)
        raiseLastOSError();
    return result - CSTR_EQUAL;
}

} // namespace lintra::platform
