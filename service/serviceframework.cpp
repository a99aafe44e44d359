/*
 * Runs a service under the system's service manager and registers or removes it there.
 * ServiceApplication::run() picks one of three paths from the switches, each of which uses the
 * service_ set beforehand. When serving, a second thread runs the dispatcher, which calls
 * serviceMain(), while the calling thread runs queued steps until the dispatcher returns. Control
 * codes go through a queue guarded by mutex_, so the handler only stores them and runControls()
 * acts on them one by one. Each change of state is told to the manager through reportStatus(),
 * which needs the handle serviceMain() stores first.
 */
#include "service/serviceframework.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "platform/file.h"
#include "platform/oserror.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "service/switches.h"

namespace lintra::service {

namespace scm = platform::scm;

// Members are initialised in the order of their declaration, so displayName must be declared
// before name_: the other way round it would copy a string already moved from.
Service::Service(std::string name, ServicePlatform& sys)
    : displayName(name), name_(std::move(name)), sys_(sys)
{}

Service::~Service() = default;

void Service::logError(const std::string& text) { sys_.eventLog.reportError(name_, text); }

// Stores the code and returns without waiting for its effect. A code that comes while start() is
// still running stays in the queue until runControls() reaches its loop.
void Service::control(std::uint32_t code)
{
    {
        // The inner block gives the lock up before the notify, so the woken thread does not run
        // straight into a held mutex.
        const std::lock_guard lock(mutex_);
        controls_.push_back(code);
    }
    controlArrived_.notify_one();
}

// Blocks until a code is there and hands the codes out in order of arrival. The condition on the
// wait covers a code queued before the wait began as well as a wake-up without one.
std::uint32_t Service::nextControl()
{
    std::unique_lock lock(mutex_);
    controlArrived_.wait(lock, [this] { return !controls_.empty(); });
    const std::uint32_t code = controls_.front();
    controls_.pop_front();
    return code;
}

// Keeps the state as the current one even when the manager does not take the report; that failure
// is only logged.
void Service::reportStatus(std::uint32_t state)
{
    const bool pending = state == scm::kStartPending || state == scm::kStopPending ||
        state == scm::kContinuePending || state == scm::kPausePending;
    platform::ServiceStatus status;
    status.serviceType = serviceType;
    status.currentState = state;
    // No control is accepted while the start is pending; every other state announces the same set.
    status.controlsAccepted = state == scm::kStartPending ? 0 : kAcceptedControls;
    if (state == scm::kStopped && startFailed_) {
        // A start that failed is no successful run: say so to the manager,
        // with the socket error number when the port could not be bound, so
        // that whoever started it can tell why.
        status.win32ExitCode = platform::kErrorServiceSpecificError;
        status.serviceSpecificExitCode = startFailureCode_;
    }
    // A pending state reported twice running counts as progress: serviceMain() and then
    // runControls() report kStartPending, so the second report carries 1, and the kRunning after
    // it carries 0.
    status.checkPoint = pending && state == lastReported_ ? 1 : 0;
    status.waitHint = kWaitHint;
    state_ = state;
    lastReported_ = state;
    if (const auto reported = sys_.host.setServiceStatus(status_, status); !reported)
        logError(reported.error().text);
}

void Service::serviceMain(const std::vector<std::string>& args)
{
    // An empty argument list is accepted; a first argument that names another service ends the
    // call before anything is registered.
    if (!args.empty() && !platform::sameTextNoCase(args[0], name_))
        return;
    // The handler captures this, so the Service must outlive the time in which the host can call
    // it.
    auto registered = sys_.host.registerControlHandler(name_, [this](std::uint32_t code) { control(code); });
    if (!registered) {
        logError(registered.error().text);
        return;
    }
    status_ = registered.value();
    reportStatus(scm::kStartPending);
    runControls();
    reportStatus(scm::kStopped);
}

// Starts the service and then handles codes until one ends the run. Standard exceptions are caught
// here, so serviceMain() still gets to report kStopped.
void Service::runControls()
{
    try {
        reportStatus(scm::kStartPending);
        bool started = false;
        try {
            started = start();
        } catch (const std::exception& e) {
            const std::string text = std::string("Service failed on start: ") + e.what();
            logError(text);
            // Only a socket error supplies a code of its own: a bind that fails with 98, address
            // in use on Linux, later appears as serviceSpecificExitCode 98.
            if (const auto* socketError = dynamic_cast<const platform::SocketError*>(&e))
                startFailureCode_ = static_cast<std::uint32_t>(socketError->code());
            sys_.host.reportStartFailure(status_, text);
            started = false;
        }
        if (!started) {
            // Must be set before the return, because the kStopped report in serviceMain() reads it
            // to decide on the exit code.
            startFailed_ = true;
            return;
        }
        reportStatus(scm::kRunning);
        while (handleControl(nextControl())) {
        }
    } catch (const std::exception& e) {
        logError(std::string("Service failed on execute: ") + e.what());
    }
}

// The results are reversed: stop() returning true means stopped, and false from here ends the
// loop. A refused stop puts back the state held before, for example kPaused.
bool Service::onStopControl()
{
    const std::uint32_t before = state_;
    reportStatus(scm::kStopPending);
    if (stop())
        return false;
    reportStatus(before);
    return true;
}

// Nothing is suspended but the taking of control codes: the listener goes
// on, so jobs are still printed while paused.
bool Service::onPauseControl()
{
    reportStatus(scm::kPausePending);
    reportStatus(scm::kPaused);
    return true;
}

bool Service::onContinueControl()
{
    reportStatus(scm::kContinuePending);
    reportStatus(scm::kRunning);
    return true;
}

bool Service::onInterrogateControl()
{
    reportStatus(state_);
    return true;
}

// The system goes down: no stop handler, the run just ends.
bool Service::onShutdownControl()
{
    reportStatus(scm::kStopPending);
    return false;
}

// Returns whether the run goes on. An exception from a handler is logged and, except at shutdown,
// the earlier state is reported again, so the manager does not keep seeing a pending one.
bool Service::handleControl(std::uint32_t code)
{
    // Each control code the service takes: its name in a failure's text and
    // its handler. Any other code does nothing.
    struct Control {
        std::uint32_t code;
        const char* request;
        bool (Service::*handle)();
    };
    static constexpr Control kControls[] = {
        {scm::kControlStop, "stop", &Service::onStopControl},
        {scm::kControlPause, "pause", &Service::onPauseControl},
        {scm::kControlContinue, "continue", &Service::onContinueControl},
        {scm::kControlInterrogate, "interrogate", &Service::onInterrogateControl},
        {platform::kControlShutdown, "shutdown", &Service::onShutdownControl},
    };
    const auto* control = std::find_if(std::begin(kControls), std::end(kControls),
                                       [code](const Control& c) { return c.code == code; });
    if (control == std::end(kControls))
        return true;
    // Read before the handler runs, since its first report overwrites state_.
    const std::uint32_t before = state_;
    try {
        return (this->*control->handle)();
    } catch (const std::exception& e) {
        logError(std::string("Service failed on ") + control->request + ": " + e.what());
        // A failed shutdown still ends the run: the system goes down anyway.
        if (code == platform::kControlShutdown)
            return false;
        reportStatus(before);
        return true;
    }
}

ServiceApplication::ServiceApplication(std::string programFile, ServicePlatform& sys)
    : programFile_(std::move(programFile)), sys_(sys)
{}

std::string ServiceApplication::programName() const
{
    // The folder keeps its trailing separator, so for "/opt/lintra/lintrahost" the first 12
    // characters go and "lintrahost" is left.
    return programFile_.substr(platform::folderOfPath(programFile_).size());
}

std::string ServiceApplication::binaryPath() const
{
    // The manager takes this as a command line, where an unquoted path would be open to splitting
    // at its space.
    return programFile_.find(' ') == std::string::npos ? programFile_ : '"' + programFile_ + '"';
}

int ServiceApplication::run(const std::vector<std::string>& args)
{
    // With both switches given, install wins. The result is the program's exit code.
    const Switches sw = parseSwitches(args);
    if (sw.install)
        return install(sw.silent);
    if (sw.uninstall)
        return uninstall(sw.silent);
    return runService();
}

namespace {

// Closes a service manager handle when the operation ends.
class ScGuard {
public:
    ScGuard(platform::ServiceInstaller& i, platform::ScHandle h) : i_(i), h_(h) {}
    ~ScGuard()
    {
        if (h_ != 0)
            i_.closeServiceHandle(h_);
    }
    // A copy would close the same handle a second time.
    ScGuard(const ScGuard&) = delete;
    ScGuard& operator=(const ScGuard&) = delete;

private:
    platform::ServiceInstaller& i_;
    platform::ScHandle h_;
};

}  // namespace

// Returns 0 after showing the error itself, so callers just end with 1.
platform::ScHandle ServiceApplication::openManager()
{
    const auto manager = sys_.installer.openManager();
    if (!manager) {
        sys_.messages.show(platform::MessageKind::Error, "Application Error",
                           platform::osErrorMessage(manager.error().code));
        return 0;
    }
    return manager.value();
}

namespace {

// The text with each "%s" replaced by the next argument.
std::string filled(std::string_view format, std::initializer_list<std::string_view> args)
{
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Only the format is scanned, so a "%s" inside an argument stays as text. When the
        // arguments run out the rest is kept: "%s in %s" with only "a" gives "a in %s".
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != args.end()) {
            out += *next++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace

int ServiceApplication::install(bool silent)
{
    const platform::ScHandle manager = openManager();
    if (manager == 0)
        return 1;
    const ScGuard managerGuard(sys_.installer, manager);
    platform::ServiceDefinition d;
    d.serviceName = service_->name();
    d.displayName = service_->displayName;
    d.serviceType = service_->serviceType;
    d.startType = service_->startType;
    d.errorControl = service_->errorControl;
    d.binaryPathName = binaryPath();
    d.programFile = programFile_;
    d.account = service_->accountName;
    d.writableFiles = service_->writableFiles;
    d.writableFolder = service_->writableFolder();
    d.privilegedPort = service_->needsPrivilegedPort();
    // A folder the installed service could not start from is refused before
    // anything is written or any account made.
    const platform::LocationProblem problem = sys_.installer.checkProgramLocation(d);
    if (problem.kind != platform::LocationProblem::Kind::None) {
        std::string folder(platform::folderOfPath(programFile_));
        // "/opt/lintra/" is shown as "/opt/lintra", while the root "/" stays, as removing its only
        // character would leave nothing.
        if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
            folder.pop_back();
        const std::string text = problem.kind == platform::LocationProblem::Kind::PrivateFolder
            ? filled(kPrivateFolderText, {service_->displayName, folder, problem.path})
            : filled(kNotReachableText, {service_->displayName, folder, d.account, problem.path, d.account});
        sys_.messages.show(platform::MessageKind::Error, programName(), text);
        return 1;
    }
    const auto svc = sys_.installer.createService(manager, d);
    if (!svc) {
        sys_.messages.show(platform::MessageKind::Error, programName(),
                           "Service \"" + service_->displayName + "\" failed to install with error: \"" +
                               platform::osErrorMessage(svc.error().code) + "\"");
        return 1;
    }
    sys_.installer.closeServiceHandle(svc.value());
    // Silent drops only the success message and, with it, the warning; the errors above are shown
    // either way.
    if (!silent) {
        std::string text = "Service installed successfully";
        if (const std::string warning = service_->installWarning(); !warning.empty())
            text += "\n" + warning;
        sys_.messages.show(platform::MessageKind::Information, programName(), text);
    }
    return 0;
}

int ServiceApplication::uninstall(bool silent)
{
    const platform::ScHandle manager = openManager();
    if (manager == 0)
        return 1;
    const ScGuard managerGuard(sys_.installer, manager);
    const auto fail = [&](const platform::SystemError& error) {
        sys_.messages.show(platform::MessageKind::Error, programName(),
                           "Service \"" + service_->displayName + "\" failed to uninstall with error: \"" +
                               platform::osErrorMessage(error.code) + "\"");
        return 1;
    };
    const auto svc = sys_.installer.openService(manager, service_->name());
    if (!svc)
        return fail(svc.error());
    // Declared after managerGuard and so destroyed first: the service's handle is closed before
    // the manager's.
    const ScGuard serviceGuard(sys_.installer, svc.value());
    // A running service is stopped first and waited for: removed while it
    // runs, it would go on serving with its old settings and hold the port
    // against the next installation.
    if (const auto stopped = sys_.installer.stopService(svc.value()); !stopped)
        return fail(stopped.error());
    if (const auto deleted = sys_.installer.deleteService(svc.value()); !deleted)
        return fail(deleted.error());
    if (!silent)
        sys_.messages.show(platform::MessageKind::Information, programName(),
                           "Service uninstalled successfully");
    return 0;
}

int ServiceApplication::runService()
{
    // The dispatcher returns once the service has stopped; meanwhile this
    // thread runs the steps the service queues.
    platform::Result<void> dispatched;
    std::thread dispatcher([&] {
        dispatched = sys_.host.startDispatcher(
            service_->name(), [this](const std::vector<std::string>& args) { service_->serviceMain(args); });
        // Reached whether the dispatcher succeeded or failed; without it the main loop below would
        // go on waiting and the join would never be reached.
        queue_.stop();
    });
    // The main loop: queued steps one at a time; an error that leaves a step
    // goes to the event log.
    queue_.run([this](const std::exception& e) { sys_.eventLog.reportError(programName(), e.what()); });
    // The other thread writes dispatched, so it may be read only after this join.
    dispatcher.join();
    if (!dispatched) {
        sys_.eventLog.reportError(programName(), dispatched.error().text);
        return 1;
    }
    // The dispatcher can succeed although the service's own start failed; that also has to give a
    // failing exit code.
    return service_->startFailed() ? 1 : 0;
}

}  // namespace lintra::service
