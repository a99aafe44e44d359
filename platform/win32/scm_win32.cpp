// The service control manager on Windows: advapi32, call for call. Texts are
// converted at this boundary; the listings and the configuration are read
// whole with the W calls and laid out again, UTF-8, in the caller's buffer
// (same contracts: ERROR_MORE_DATA / ERROR_INSUFFICIENT_BUFFER with the size
// needed).
#include "platform/scm.h"

#include <windows.h>

// <windows.h> maps these names onto their A or W forms; here they name our
// interface's operations, and the W calls are made by their full names.
#undef OpenSCManager
#undef EnumServicesStatus
#undef OpenService
#undef StartService
#undef EnumDependentServices
#undef ServiceConfigRecord
#undef ChangeServiceConfig

#include <memory>
#include <optional>

#include "platform/oserror.h"
#include "platform/socket.h"
#include "platform/win32/schandle.h"
#include "platform/win32/wide.h"

namespace lintra::platform {

namespace {

using win32::sc;
using win32::scHandle;

// A null pointer and an empty text both come out empty.
std::string narrow(const wchar_t* s)
{
    return s ? win32::fromWide(s) : std::string();
}

// Keeps null apart from empty: ChangeServiceConfigW leaves a setting as it is for null, but takes
// an empty text as its new value.
std::optional<std::wstring> wideOrNone(const char* s)
{
    if (!s)
        return std::nullopt;
    return win32::toWide(s);
}

// The result points into s, so the optional must stay alive and unchanged until the system call
// has returned.
const wchar_t* ptr(const std::optional<std::wstring>& s)
{
    return s ? s->c_str() : nullptr;
}

// A list of texts, each ended by a NUL, the list by one more.
std::optional<std::wstring> wideList(const char* list)
{
    if (!list)
        return std::nullopt;
    std::wstring result;
    // Steps over each text and its NUL until it meets an empty text: "a\0b\0\0" gives a at offset
    // 0, b at 2 and stops at 4. Without the second NUL the walk would run past the end of the
    // list.
    for (const char* p = list; *p; p += std::char_traits<char>::length(p) + 1) {
        result += win32::toWide(p);
        result += L'\0';
    }
    // An empty list becomes this one NUL, and c_str() supplies another behind it, so the result is
    // still a list that is properly ended.
    result += L'\0';
    return result;
}

// The reverse walk of wideList; a null list and an empty one both give an empty vector.
std::vector<std::string> narrowList(const wchar_t* list)
{
    std::vector<std::string> result;
    for (const wchar_t* p = list; p && *p; p += std::char_traits<wchar_t>::length(p) + 1)
        result.push_back(win32::fromWide(p));
    return result;
}

ServiceStatus statusOf(const SERVICE_STATUS& s)
{
    // Filled by position, so the order here must follow the members of ServiceStatus.
    return ServiceStatus{s.dwServiceType,      s.dwCurrentState, s.dwControlsAccepted,
                         s.dwWin32ExitCode,    s.dwServiceSpecificExitCode,
                         s.dwCheckPoint,       s.dwWaitHint};
}

// The buffer starts with an array of count records, and their name pointers lead to texts further
// on in the same buffer. The texts are copied out here, so the caller may overwrite or resize the
// buffer afterwards.
void append(std::vector<ServiceEntry>& entries, const std::vector<BYTE>& buffer, DWORD count)
{
    const auto* e = reinterpret_cast<const ENUM_SERVICE_STATUSW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        entries.push_back(
            {narrow(e[i].lpServiceName), narrow(e[i].lpDisplayName), statusOf(e[i].ServiceStatus)});
}

// Runs a step that converts texts; a text that does not convert fails the
// call with ERROR_NO_UNICODE_TRANSLATION.
template <class R, class F>
R converting(R failed, F&& step)
{
    // Callers of the interface look at the return value and the last error, so these two
    // exceptions are turned into that form. A step that returns by itself, even with a failure,
    // goes through unchanged, with the last error left by its own call.
    try {
        return step();
    } catch (const EncodingError&) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return failed;
}

class Win32ServiceManager final : public ServiceControlManager {
public:
    ScHandle openManager(const std::string& machineName, std::uint32_t access) override
    {
        return converting<ScHandle>(0, [&] {
            const std::wstring machine = win32::toWide(machineName);
            // An empty machine name is passed as null, which means the local computer; the null
            // after it selects the default database of active services.
            return scHandle(::OpenSCManagerW(machine.empty() ? nullptr : machine.c_str(), nullptr, access));
        });
    }

