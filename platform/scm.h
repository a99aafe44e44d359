// The service control manager, client side: connect, list the services with
// their status, open one service, query and control it, read and change its
// configuration, list its dependents, lock the service database.
//
// The operations keep the contracts of the Win32 calls of the same name:
//  - each returns true (or a non-zero handle) on success; a failure leaves its
//    Windows error code in lastError() (platform/oserror.h);
//  - the listings and the configuration query fill a caller's buffer with
//    records followed by the texts they point to; a buffer that is too small
//    (a null buffer of size 0 is the usual size probe) fails with
//    ERROR_MORE_DATA (234) resp. ERROR_INSUFFICIENT_BUFFER (122) and reports
//    the size needed;
//  - every handle returned must be given back to CloseServiceHandle, every
//    lock to UnlockServiceDatabase.
// Texts are UTF-8 here; the Windows layer converts at its boundary.
//
// Windows: advapi32. Linux: systemd over D-Bus (see linux/scm_systemd.cpp for
// how units map onto services). The service program's side (dispatcher,
// control handler, status reports) is a separate facility; it shares the
// status record and the constants below.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/errorcodes.h"

namespace lintra::platform {

using ScHandle = std::uintptr_t;   // SC_HANDLE; 0 = none
using ScLock = std::uintptr_t;     // SC_LOCK; 0 = none

namespace scm {
// Access rights of the manager connection.
inline constexpr std::uint32_t kManagerConnect = 0x0001;
inline constexpr std::uint32_t kManagerCreateService = 0x0002;
inline constexpr std::uint32_t kManagerEnumerateService = 0x0004;
inline constexpr std::uint32_t kManagerLock = 0x0008;

// Access rights of a service handle.
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceEnumerateDependents = 0x0008;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServicePauseContinue = 0x0040;
inline constexpr std::uint32_t kServiceInterrogate = 0x0080;

// Service types.
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceWin32ShareProcess = 0x20;
inline constexpr std::uint32_t kServiceWin32 = 0x30;
inline constexpr std::uint32_t kServiceInteractiveProcess = 0x100;

// Listing filter.
inline constexpr std::uint32_t kServiceActive = 1;
inline constexpr std::uint32_t kServiceInactive = 2;
inline constexpr std::uint32_t kServiceStateAll = 3;

// Current-state codes.
inline constexpr std::uint32_t kStopped = 1;
inline constexpr std::uint32_t kStartPending = 2;
inline constexpr std::uint32_t kStopPending = 3;
inline constexpr std::uint32_t kRunning = 4;
inline constexpr std::uint32_t kContinuePending = 5;
inline constexpr std::uint32_t kPausePending = 6;
inline constexpr std::uint32_t kPaused = 7;

// Controls accepted.
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptPauseContinue = 0x2;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;

// Control codes.
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPause = 2;
inline constexpr std::uint32_t kControlContinue = 3;
inline constexpr std::uint32_t kControlInterrogate = 4;

// Start types.
inline constexpr std::uint32_t kBootStart = 0;
inline constexpr std::uint32_t kSystemStart = 1;
inline constexpr std::uint32_t kAutoStart = 2;
inline constexpr std::uint32_t kDemandStart = 3;
inline constexpr std::uint32_t kDisabled = 4;

inline constexpr std::uint32_t kNoChange = 0xFFFFFFFF;
inline constexpr std::uint32_t kErrorNormal = 1;
} // namespace scm

// SERVICE_STATUS.
struct ServiceStatus {
    std::uint32_t serviceType = 0;
    std::uint32_t currentState = 0;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
};

// ENUM_SERVICE_STATUS: one record of a listing; the texts live in the same
// buffer, after the records.
struct ServiceRecord {
    const char* serviceName;
    const char* displayName;
    ServiceStatus status;   // the ServiceStatus member of the Win32 record
};

// QUERY_SERVICE_CONFIG; the texts live in the same buffer, after the record.
// lpDependencies is a list of texts, each ended by a NUL, the list ended by
// one more NUL.
struct ServiceConfigRecord {
    std::uint32_t serviceType;
    std::uint32_t startType;
    std::uint32_t errorControl;
    const char* binaryPathName;
    const char* loadOrderGroup;
    std::uint32_t tagId;
    const char* dependencies;
    const char* serviceStartName;
    const char* displayName;
};

class ServiceControlManager {
public:
    virtual ~ServiceControlManager() = default;

