// Registering and removing a service. Windows: CreateServiceW / DeleteService.
// Linux: a systemd unit file in /etc/systemd/system, enabled or disabled over
// systemd's D-Bus API. Failures leave Windows error codes in lastError():
// 1073 the service exists, 1060 no such service, 5 access denied.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errorcodes.h"
#include "platform/scm.h"

namespace lintra::platform {

struct ServiceDefinition {
    std::string serviceName;
    std::string displayName;
    std::uint32_t serviceType = scm::kServiceWin32OwnProcess;
    std::uint32_t startType = scm::kAutoStart;
    std::uint32_t errorControl = scm::kErrorNormal;
    std::string binaryPathName;  // the command line, quoted as needed
};

class ServiceInstaller {
public:
    virtual ~ServiceInstaller() = default;
    // The local service manager with all access; 0 on failure.
    virtual ScHandle openManager() = 0;
    // Registers the service (local system account, no group, no
    // dependencies); 0 on failure.
    virtual ScHandle createService(ScHandle manager, const ServiceDefinition& definition) = 0;
    virtual ScHandle openService(ScHandle manager, const std::string& serviceName) = 0;
    // Removes the registration; a running service is not stopped.
    virtual bool deleteService(ScHandle service) = 0;
    virtual void closeServiceHandle(ScHandle handle) = 0;
};

ServiceInstaller& systemServiceInstaller();

} // namespace lintra::platform
