#include "platform/serviceinstall.h"

#include <windows.h>

#include <algorithm>

// The wide-character functions are called by their full names; the macros
// would rename our own methods.
#undef OpenSCManager
#undef CreateService
#undef OpenService

#include "platform/win32/schandle.h"
#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

using win32::sc;
using win32::scHandle;

class Win32Installer final : public ServiceInstaller {
public:
    ScHandle openManager() override
    {
        return scHandle(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    }

    ScHandle createService(ScHandle manager, const ServiceDefinition& d) override
    {
        // The service manager splits its command line at blanks and quotes
        // only; a control character would reach it as it is. It keeps the
        // line as an expandable string: a %NAME% pair would be replaced by an
        // environment variable when the service starts, and there is no
        // escape for '%', so a path with two of them is refused.
        if (unsafeCommandText(d.binaryPathName) || unsafeCommandText(d.displayName) ||
            std::count(d.binaryPathName.begin(), d.binaryPathName.end(), '%') >= 2) {
            ::SetLastError(kErrorInvalidName);
            return 0;
        }
        return scHandle(::CreateServiceW(
            sc(manager), win32::toWide(d.serviceName).c_str(), win32::toWide(d.displayName).c_str(),
            SERVICE_ALL_ACCESS, d.serviceType, d.startType, d.errorControl,
            win32::toWide(d.binaryPathName).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    }

    ScHandle openService(ScHandle manager, const std::string& serviceName) override
    {
        return scHandle(::OpenServiceW(sc(manager), win32::toWide(serviceName).c_str(), SERVICE_ALL_ACCESS));
    }

    bool stopService(ScHandle service) override
    {
        SERVICE_STATUS status{};
        if (!::QueryServiceStatus(sc(service), &status))
            return false;
        if (status.dwCurrentState == SERVICE_STOPPED)
            return true;
        if (status.dwCurrentState != SERVICE_STOP_PENDING &&
            !::ControlService(sc(service), SERVICE_CONTROL_STOP, &status) &&
            ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
            return false;
        // The service manager itself does not wait: look every 100 ms, for at
        // most a minute.
        const ULONGLONG until = ::GetTickCount64() + 60000;
        while (::QueryServiceStatus(sc(service), &status)) {
            if (status.dwCurrentState == SERVICE_STOPPED)
                return true;
            if (::GetTickCount64() > until) {
                ::SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
                return false;
            }
            ::Sleep(100);
        }
        return false;
    }

    bool deleteService(ScHandle service) override { return ::DeleteService(sc(service)) != 0; }

    void closeServiceHandle(ScHandle h) override { ::CloseServiceHandle(sc(h)); }
};

}  // namespace

ServiceInstaller& systemServiceInstaller()
{
    static Win32Installer installer;
    return installer;
}

}  // namespace lintra::platform
