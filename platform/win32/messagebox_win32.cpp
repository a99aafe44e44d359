#include "platform/messagebox.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

class Win32MessageBoxes final : public MessageBoxes {
public:
    void show(MessageKind kind, const std::string& caption, const std::string& text) override
    {
        const UINT icon = kind == MessageKind::Information ? MB_ICONINFORMATION : MB_ICONERROR;
        ::MessageBoxW(nullptr, win32::toWide(text).c_str(), win32::toWide(caption).c_str(), MB_OK | icon);
    }
};

} // namespace

MessageBoxes& systemMessageBoxes()
{
    static Win32MessageBoxes boxes;
    return boxes;
}

} // namespace lintra::platform
