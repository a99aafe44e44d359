// The service manager on Windows: advapi32. Each call connects, opens the one
// service with the access its request needs, asks or requests, and closes
// both handles again. Texts are converted at this boundary.
#include "platform/servicecontrol.h"

#include <windows.h>

#include <memory>
#include <new>

#include "platform/errorcodes.h"
#include "platform/oserror.h"
#include "platform/socket.h"
#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

struct ScClose {
    void operator()(SC_HANDLE h) const noexcept { ::CloseServiceHandle(h); }
};
using ScOwner = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScClose>;

SystemError errorOf(DWORD code) { return systemError(static_cast<int>(code)); }

SystemError lastErrorValue() { return errorOf(::GetLastError()); }

std::string narrow(const wchar_t* s) { return s ? win32::fromWide(s) : std::string(); }

ServiceStatus statusOf(const SERVICE_STATUS& s)
{
    return ServiceStatus{s.dwServiceType,
                         s.dwCurrentState,
                         s.dwControlsAccepted,
                         s.dwWin32ExitCode,
                         s.dwServiceSpecificExitCode,
                         s.dwCheckPoint,
                         s.dwWaitHint};
}

// The manager and the one service, open with `access`.
struct OpenService {
    ScOwner manager;
    ScOwner service;
};

Result<OpenService> openService(const std::string& name, DWORD access)
{
    try {
        const std::wstring wide = win32::toWide(name);
        OpenService open;
        open.manager.reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!open.manager)
            return lastErrorValue();
        open.service.reset(::OpenServiceW(open.manager.get(), wide.c_str(), access));
        if (!open.service)
            return lastErrorValue();
        return open;
    } catch (const EncodingError&) {
        return errorOf(ERROR_NO_UNICODE_TRANSLATION);
    } catch (const std::bad_alloc&) {
        return errorOf(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// QueryServiceConfigW with its size probe: a null buffer first, then the
// size the probe asked for (ERROR_INSUFFICIENT_BUFFER), again while the
// configuration grows in between.
Result<ServiceConfig> queryConfig(SC_HANDLE service)
{
    std::vector<BYTE> chunk;
    for (;;) {
        DWORD needed = 0;
        const BOOL ok = ::QueryServiceConfigW(
            service, chunk.empty() ? nullptr : reinterpret_cast<QUERY_SERVICE_CONFIGW*>(chunk.data()),
            static_cast<DWORD>(chunk.size()), &needed);
        if (ok)
            break;
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return lastErrorValue();
        chunk.assign(needed, 0);
    }
    const auto* q = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(chunk.data());
    ServiceConfig c;
    c.serviceType = q->dwServiceType;
    c.startType = q->dwStartType;
    c.errorControl = q->dwErrorControl;
    c.binaryPathName = narrow(q->lpBinaryPathName);
    c.loadOrderGroup = narrow(q->lpLoadOrderGroup);
    c.tagId = q->dwTagId;
    for (const wchar_t* p = q->lpDependencies; p && *p; p += std::char_traits<wchar_t>::length(p) + 1)
        c.dependencies.push_back(win32::fromWide(p));
    c.serviceStartName = narrow(q->lpServiceStartName);
    c.displayName = narrow(q->lpDisplayName);
    return c;
}

// The service's name as the manager spells it (the lookup ignores case):
// its key name for its display name, with the same size probe.
std::string keyName(SC_HANDLE manager, const std::string& displayName, const std::string& asked)
{
    const std::wstring display = win32::toWide(displayName);
    DWORD size = 0;
    ::GetServiceKeyNameW(manager, display.c_str(), nullptr, &size);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return asked;
    std::wstring key(size + 1, L'\0');
    size = static_cast<DWORD>(key.size());
    if (!::GetServiceKeyNameW(manager, display.c_str(), key.data(), &size))
        return asked;
    key.resize(size);
    const std::string name = win32::fromWide(key.c_str());
    // Two services may share a display name: only a key that is this one.
    return CompareStringOrdinal(key.c_str(), -1, win32::toWide(asked).c_str(), -1, TRUE) == CSTR_EQUAL
        ? name
        : asked;
}

class Win32ServiceControl final : public ServiceControl {
public:
    Result<std::vector<ServiceEntry>> findService(const std::string& name) override
    {
        auto open = openService(name, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
        if (!open) {
            if (open.error().code == ERROR_SERVICE_DOES_NOT_EXIST || open.error().code == ERROR_INVALID_NAME)
                return std::vector<ServiceEntry>{};
            return open.error();
        }
        SERVICE_STATUS s{};
        if (!::QueryServiceStatus(open.value().service.get(), &s))
            return lastErrorValue();
        auto config = queryConfig(open.value().service.get());
        if (!config)
            return config.error();
        try {
            const std::string display = config.value().displayName;
            return std::vector<ServiceEntry>{
                ServiceEntry{keyName(open.value().manager.get(), display, name), display, statusOf(s)}};
        } catch (const EncodingError&) {
            return errorOf(ERROR_NO_UNICODE_TRANSLATION);
        }
    }

    Result<ServiceConfig> serviceConfig(const std::string& name) override
    {
        auto open = openService(name, SERVICE_QUERY_CONFIG);
        if (!open)
            return open.error();
        try {
            return queryConfig(open.value().service.get());
        } catch (const EncodingError&) {
            return errorOf(ERROR_NO_UNICODE_TRANSLATION);
        }
    }

    Result<void> startService(const std::string& name) override
    {
        auto open = openService(name, SERVICE_START | SERVICE_QUERY_STATUS);
        if (!open)
            return open.error();
        if (!::StartServiceW(open.value().service.get(), 0, nullptr))
            return lastErrorValue();
        return {};
    }

    Result<void> stopService(const std::string& name) override
    {
        auto open = openService(name, SERVICE_STOP | SERVICE_QUERY_STATUS);
        if (!open)
            return open.error();
        SERVICE_STATUS s{};
        if (!::ControlService(open.value().service.get(), SERVICE_CONTROL_STOP, &s))
            return lastErrorValue();
        return {};
    }

    std::string failureText(const std::string& name) override
    {
        auto open = openService(name, SERVICE_QUERY_STATUS);
        if (!open)
            return {};
        SERVICE_STATUS s{};
        // A service that has not run since the system started reports 1077,
        // which is no failure.
        if (!::QueryServiceStatus(open.value().service.get(), &s) || s.dwCurrentState != SERVICE_STOPPED ||
            s.dwWin32ExitCode == NO_ERROR || s.dwWin32ExitCode == ERROR_SERVICE_NEVER_STARTED)
            return {};
        if (s.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
            // Our service program puts the socket error number of a port it
            // could not bind there.
            const DWORD code = s.dwServiceSpecificExitCode;
            if (code >= 10000 && code < 12000)
                return SocketError(static_cast<int>(code)).what();
        }
        return systemErrorText(static_cast<int>(s.dwWin32ExitCode));
    }
};

}  // namespace

ServiceControl& systemServiceControl()
{
    static Win32ServiceControl control;
    return control;
}

}  // namespace lintra::platform
