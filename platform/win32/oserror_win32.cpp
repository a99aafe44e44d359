/*
 * Turns system error codes into message text and wraps the calling thread's last error as a
 * SystemError.
 */
#include "platform/oserror.h"

#include <windows.h>

#include <memory>

#include "platform/win32/systemerror.h"
#include "platform/win32/wide.h"

namespace lintra::platform {

std::string systemErrorText(int code)
{
    // Looking the text up must not change the error the caller is reporting.
    const DWORD saved = GetLastError();
    struct LocalFreer {
        void operator()(wchar_t* p) const noexcept { LocalFree(p); }
    };
    wchar_t* raw = nullptr;
    // The system allocates the buffer and stores its address in raw, hence the cast and the
    // LocalFree. Inserts such as %1 stay as they are, because no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreer> text(raw);
    std::string result;
    // A code without a message gives an empty string, as does text that cannot be converted.
    if (length != 0 && text) {
        try {
            result = win32::fromWide(std::wstring_view(text.get(), length));
        } catch (const EncodingError&) {
            result.clear();
        }
    }
    SetLastError(saved);
    return result;
}

}  // namespace lintra::platform

namespace lintra::platform::win32 {

SystemError lastSystemError() { return systemError(static_cast<int>(GetLastError())); }

}  // namespace lintra::platform::win32
