#include "platform/serviceinstall.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>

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

// The target paths as one REG_MULTI_SZ value TargetPaths of the service's
// key (none: no value).
LSTATUS recordTargetPaths(const ServiceDefinition& d)
{
    if (d.targetPaths.empty())
        return ERROR_SUCCESS;
    std::wstring value;
    for (const std::string& path : d.targetPaths) {
        value += win32::toWide(path);
        value += L'\0';
    }
    value += L'\0';
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + win32::toWide(d.serviceName);
    return ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"TargetPaths", REG_MULTI_SZ, value.data(),
                             static_cast<DWORD>(value.size() * sizeof(wchar_t)));
}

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
        const SC_HANDLE service = ::CreateServiceW(
            sc(manager), win32::toWide(d.serviceName).c_str(), win32::toWide(d.displayName).c_str(),
            SERVICE_ALL_ACCESS, d.serviceType, d.startType, d.errorControl,
            win32::toWide(d.binaryPathName).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (service == nullptr)
            return win32::lastSystemError();
        // The service runs as the local system account, which may write
        // anywhere: the paths it may print to are the ones recorded here, in
        // its own key, which only administrators may change.
        if (const LSTATUS status = recordTargetPaths(d); status != ERROR_SUCCESS) {
            ::DeleteService(service);
            ::CloseServiceHandle(service);
            return systemError(static_cast<int>(status));
        }
        return scHandle(service);
    }

    // The service may write what it is given anywhere: a relative path
    // would be the system folder's, and the Windows folder is the system.
    LocationProblem checkTargetPaths(const ServiceDefinition& d) override
    {
        wchar_t windows[MAX_PATH] = {};
        const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
        const std::string windowsFolder =
            length > 0 && length < MAX_PATH ? win32::fromWide(windows) : std::string();
        std::string system = windowsFolder;
        std::transform(system.begin(), system.end(), system.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        for (const std::string& path : d.targetPaths) {
            const bool device =
                path.starts_with("\\\\.\\") || (!path.empty() && path.size() <= 5 && path.back() == ':');
            const bool absolute = path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
            const bool unc = path.starts_with("\\\\");
            if (unsafeCommandText(path) || (!device && !absolute && !unc))
                return {LocationProblem::Kind::UnsafeTarget, path,
                        "it is not an absolute path of printable characters"};
            std::string lower = path;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (!system.empty() && lower.starts_with(system) &&
                (lower.size() == system.size() || lower[system.size()] == '\\' ||
                 lower[system.size()] == '/'))
                return {LocationProblem::Kind::UnsafeTarget, path,
                        "it lies in the system's folder " + windowsFolder};
        }
        return {};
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
