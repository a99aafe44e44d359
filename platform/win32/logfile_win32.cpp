#include "platform/logfile.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

#include "platform/oserror.h"
#include "platform/win32/uniquehandle.h"
#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

std::string fullPath(const std::wstring& path)
{
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(buf)), buf, nullptr);
    return n > 0 && n < std::size(buf) ? win32::fromWide(std::wstring_view(buf, n)) : win32::fromWide(path);
}

std::string reasonText(DWORD code)
{
    std::string text = systemErrorText(static_cast<int>(code));
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.pop_back();
    return text;
}

class Win32LogFiles final : public LogFiles {
public:
    void append(const std::string& path, std::string_view bytes) override
    {
        const std::wstring wpath = win32::toWide(path);
        const bool exists = ::GetFileAttributesW(wpath.c_str()) != INVALID_FILE_ATTRIBUTES;
        const win32::UniqueHandle file(::CreateFileW(wpath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            const DWORD code = ::GetLastError();
            throw std::runtime_error(std::string(exists ? "Cannot open file \"" : "Cannot create file \"") +
                                     fullPath(wpath) + "\". " + reasonText(code));
        }
        LARGE_INTEGER end{};
        if (!::SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END))
            throw std::runtime_error(osErrorMessage(static_cast<int>(::GetLastError())));
        while (!bytes.empty()) {
            DWORD written = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
            if (!::WriteFile(file.get(), bytes.data(), want, &written, nullptr) || written == 0) {
                const DWORD code = ::GetLastError();
                // Take back a part line, so the file holds whole lines only.
                if (::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN))
                    ::SetEndOfFile(file.get());
                throw std::runtime_error(osErrorMessage(static_cast<int>(code)));
            }
            bytes.remove_prefix(written);
        }
    }
};

}  // namespace

LogFiles& systemLogFiles()
{
    static Win32LogFiles files;
    return files;
}

}  // namespace lintra::platform
