#include "platform/servicehost.h"

#include <windows.h>

#undef StartServiceCtrlDispatcher
#undef RegisterServiceCtrlHandler

#include <mutex>

#include "platform/oserror.h"
#include "platform/win32/systemerror.h"
#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

// The dispatcher calls plain functions; the one service of the process keeps
// its entries here.
ServiceMainFn gMain;
ControlHandlerFn gHandler;
std::mutex gHandlerMutex;

void WINAPI serviceMain(DWORD argc, LPWSTR* argv)
{
    std::vector<std::string> args;
    for (DWORD i = 0; i < argc; ++i)
        args.push_back(win32::fromWide(argv[i]));
    gMain(args);
}

void WINAPI controlHandler(DWORD control)
{
    // Calls a copy after the lock is released, so a slow handler does not hold up a registration,
    // and one that registers a new handler does not block on the mutex.
    ControlHandlerFn handler;
    {
        const std::lock_guard lock(gHandlerMutex);
        handler = gHandler;
    }
    if (handler)
        handler(control);
}

class Win32ServiceHost final : public ServiceHost {
public:
    Result<void> startDispatcher(const std::string& serviceName, ServiceMainFn main) override
    {
        // Stored before the dispatcher starts, since serviceMain reads it from another thread
        // without a lock.
        gMain = std::move(main);
        std::wstring name = win32::toWide(serviceName);
        // The entry of nulls ends the table; name must outlive the dispatcher call, which returns
        // only when the service has stopped or the connection failed.
        SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
        if (::StartServiceCtrlDispatcherW(table) == 0)
            return win32::lastSystemError();
        return {};
    }

    Result<StatusHandle> registerControlHandler(const std::string& serviceName,
                                                ControlHandlerFn handler) override
    {
        {
            // Stored before the registration, so a control that arrives at once already finds its
            // handler. The inner block frees the mutex before the system call.
            const std::lock_guard lock(gHandlerMutex);
            gHandler = std::move(handler);
        }
        const SERVICE_STATUS_HANDLE h =
            ::RegisterServiceCtrlHandlerW(win32::toWide(serviceName).c_str(), controlHandler);
        if (h == nullptr)
            return win32::lastSystemError();
        return reinterpret_cast<StatusHandle>(h);
    }

    Result<void> setServiceStatus(StatusHandle handle, const ServiceStatus& s) override
    {
        SERVICE_STATUS status{
            s.serviceType, s.currentState, s.controlsAccepted, s.win32ExitCode, s.serviceSpecificExitCode,
            s.checkPoint,  s.waitHint};
        if (::SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle), &status) == 0)
            return win32::lastSystemError();
        return {};
    }
};

}  // namespace

ServiceHost& systemServiceHost()
{
    static Win32ServiceHost host;
    return host;
}

}  // namespace lintra::platform
