// Registering and removing a service. Windows: CreateServiceW / DeleteService.
// Linux: a systemd unit file in /etc/systemd/system, enabled or disabled over
// systemd's D-Bus API. A failure is the error as a value, its code a Windows
// error number on both systems (systemd has no codes of its own for these
// cases; the message users see shows the number): 1073 the service exists,
// 1060 no such service, 5 access denied, 123 a program path that the service
// manager's syntax cannot hold safely (a control character, text that is not
// UTF-8), 1057 the service account could not be made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errorcodes.h"
#include "platform/result.h"
#include "platform/scm.h"

namespace lintra::platform {

struct ServiceDefinition {
    std::string serviceName;
    std::string displayName;
    std::uint32_t serviceType = scm::kServiceWin32OwnProcess;
    std::uint32_t startType = scm::kAutoStart;
    std::uint32_t errorControl = scm::kErrorNormal;
    std::string binaryPathName;  // the command line, quoted as needed
    // Linux: the program file as it is (the unit file quotes it by its own
    // rules), the unprivileged account the service runs as (made at install
    // when missing) and the files it may write, made at install and given to
    // that account.
    std::string programFile;
    std::string account;
    std::vector<std::string> writableFiles;
    // Linux: the one folder the service may write besides (its spool
    // folder), made at install when missing and given to that account.
    std::string writableFolder;
    // Linux: the service may bind a port below 1024 (CAP_NET_BIND_SERVICE);
    // without it, it has no capability at all.
    bool privilegedPort = false;
};

// Why a service registered with a definition could not start its program,
// found before anything is written.
struct LocationProblem {
    enum class Kind {
        None,
        // The program lies under a folder that the service gets a private,
        // empty copy of (path: that folder).
        PrivateFolder,
        // The service's account cannot traverse a folder on the way to the
        // program, or cannot read and run the program (path: the first such
        // folder or file).
        NotReachable,
    };
    Kind kind = Kind::None;
    std::string path;
};

// True when the text holds a control character (below 32, or 127) or is not
// well-formed UTF-8: such a path is refused for a service's command line.
bool unsafeCommandText(std::string_view text);

class ServiceInstaller {
public:
    virtual ~ServiceInstaller() = default;
    // The local service manager with all access.
    virtual Result<ScHandle> openManager() = 0;
    // Registers the service (local system account, no group, no
    // dependencies).
    virtual Result<ScHandle> createService(ScHandle manager, const ServiceDefinition& definition) = 0;
    virtual Result<ScHandle> openService(ScHandle manager, const std::string& serviceName) = 0;
    // Where the service could not start its program from, or Kind::None.
    // Windows: the service runs as the local system account, which reaches
    // every local folder: always None.
    virtual LocationProblem checkProgramLocation(const ServiceDefinition&) { return {}; }
    // Stops the service when it runs and returns once it has stopped (also
    // when it was not running); an error when the stop is refused or the
    // service has not stopped within the wait.
    virtual Result<void> stopService(ScHandle service) = 0;
    // Removes the registration; a running service is not stopped.
    virtual Result<void> deleteService(ScHandle service) = 0;
    virtual void closeServiceHandle(ScHandle handle) = 0;
};

ServiceInstaller& systemServiceInstaller();

}  // namespace lintra::platform
