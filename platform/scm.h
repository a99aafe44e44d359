// The service manager's shared vocabulary: the codes of states, controls,
// access rights, service and start types, and the status, entry and
// configuration records, as the Win32 service API defines them. The client
// side (platform/servicecontrol.h), the service program's side
// (platform/servicehost.h) and the installer (platform/serviceinstall.h)
// share them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errorcodes.h"

namespace lintra::platform {

using ScHandle = std::uintptr_t;  // SC_HANDLE; 0 = none

namespace scm {
// Service types.
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceWin32 = 0x30;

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
inline constexpr std::uint32_t kAutoStart = 2;
inline constexpr std::uint32_t kDemandStart = 3;
inline constexpr std::uint32_t kDisabled = 4;

inline constexpr std::uint32_t kErrorNormal = 1;
}  // namespace scm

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

// One service as the manager knows it: its name, display name and status.
struct ServiceEntry {
    std::string serviceName;
    std::string displayName;
    ServiceStatus status;
};

// QUERY_SERVICE_CONFIG as values.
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

}  // namespace lintra::platform
