// The service side of the service manager: the control dispatcher, the
// control handler and the status reports of a service program.
// Windows: StartServiceCtrlDispatcherW / RegisterServiceCtrlHandlerW /
// SetServiceStatus. Linux: systemd's notification protocol, SIGTERM as the
// stop control.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/errorcodes.h"
#include "platform/result.h"
#include "platform/scm.h"

namespace lintra::platform {

using ServiceMainFn = std::function<void(const std::vector<std::string>& args)>;
using ControlHandlerFn = std::function<void(std::uint32_t control)>;
using StatusHandle = std::uintptr_t;  // 0 = none

inline constexpr std::uint32_t kControlShutdown = 5;

class ServiceHost {
public:
    virtual ~ServiceHost() = default;
    // Connects the program to the service manager and calls main (on a
    // thread of its own) when the service is started; returns once the
    // service has stopped. The error when the program was not started by
    // the service manager (text of 1063) or the connection failed.
    virtual Result<void> startDispatcher(const std::string& serviceName, ServiceMainFn main) = 0;
    // The handler receives every control code, on the dispatcher's thread.
    virtual Result<StatusHandle> registerControlHandler(const std::string& serviceName,
                                                        ControlHandlerFn handler) = 0;
    virtual Result<void> setServiceStatus(StatusHandle handle, const ServiceStatus& status) = 0;
    // Leaves the text of a failed start with the service manager, before the
    // stopped report, so that its clients can show why. Linux: the unit's
    // status text (kept until the next start). Windows: nothing; the exit
    // codes of the stopped report and the event log say it.
    virtual void reportStartFailure(StatusHandle, const std::string&) {}
};

ServiceHost& systemServiceHost();

}  // namespace lintra::platform