    bool enumServicesStatus(ScHandle manager, std::uint32_t serviceType,
                            std::uint32_t serviceState, void* buffer, std::uint32_t bufSize,
                            std::uint32_t& bytesNeeded, std::uint32_t& servicesReturned,
                            std::uint32_t& resumeHandle) override
    {
        // Set before anything can fail, so a failed conversion or system call leaves a count of 0
        // with the caller.
        servicesReturned = 0;
        return converting(false, [&] {
            std::vector<ServiceEntry> entries;
            std::vector<BYTE> chunk(64 * 1024);
            // The resume position is kept here, and the caller's resumeHandle is not read: each
            // call lists from the start and collects all the services before any are packed.
            DWORD resume = 0;
            for (;;) {
                DWORD needed = 0, count = 0;
                const BOOL ok = ::EnumServicesStatusW(
                    sc(manager), serviceType, serviceState,
                    reinterpret_cast<ENUM_SERVICE_STATUSW*>(chunk.data()),
                    static_cast<DWORD>(chunk.size()), &needed, &count, &resume);
                // ERROR_MORE_DATA is a partial success: count records are valid and resume marks
                // where the next round goes on, so they are appended before the loop repeats.
                if (!ok && GetLastError() != ERROR_MORE_DATA)
                    return false;
                append(entries, chunk, count);
                if (ok)
                    break;
                // needed is the size of what is still to come. With 100000 bytes left the chunk
                // grows from 65536 to 100000; with 10000 left it stays as it is.
                if (needed > chunk.size())
                    chunk.resize(needed);
            }
            if (!packServiceEntries(entries, buffer, bufSize, bytesNeeded, servicesReturned))
                return false;
            // Zero tells the caller that no further round is due; it is written only once the
            // entries were packed.
            resumeHandle = 0;
            return true;
        });
    }

    ScHandle openService(ScHandle manager, const std::string& serviceName,
                         std::uint32_t access) override
    {
        return converting<ScHandle>(0, [&] {
            return scHandle(::OpenServiceW(sc(manager), win32::toWide(serviceName).c_str(), access));
        });
    }

    bool queryServiceStatus(ScHandle service, ServiceStatus& status) override
    {
        SERVICE_STATUS s{};
        if (!::QueryServiceStatus(sc(service), &s))
            return false;
        // Written only on success, so after a failed query the caller's status keeps its old
        // values.
        status = statusOf(s);
        return true;
    }

    std::string serviceFailureText(ScHandle service) override
    {
        // An empty result stands for "nothing to report": the query failed, the service is not
        // stopped, or it stopped without an error.
        SERVICE_STATUS s{};
        // A service that has not run since the system started reports 1077,
        // which is no failure.
        if (!::QueryServiceStatus(sc(service), &s) || s.dwCurrentState != SERVICE_STOPPED ||
            s.dwWin32ExitCode == NO_ERROR || s.dwWin32ExitCode == ERROR_SERVICE_NEVER_STARTED)
            return {};
        if (s.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
            // Our service program puts the socket error number of a port it
            // could not bind there.
            const DWORD code = s.dwServiceSpecificExitCode;
            // Codes from 10000 to 11999 are read as socket errors, so 10048 gives the text for an
            // address already in use. Any other specific code falls through and gives the general
            // text for ERROR_SERVICE_SPECIFIC_ERROR.
            if (code >= 10000 && code < 12000)
                return SocketError(static_cast<int>(code)).what();
        }
        return systemErrorText(static_cast<int>(s.dwWin32ExitCode));
    }

    bool controlService(ScHandle service, std::uint32_t control, ServiceStatus& status) override
    {
        SERVICE_STATUS s{};
        const BOOL ok = ::ControlService(sc(service), control, &s);
        // Copied on failure too, because ControlService also fills in the status when it refuses a
        // control the service cannot take in its present state. If it filled in nothing, the zeros
        // from the initialization are passed on.
        status = statusOf(s);
        return ok != FALSE;
    }

    bool startService(ScHandle service, std::uint32_t numArgs, const char* const* args) override
    {
        return converting(false, [&] {
            std::vector<std::wstring> wide;
            for (std::uint32_t i = 0; i < numArgs; ++i)
                wide.push_back(win32::toWide(args[i]));
            // The pointers are taken only after wide is complete: a push_back that reallocates
            // moves the strings, and c_str() of a short one would then point to freed memory.
            std::vector<const wchar_t*> vector;
            for (const auto& w : wide)
                vector.push_back(w.c_str());
            return ::StartServiceW(sc(service), numArgs,
                                   numArgs ? const_cast<LPCWSTR*>(vector.data()) : nullptr) != FALSE;
        });
    }

