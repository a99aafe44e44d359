#include "platform/text.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

#include "platform/oserror.h"

namespace lintra::platform {

namespace {

int lengthOf(std::size_t size)
{
    if (size > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("text too long to compare");
    return static_cast<int>(size);
}

// UTF-16 for comparing: ill-formed bytes become U+FFFD, as ICU does on Linux,
// so a name that is not UTF-8 simply matches nothing.
std::wstring comparable(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int inLength = lengthOf(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, nullptr, 0);
    if (length <= 0)
        raiseOSError(static_cast<int>(GetLastError()));
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, wide.data(), length) != length)
        raiseOSError(static_cast<int>(GetLastError()));
    return wide;
}

}  // namespace

int compareTextNoCase(std::string_view a, std::string_view b)
{
    const std::wstring wa = comparable(a);
    const std::wstring wb = comparable(b);
    const int result =
        CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE, wa.c_str(), lengthOf(wa.size()),
                        wb.c_str(), lengthOf(wb.size()), nullptr, nullptr, 0);
    if (result == 0)
        raiseOSError(static_cast<int>(GetLastError()));
    return result - CSTR_EQUAL;
}

std::string ansiToUtf8(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    const int inLength = lengthOf(bytes.size());
    const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), inLength, nullptr, 0);
    if (length <= 0)
        raiseOSError(static_cast<int>(GetLastError()));
    std::u16string wide(static_cast<std::size_t>(length), u'\0');
    if (MultiByteToWideChar(CP_ACP, 0, bytes.data(), inLength, reinterpret_cast<wchar_t*>(wide.data()),
                            length) != length)
        raiseOSError(static_cast<int>(GetLastError()));
    return utf16ToUtf8(wide);
}

std::string lowerCaseText(std::string_view utf8)
{
    std::wstring wide = comparable(utf8);
    if (wide.empty())
        return {};
    const int length = lengthOf(wide.size());
    std::wstring lower(wide.size() * 2 + 2, L'\0');
    const int done = LCMapStringEx(LOCALE_NAME_USER_DEFAULT, LCMAP_LOWERCASE, wide.c_str(), length,
                                   lower.data(), lengthOf(lower.size()), nullptr, nullptr, 0);
    if (done <= 0)
        raiseOSError(static_cast<int>(GetLastError()));
    lower.resize(static_cast<std::size_t>(done));
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(lower.data()), lower.size()));
}

}  // namespace lintra::platform
