#include "platform/messagebox.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

// Writes the text to standard output or error, for a program that has no
// desktop to show a box on (started from a console, or headless).
void writeLine(DWORD which, const std::string& text)
{
    const HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return;
    const std::string line = text + "\r\n";
    DWORD written = 0;
    ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

class Win32MessageBoxes final : public MessageBoxes {
public:
    void show(MessageKind kind, const std::string& caption, const std::string& text) override
    {
        const bool info = kind == MessageKind::Information;
        const int answer =
            ::MessageBoxW(nullptr, win32::toWide(text).c_str(), win32::toWide(caption).c_str(),
                          static_cast<UINT>(MB_OK | (info ? MB_ICONINFORMATION : MB_ICONERROR)));
        if (answer <= 0)
            writeLine(info ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, text);
    }
};

}  // namespace

MessageBoxes& systemMessageBoxes()
{
    static Win32MessageBoxes boxes;
    return boxes;
}

}  // namespace lintra::platform