    bool enumDependentServices(ScHandle service, std::uint32_t serviceState, void* buffer,
                               std::uint32_t bufSize, std::uint32_t& bytesNeeded,
                               std::uint32_t& servicesReturned) override
    {
        // As in enumServicesStatus, a failure on the way leaves the count at 0.
        servicesReturned = 0;
        return converting(false, [&] {
            std::vector<ServiceEntry> entries;
            std::vector<BYTE> chunk;
            for (;;) {
                DWORD needed = 0, count = 0;
                const BOOL ok = ::EnumDependentServicesW(
                    sc(service), serviceState,
                    chunk.empty() ? nullptr : reinterpret_cast<ENUM_SERVICE_STATUSW*>(chunk.data()),
                    static_cast<DWORD>(chunk.size()), &needed, &count);
                if (ok) {
                    // This call has no resume position, so every try starts from the first
                    // service. Appending only after a complete one keeps entries from being listed
                    // twice.
                    append(entries, chunk, count);
                    break;
                }
                if (GetLastError() != ERROR_MORE_DATA)
                    return false;
                // The first try has no buffer and just learns the size, unless there are no
                // dependents and it succeeds with a count of 0. The loop repeats if the list has
                // grown between two tries.
                chunk.assign(needed, 0);
            }
            return packServiceEntries(entries, buffer, bufSize, bytesNeeded, servicesReturned);
        });
    }

    bool queryServiceConfig(ScHandle service, void* buffer, std::uint32_t bufSize,
                            std::uint32_t& bytesNeeded) override
    {
        return converting(false, [&] {
            std::vector<BYTE> chunk;
            for (;;) {
                DWORD needed = 0;
                const BOOL ok = ::QueryServiceConfigW(
                    sc(service),
                    chunk.empty() ? nullptr : reinterpret_cast<QUERY_SERVICE_CONFIGW*>(chunk.data()),
                    static_cast<DWORD>(chunk.size()), &needed);
                if (ok)
                    break;
                if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
                    return false;
                // The first try passes null and size 0 to learn the size; a configuration that
                // grows before the next try leads to another round.
                chunk.assign(needed, 0);
            }
            // The text pointers in this record lead into chunk, so the texts are copied into c
            // while chunk is still alive.
            const auto* q = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(chunk.data());
            ServiceConfig c;
            c.serviceType = q->dwServiceType;
            c.startType = q->dwStartType;
            c.errorControl = q->dwErrorControl;
            c.binaryPathName = narrow(q->lpBinaryPathName);
            c.loadOrderGroup = narrow(q->lpLoadOrderGroup);
            c.tagId = q->dwTagId;
            c.dependencies = narrowList(q->lpDependencies);
            c.serviceStartName = narrow(q->lpServiceStartName);
            c.displayName = narrow(q->lpDisplayName);
            return packServiceConfig(c, buffer, bufSize, bytesNeeded);
        });
    }

    bool changeServiceConfig(ScHandle service, std::uint32_t serviceType,
                             std::uint32_t startType, std::uint32_t errorControl,
                             const char* binaryPathName, const char* loadOrderGroup,
                             std::uint32_t* tagId, const char* dependencies,
                             const char* serviceStartName, const char* password,
                             const char* displayName) override
    {
        return converting(false, [&] {
            // These locals own the converted texts and must live until ChangeServiceConfigW
            // returns, as ptr() hands out only their addresses. A text that does not convert ends
            // the step here, before anything has been changed.
            const auto binary = wideOrNone(binaryPathName);
            const auto group = wideOrNone(loadOrderGroup);
            const auto deps = wideList(dependencies);
            const auto start = wideOrNone(serviceStartName);
            const auto pass = wideOrNone(password);
            const auto display = wideOrNone(displayName);
            DWORD tag = 0;
            const BOOL ok = ::ChangeServiceConfigW(sc(service), serviceType, startType,
                                                   errorControl, ptr(binary), ptr(group),
                                                   tagId ? &tag : nullptr, ptr(deps), ptr(start),
                                                   ptr(pass), ptr(display));
            // A null tagId asks for no tag, and a failed call leaves the caller's value alone.
            if (ok && tagId)
                *tagId = tag;
            return ok != FALSE;
        });
    }

    ScLock lockServiceDatabase(ScHandle manager) override
    {
        return reinterpret_cast<ScLock>(::LockServiceDatabase(sc(manager)));
    }

    bool unlockServiceDatabase(ScLock lock) override
    {
        return ::UnlockServiceDatabase(reinterpret_cast<SC_LOCK>(lock)) != FALSE;
    }

    bool closeServiceHandle(ScHandle handle) override
    {
        return ::CloseServiceHandle(sc(handle)) != FALSE;
    }

    void sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }
};

} // namespace

ServiceControlManager& systemServiceManager()
{
    static Win32ServiceManager manager;
    return manager;
}

} // namespace lintra::platform
