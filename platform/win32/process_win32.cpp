// The running program on Windows.
#include "platform/process.h"

#include "platform/oserror.h"
#include "platform/win32/wide.h"

#include <vector>

#include <windows.h>

namespace lintra::platform {

namespace {

class Win32Process final : public Process {
public:
    std::string programFilePath() override
    {
        std::vector<wchar_t> buf(MAX_PATH);
        for (;;) {
            const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
            if (n == 0)
                raiseOSError(static_cast<int>(GetLastError()));
            // A path that is cut short returns the buffer size itself: with 260 slots, n = 260
            // means another try with 520, while 259 is a whole path.
            if (n < buf.size())
                return win32::fromWide(std::wstring_view(buf.data(), n));
            buf.resize(buf.size() * 2);  // cut short: try a larger buffer
        }
    }
};

}  // namespace

Process& systemProcess()
{
    static Win32Process process;
    return process;
}

// Does nothing on Windows; callers need no platform check.
void raiseOpenFileLimit() noexcept {}

// Reports the unbounded constant, so no limit is derived from the system here.
std::size_t connectionLimit() noexcept { return kUnboundedConnectionLimit; }

}  // namespace lintra::platform
