#include "platform/eventlog.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

class Win32EventLog final : public EventLog {
public:
    void reportError(const std::string& source, const std::string& message) override
    {
        const HANDLE h = ::RegisterEventSourceW(nullptr, win32::toWide(source).c_str());
        if (h == nullptr)
            return;
        const std::wstring text = win32::toWide(message);
        // Points into text, which therefore has to stay alive until the report call returns.
        LPCWSTR strings[] = {text.c_str()};
        ::ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
        ::DeregisterEventSource(h);
    }
};

}  // namespace

EventLog& systemEventLog()
{
    static Win32EventLog log;
    return log;
}

}  // namespace lintra::platform
