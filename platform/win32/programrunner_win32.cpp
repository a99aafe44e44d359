// The administrator check and running a program on Windows: shell32's
// isAdministrator; CreateProcessW without a console window and without
// inherited handles, then a wait on the process in 10 ms steps while the
// caller's step runs.
#include "platform/process.h"

#include "platform/oserror.h"
#include "platform/text.h"
#include "platform/win32/uniquehandle.h"
#include "platform/win32/wide.h"

#include <vector>

#include <windows.h>
#include <shlobj.h>

namespace lintra::platform {

namespace {

class Win32ProgramRunner final : public ProgramRunner {
public:
    bool isAdministrator() override { return ::IsUserAnAdmin() != FALSE; }

    std::optional<ProgramReport> runAndWait(const std::string& commandLine,
                                            const std::function<void()>& whileWaiting) override
    {
        // CreateProcessW may write into the command line: a copy of our own.
        std::wstring wide = win32::toWide(commandLine);
        std::vector<wchar_t> line(wide.begin(), wide.end());
        line.push_back(L'\0');
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // No handle of ours goes to the program: it shows its own windows and
        // needs none, and one it held (a listening socket) would outlive our
        // use of it for as long as the program runs.
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                            &si, &pi))
            raiseOSError(static_cast<int>(GetLastError()));
        const win32::UniqueHandle process(pi.hProcess);
        const win32::UniqueHandle thread(pi.hThread);
        while (WaitForSingleObject(process.get(), 10) == WAIT_TIMEOUT) {
            if (whileWaiting)
                whileWaiting();
        }
        // The program showed its own messages; its exit code is not read.
        return std::nullopt;
    }
};

}  // namespace

ProgramRunner& systemProgramRunner()
{
    static Win32ProgramRunner runner;
    return runner;
}

}  // namespace lintra::platform
