// The three calls of the desktop's service page, each on one service given by
// name, each with a service manager of its own that lives for the call only.
#pragma once

#include <string>

#include "platform/scm.h"

namespace lintra::servicectl {

// The status words.
inline constexpr const char* kNotInstalled = "nenainstalováno";
inline constexpr const char* kStopped = "vypnuto";
inline constexpr const char* kRunning = "spuštěno";
inline constexpr const char* kPaused = "pozastaveno";
inline constexpr const char* kPending = "pending";

// The status word of the service whose name equals `name` exactly (case
// counts): "nenainstalováno" when none is listed. A failure to connect to the
// manager or to query the service is raised; a listing that fails is taken
// as an empty one, so the service then counts as not installed.
std::string serviceStatusText(const std::string& name,
                              platform::ServiceControlManager& scm = platform::systemServiceManager());

// Sends a start or a stop request without waiting for the new state. The
// service is looked up with ASCII letters folded. Empty on success, else the
// message of what failed in the lookup or the request (a listing that fails
// is taken as an empty one, so the lookup then fails); only a failure to
// connect to the manager is raised.
std::string startServiceByName(const std::string& name,
                               platform::ServiceControlManager& scm = platform::systemServiceManager());
std::string stopServiceByName(const std::string& name,
                              platform::ServiceControlManager& scm = platform::systemServiceManager());

// Why the service's last start failed, in the service's own words (see
// ServiceControlManager::serviceFailureText): empty when it did not fail,
// when nothing says why, and when the service manager cannot be asked.
std::string serviceFailureText(const std::string& name,
                               platform::ServiceControlManager& scm = platform::systemServiceManager());

} // namespace lintra::servicectl
