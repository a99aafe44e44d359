#include "platform/cmdline.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/wide.h"

namespace lintra::platform {

std::vector<std::string> commandLineArguments(int, char**)
{
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr)
        return args;
    try {
        // Starts at 1 to leave out the program's name.
        for (int i = 1; i < count; ++i)
            args.push_back(win32::fromWide(argv[i]));
    } catch (...) {
        ::LocalFree(argv);
        throw;
    }
    ::LocalFree(argv);
    return args;
}

}  // namespace lintra::platform
