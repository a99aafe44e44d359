#include "platform/serviceinstall.h"

#include <windows.h>

#include <algorithm>

// The wide-character functions are called by their full names; the macros
// would rename our own methods.
#undef OpenSCManager
#undef CreateService
#undef OpenService

#include "platform/oserror.h"
#include "platform/win32/schandle.h"
#include "platform/win32/systemerror.h"
#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

using win32::sc;
using win32::scHandle;

// The handle a call gave, or its error.
Result<ScHandle> handleOrError(SC_HANDLE handle)
{
    if (handle == nullptr)
        return win32::lastSystemError();
    return scHandle(handle);
}

class Win32Installer final : public ServiceInstaller {
public:
    Result<ScHandle> openManager() override
    {
        return handleOrError(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    }

    Result<ScHandle> createService(ScHandle manager, const ServiceDefinition& d) override
    {
        // The service manager splits its command line at blanks and quotes
        // only; a control character would reach it as it is. It keeps the
        // line as an expandable string: a %NAME% pair would be replaced by an
        // environment variable when the service starts, and there is no
        // escape for '%', so a path with two of them is refused.
        if (unsafeCommandText(d.binaryPathName) || unsafeCommandText(d.displayName) ||
            std::count(d.binaryPathName.begin(), d.binaryPathName.end(), '%') >= 2)
            return systemError(kErrorInvalidName);
        return handleOrError(::CreateServiceW(
            sc(manager), win32::toWide(d.serviceName).c_str(), win32::toWide(d.displayName).c_str(),
            SERVICE_ALL_ACCESS, d.serviceType, d.startType, d.errorControl,
            win32::toWide(d.binaryPathName).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    }

    Result<ScHandle> openService(ScHandle manager, const std::string& serviceName) override
    {
        return handleOrError(
            ::OpenServiceW(sc(manager), win32::toWide(serviceName).c_str(), SERVICE_ALL_ACCESS));
    }

    Result<void> stopService(ScHandle service) override
    {
        SERVICE_STATUS status{};
        if (!::QueryServiceStatus(sc(service), &status))
            return win32::lastSystemError();
        if (status.dwCurrentState == SERVICE_STOPPED)
            return {};
        if (status.dwCurrentState != SERVICE_STOP_PENDING &&
            !::ControlService(sc(service), SERVICE_CONTROL_STOP, &status) &&
            ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
            return win32::lastSystemError();
        // The service manager itself does not wait: look every 100 ms, for at
        // most a minute.
        const ULONGLONG until = ::GetTickCount64() + 60000;
        while (::QueryServiceStatus(sc(service), &status)) {
            if (status.dwCurrentState == SERVICE_STOPPED)
                return {};
            if (::GetTickCount64() > until)
                return systemError(ERROR_SERVICE_REQUEST_TIMEOUT);
            ::Sleep(100);
        }
        return win32::lastSystemError();
    }

    Result<void> deleteService(ScHandle service) override
    {
        if (!::DeleteService(sc(service)))
            return win32::lastSystemError();
        return {};
    }

    void closeServiceHandle(ScHandle h) override { ::CloseServiceHandle(sc(h)); }
};

}  // namespace

ServiceInstaller& systemServiceInstaller()
{
    static Win32Installer installer;
    return installer;
}

}  // namespace lintra::platform
