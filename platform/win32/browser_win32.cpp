// Opening an address with the shell's "open" verb: the user's default
// browser.
#include <windows.h>

#include <shellapi.h>

#include "platform/browser.h"
#include "platform/oserror.h"
#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

class ShellBrowser final : public Browser {
public:
    Result<void> openUrl(const std::string& url) override
    {
        const std::wstring wide = win32::toWide(url);
        // Above 32 is success; the values up to 32 are the old error codes,
        // GetLastError() has the real one.
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result > 32)
            return {};
        const int code = static_cast<int>(GetLastError());
        return SystemError{code, systemErrorText(code)};
    }
};

}  // namespace

Browser& systemBrowser()
{
    static ShellBrowser browser;
    return browser;
}

}  // namespace lintra::platform
