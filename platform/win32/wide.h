// UTF-8 <-> UTF-16 at the Win32 boundary (wchar_t is 16 bits wide there).
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

namespace lintra::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::wstring toWide(std::string_view utf8)
{
    const std::u16string u = utf8ToUtf16(utf8);
    return std::wstring(u.begin(), u.end());
}

inline std::string fromWide(std::wstring_view wide)
{
    const std::u16string u(wide.begin(), wide.end());
    return utf16ToUtf8(u);
}

}  // namespace lintra::platform::win32