    // OpenSCManagerW with the active database; an empty machine name is the
    // local machine. 0 on failure.
    virtual ScHandle openManager(const std::string& machineName, std::uint32_t access) = 0;
    // EnumServicesStatusW. The whole list or nothing: when the buffer cannot
    // hold every entry, nothing is returned (count 0) and bytesNeeded is the
    // size of the whole list.
    virtual bool enumServicesStatus(ScHandle manager, std::uint32_t serviceType,
                                    std::uint32_t serviceState, void* buffer,
                                    std::uint32_t bufSize, std::uint32_t& bytesNeeded,
                                    std::uint32_t& servicesReturned,
                                    std::uint32_t& resumeHandle) = 0;
    virtual ScHandle openService(ScHandle manager, const std::string& serviceName,
                                 std::uint32_t access) = 0;
    virtual bool queryServiceStatus(ScHandle service, ServiceStatus& status) = 0;
    virtual bool controlService(ScHandle service, std::uint32_t control,
                                ServiceStatus& status) = 0;
    // StartServiceW; the arguments are passed on to the service's main.
    virtual bool startService(ScHandle service, std::uint32_t numArgs,
                              const char* const* args) = 0;
    // EnumDependentServicesW, whole list or nothing as for the listing.
    virtual bool enumDependentServices(ScHandle service, std::uint32_t serviceState,
                                       void* buffer, std::uint32_t bufSize,
                                       std::uint32_t& bytesNeeded,
                                       std::uint32_t& servicesReturned) = 0;
    // QueryServiceConfigW; the buffer holds a QueryServiceConfig record and
    // its texts.
    virtual bool queryServiceConfig(ScHandle service, void* buffer, std::uint32_t bufSize,
                                    std::uint32_t& bytesNeeded) = 0;
    // ChangeServiceConfigW; scm::kNoChange and null pointers leave a value as
    // it is. tagId is an out value (null: not wanted).
    virtual bool changeServiceConfig(ScHandle service, std::uint32_t serviceType,
                                     std::uint32_t startType, std::uint32_t errorControl,
                                     const char* binaryPathName, const char* loadOrderGroup,
                                     std::uint32_t* tagId, const char* dependencies,
                                     const char* serviceStartName, const char* password,
                                     const char* displayName) = 0;
    // Why the service's last start failed, in the service's own words, while
    // it is stopped after that failure; empty when it did not fail or nothing
    // says why (also when the query fails). Linux: while the unit is failed
    // and its last start never got as far as active, the status text the
    // service left with systemd, else systemd's result and exit status.
    // Windows: the exit codes of the service's last status report: the
    // Windows Sockets message for a service-specific code that is a socket
    // error number, else the system's text for the exit code.
    virtual std::string serviceFailureText(ScHandle) { return {}; }
    virtual ScLock lockServiceDatabase(ScHandle manager) = 0;
    virtual bool unlockServiceDatabase(ScLock lock) = 0;
    virtual bool closeServiceHandle(ScHandle handle) = 0;
    virtual void sleep(std::uint32_t milliseconds) = 0;
};

ServiceControlManager& systemServiceManager();

// Building the buffers of the listings and of the configuration query, shared
// by the implementations so the layout is the same everywhere.
struct ServiceEntry {
    std::string serviceName;
    std::string displayName;
    ServiceStatus status;
};

// Fills `buffer` with one ServiceRecord per entry and the texts behind
// them. Too small (or null): false, lastError 234 (ERROR_MORE_DATA),
// bytesNeeded = the size of the whole list, count 0.
bool packServiceEntries(std::span<const ServiceEntry> entries, void* buffer,
                        std::uint32_t bufSize, std::uint32_t& bytesNeeded,
                        std::uint32_t& count);

struct ServiceConfig {
    std::uint32_t serviceType = scm::kServiceWin32OwnProcess;
    std::uint32_t startType = scm::kDemandStart;
    std::uint32_t errorControl = scm::kErrorNormal;
    std::string binaryPathName;
    std::string loadOrderGroup;
    std::uint32_t tagId = 0;
    std::vector<std::string> dependencies;
    std::string serviceStartName;
    std::string displayName;
};

// Fills `buffer` with a QueryServiceConfig and its texts. Too small (or
// null): false, lastError 122 (ERROR_INSUFFICIENT_BUFFER), bytesNeeded set.
bool packServiceConfig(const ServiceConfig& config, void* buffer, std::uint32_t bufSize,
                       std::uint32_t& bytesNeeded);

// The records at the start of a buffer filled by the calls above.
inline const ServiceRecord* serviceEntries(const void* buffer)
{
    return static_cast<const ServiceRecord*>(buffer);
}
inline const ServiceConfigRecord* serviceConfig(const void* buffer)
{
    return static_cast<const ServiceConfigRecord*>(buffer);
}

} // namespace lintra::platform
