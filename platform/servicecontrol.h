// The service manager as the product uses it: one service, found by its name;
// its state and configuration; a start or a stop request that does not wait
// for the new state. Every call stands alone (it connects, asks and lets go)
// and gives its answer or the error as a value.
//
// Error codes are Windows error numbers on both systems, as the service page
// shows them ("System Error.  Code: 1056."): 1060 no such service, 1056 a
// start of a service that is not stopped, 1062 a stop of a stopped one, 1058
// a disabled (masked) service, 5 access refused, 1722 no service manager to
// talk to, 1053 a manager that did not answer in time.
//
// Windows: advapi32 (OpenSCManagerW, OpenServiceW, QueryServiceStatus,
// QueryServiceConfigW, StartServiceW, ControlService). Linux: systemd over
// D-Bus, asked about the one unit NAME.service and nothing else.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/scm.h"

namespace lintra::platform {

class ServiceControl {
public:
    virtual ~ServiceControl() = default;

    // The service called `name`, as the manager spells its name: one entry,
    // or none when no such service is installed. Windows looks the name up
    // without regard to case; systemd's unit names are exact.
    virtual Result<std::vector<ServiceEntry>> findService(const std::string& name) = 0;
    // Its configuration (program, start type, account, display name).
    virtual Result<ServiceConfig> serviceConfig(const std::string& name) = 0;
    virtual Result<void> startService(const std::string& name) = 0;
    // The stop control; the service's stopped report follows later.
    virtual Result<void> stopService(const std::string& name) = 0;
    // Why the service's last start failed, in the service's own words, while
    // it is stopped after that failure; empty when it did not fail, nothing
    // says why, or the manager cannot be asked. Linux: while the unit is
    // failed and its last start never got as far as active, the status text
    // the service left with systemd, else systemd's result and exit status.
    // Windows: the Windows Sockets message for a service-specific code that
    // is a socket error number, else the system's text for the exit code.
    virtual std::string failureText(const std::string& name) = 0;
};

ServiceControl& systemServiceControl();

}  // namespace lintra::platform
