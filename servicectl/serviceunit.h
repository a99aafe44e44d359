// The calls of the desktop's service page, each on one service given by name:
// its status word, a start or a stop request, and why its last start failed.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/servicecontrol.h"

namespace lintra::servicectl {

// The status words.
inline constexpr const char* kNotInstalled = "nenainstalováno";
inline constexpr const char* kStopped = "vypnuto";
inline constexpr const char* kRunning = "spuštěno";
inline constexpr const char* kPaused = "pozastaveno";
inline constexpr const char* kPending = "pending";

// The texts of the lookups' own failures.
inline constexpr const char* kServiceNotFoundText = "Service not found";
inline constexpr const char* kCannotBeStoppedText = "Service cannot be Stopped";
inline constexpr const char* kStateUnknownText = "Service State unknown";

// A failure of these calls themselves, with its English message.
class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The status word of the service whose name equals `name` exactly (case
// counts): "nenainstalováno" when there is none. A failure to ask the
// service manager is raised as platform::OSError, a state code outside the
// known ones as ServiceError.
std::string serviceStatusText(const std::string& name,
                              platform::ServiceControl& control = platform::systemServiceControl());

// Sends a start or a stop request without waiting for the new state. The
// service is looked up with ASCII letters folded. Empty on success, else the
// message of what failed in the lookup or the request ("Service not found",
// "Service cannot be Stopped" for a status that accepts no stop, else
// "System Error.  Code: N. ..."); only a failure to ask for the service is
// raised, as platform::OSError.
std::string startServiceByName(const std::string& name,
                               platform::ServiceControl& control = platform::systemServiceControl());
std::string stopServiceByName(const std::string& name,
                              platform::ServiceControl& control = platform::systemServiceControl());

// Why the service's last start failed, in the service's own words (see
// ServiceControl::failureText): empty when it did not fail, when nothing
// says why, and when the service manager cannot be asked.
std::string serviceFailureText(const std::string& name,
                               platform::ServiceControl& control = platform::systemServiceControl());

}  // namespace lintra::servicectl
