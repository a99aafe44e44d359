// A small service framework: the service application (install, uninstall or
// run), the service main, and the service thread that takes control codes one
// at a time and reports each state change to the service manager.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "job/mainqueue.h"
#include "platform/eventlog.h"
#include "platform/messagebox.h"
#include "platform/servicehost.h"
#include "platform/serviceinstall.h"

namespace lintra::service {

// What the framework talks to; the real system's by default.
struct ServicePlatform {
    platform::ServiceHost& host = platform::systemServiceHost();
    platform::ServiceInstaller& installer = platform::systemServiceInstaller();
    platform::EventLog& eventLog = platform::systemEventLog();
    platform::MessageBoxes& messages = platform::systemMessageBoxes();
};

inline constexpr std::uint32_t kWaitHint = 5000;

// The refusals of /install for a program folder from which the service could
// not start: the program folder, then the folder or file in the way; for the
// second also the account, twice.
inline constexpr const char* kPrivateFolderText =
    "Service \"%s\" cannot be installed from %s: the service gets a private, empty %s of its own and "
    "would not find its program there. Move the program folder (with lintra.ini beside it) to a lasting "
    "place such as /opt/lintra and run /install from there.";
inline constexpr const char* kNotReachableText =
    "Service \"%s\" cannot be installed from %s: the service account %s cannot reach its program, "
    "%s is closed to it. Move the program folder (with lintra.ini beside it) to a place such as "
    "/opt/lintra, or let the account %s traverse every folder on the way and read and run the program, "
    "and run /install again.";
inline constexpr std::uint32_t kAcceptedControls =
    platform::scm::kAcceptStop | platform::scm::kAcceptPauseContinue | platform::scm::kAcceptShutdown;

class Service {
public:
    Service(std::string name, ServicePlatform& sys);
    virtual ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const std::string& name() const { return name_; }
    std::string displayName;
    std::uint32_t serviceType = platform::scm::kServiceWin32OwnProcess;
    std::uint32_t startType = platform::scm::kAutoStart;
    std::uint32_t errorControl = platform::scm::kErrorNormal;
    // Linux: the unprivileged account the service runs as, and the files it
    // may write (both empty: root, nothing taken away).
    std::string accountName;
    std::vector<std::string> writableFiles;
    // Linux: whether the service must be allowed to bind a port below 1024
    // (asked at install).
    virtual bool needsPrivilegedPort() { return false; }
    // The folder the installed service may write besides writableFile
    // (its spool folder); none by default.
    virtual std::string writableFolder() { return {}; }
    // What a successful /install adds to its message about what the service
    // still lacks to be of use (empty: nothing).
    virtual std::string installWarning() { return {}; }

    // The start handler: true once the service runs; an error it throws is
    // a failed start with that error's text.
    virtual bool start() = 0;
    // The stop handler: false when the service cannot stop now.
    virtual bool stop() = 0;

    // Hands a control code to the service main (on the dispatcher's thread).
    void control(std::uint32_t code);
    // The service main: registers the control entry, starts the service,
    // takes the control codes one at a time until one ends the run, and
    // reports stopped.
    void serviceMain(const std::vector<std::string>& args);
    // An error entry with the service's name as source.
    void logError(const std::string& text);

    std::uint32_t state() const { return state_; }
    // True when the service run failed to start.
    bool startFailed() const { return startFailed_; }

private:
    void reportStatus(std::uint32_t state);
    std::uint32_t nextControl();
    void runControls();
    // Handles one control code; false when the run must end.
    bool handleControl(std::uint32_t code);
    // The handlers of the control codes, each false when the run must end.
    bool onStopControl();
    bool onPauseControl();
    bool onContinueControl();
    bool onInterrogateControl();
    bool onShutdownControl();

    std::string name_;
    ServicePlatform& sys_;
    platform::StatusHandle status_ = 0;
    std::uint32_t state_ = platform::scm::kStopped;
    std::uint32_t lastReported_ = 0;
    bool startFailed_ = false;
    // The service-specific exit code of a failed start: the socket error
    // number when the listener could not bind, else 1.
    std::uint32_t startFailureCode_ = 1;

    std::mutex mutex_;
    std::condition_variable controlArrived_;
    std::deque<std::uint32_t> controls_;
};

class ServiceApplication {
public:
    // programFile: the running program file (its name is the source of the
    // application's event-log entries).
    ServiceApplication(std::string programFile, ServicePlatform& sys);

    void setService(Service& service) { service_ = &service; }
    // Installs, uninstalls or runs the service by the switches; returns the
    // program's exit code.
    int run(const std::vector<std::string>& args);
    // Hands a step to the main thread (queued, in order).
    void queue(std::function<void()> step) { queue_.post(std::move(step)); }

private:
    // The service manager with all access; on failure the error box.
    platform::ScHandle openManager();
    int install(bool silent);
    int uninstall(bool silent);
    int runService();
    std::string binaryPath() const;
    std::string programName() const;

    std::string programFile_;
    ServicePlatform& sys_;
    Service* service_ = nullptr;
    job::MainQueue queue_;
};

}  // namespace lintra::service
