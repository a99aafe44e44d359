/*
 * Lets one program install, remove or run a service. Run picks the branch from the switches; in
 * the running branch a second thread sits in the service dispatcher while the calling thread works
 * through queue_ until the dispatcher is done. The dispatcher calls Main, which starts the service
 * thread and waits for it. Control codes cross from Controller to that thread through controls_,
 * guarded by mutex_, so they are handled one after another. setService has to come before Run,
 * since each branch uses service_.
 */
#include "service/servicefw.h"

#include <thread>

#include "platform/file.h"
#include "platform/oserror.h"
#include "platform/text.h"
#include "service/switches.h"

namespace lintra::service {

namespace scm = platform::scm;

// DisplayName must take its copy before name is moved away. Members are initialised in the order
// of their declaration, so DisplayName has to stay declared ahead of name_.
TService::TService(std::string name, ServicePlatform& sys) : DisplayName(name), name_(std::move(name)), sys_(sys) {}

TService::~TService() = default;

void TService::LogMessage(const std::string& text)
{
    sys_.eventLog.reportError(name_, text);
}

// Just queues the code and returns, so the caller is not held up while the service thread carries
// it out.
void TService::Controller(std::uint32_t code)
{
    {
        const std::lock_guard lock(mutex_);
        controls_.push_back(code);
    }
    controlArrived_.notify_one();
}

std::uint32_t TService::NextControl()
{
    std::unique_lock lock(mutex_);
    // The condition also covers a code queued while ServiceStart was still running: it is found at
    // once, without a notify. A wake-up with an empty queue goes back to waiting.
    controlArrived_.wait(lock, [this] { return !controls_.empty(); });
    const std::uint32_t code = controls_.front();
    controls_.pop_front();
    return code;
}

void TService::ReportStatus(std::uint32_t state)
{
    const bool pending = state == scm::kStartPending || state == scm::kStopPending ||
                         state == scm::kContinuePending || state == scm::kPausePending;
    platform::ServiceStatus status;
    status.dwServiceType = ServiceType;
    status.dwCurrentState = state;
    // No controls are offered during the start, because the service thread takes codes only once
    // ServiceStart has returned.
    status.dwControlsAccepted = state == scm::kStartPending ? 0 : kAcceptedControls;
    if (state == scm::kStopped && startFailed_) {
        // A start that failed is no successful run: say so to the manager.
        status.dwWin32ExitCode = platform::kErrorServiceSpecificError;
        status.dwServiceSpecificExitCode = 1;
    }
    // A pending state reported twice in a row shows progress. Main's first StartPending finds
    // lastReported_ 0 and gets check point 0; the repeat from ServiceThread gets 1. Settled states
    // get 0.
    status.dwCheckPoint = pending && state == lastReported_ ? 1 : 0;
    status.dwWaitHint = kWaitHint;
    state_ = state;
    lastReported_ = state;
    if (!sys_.host.SetServiceStatus(status_, status))
        LogMessage(platform::systemErrorText(platform::lastError()));
}

void TService::Main(const std::vector<std::string>& args)
{
    // When arguments are given, the first must be the service's own name; for another name nothing
    // is registered or reported.
    if (!args.empty() && !platform::sameTextNoCase(args[0], name_))
        return;
    // Registration comes first because ReportStatus needs status_; without a handle there is no
    // way to report, so the event log is told instead.
    status_ = sys_.host.RegisterServiceCtrlHandler(name_, GetServiceController());
    if (status_ == 0) {
        LogMessage(platform::systemErrorText(platform::lastError()));
        return;
    }
    ReportStatus(scm::kStartPending);
    std::thread serviceThread([this] { ServiceThread(); });
    // The join makes Stopped the last report and lets startFailed_ be read there without a lock.
    serviceThread.join();
    ReportStatus(scm::kStopped);
}

// An exception that leaves a thread's function ends the program, so standard exceptions are logged
// here. The inner catch turns an error from ServiceStart into a failed start; the outer one ends
// the run, and Main still reports Stopped.
void TService::ServiceThread()
{
    try {
        ReportStatus(scm::kStartPending);
        bool started = false;
        try {
            ServiceStart(started);
        } catch (const std::exception& e) {
            LogMessage(std::string("Service failed on start: ") + e.what());
            // ServiceStart may have set this to true before it threw.
            started = false;
        }
        if (!started) {
            startFailed_ = true;
            return;
        }
        ReportStatus(scm::kRunning);
        while (HandleControl(NextControl())) {
        }
    } catch (const std::exception& e) {
        LogMessage(std::string("Service failed on execute: ") + e.what());
    }
}

bool TService::HandleControl(std::uint32_t code)
{
    // Kept because the pending reports below overwrite state_. A paused service that refuses to
    // stop goes Paused, StopPending and back to Paused.
    const std::uint32_t before = state_;
    const char* request = nullptr;
    switch (code) {
    case scm::kControlStop: request = "stop"; break;
    case scm::kControlPause: request = "pause"; break;
    case scm::kControlContinue: request = "continue"; break;
    case scm::kControlInterrogate: request = "interrogate"; break;
    case platform::kControlShutdown: request = "shutdown"; break;
    default: break;
    }
    try {
        switch (code) {
        case scm::kControlStop: {
            ReportStatus(scm::kStopPending);
            bool stopped = true;
            ServiceStop(stopped);
            if (stopped)
                return false;
            ReportStatus(before);
            return true;
        }
        case scm::kControlPause:
            // Nothing is suspended but the taking of control codes: the
            // listener goes on, so jobs are still printed while paused.
            ReportStatus(scm::kPausePending);
            ReportStatus(scm::kPaused);
            return true;
        case scm::kControlContinue:
            ReportStatus(scm::kContinuePending);
            ReportStatus(scm::kRunning);
            return true;
        case scm::kControlInterrogate:
            ReportStatus(state_);
            return true;
        case platform::kControlShutdown:
            ReportStatus(scm::kStopPending);
            return false;
        default:
            return true;
        }
    } catch (const std::exception& e) {
        if (request)
            LogMessage(std::string("Service failed on ") + request + ": " + e.what());
        else
            LogMessage("Service failed in custom message(" + std::to_string(code) + "): " + e.what());
        // Shutdown cannot be turned down, so the run ends even after an error; other codes fall
        // back to the state before the request.
        if (code == platform::kControlShutdown)
            return false;
        ReportStatus(before);
        return true;
    }
}

TServiceApplication::TServiceApplication(std::string programFile, ServicePlatform& sys)
    : programFile_(std::move(programFile)), sys_(sys)
{
}

std::string TServiceApplication::ProgramName() const
{
    return programFile_.substr(platform::folderOfPath(programFile_).size());
}

// A path with a space is quoted so that it reads as one program name: /opt/my app/svc becomes
// "/opt/my app/svc".
std::string TServiceApplication::BinaryPath() const
{
    return programFile_.find(' ') == std::string::npos ? programFile_ : '"' + programFile_ + '"';
}

// Install wins when both switches are given. Silent drops the success message only; errors are
// still shown.
int TServiceApplication::Run(const std::vector<std::string>& args)
{
    const Switches sw = parseSwitches(args);
    if (sw.install)
        return Install(sw.silent);
    if (sw.uninstall)
        return Uninstall(sw.silent);
    return RunService();
}

namespace {

// Closes a service manager handle when the operation ends.
class ScGuard {
public:
    ScGuard(platform::ServiceInstaller& i, platform::ScHandle h) : i_(i), h_(h) {}
    ~ScGuard()
    {
        if (h_ != 0)
            i_.CloseServiceHandle(h_);
    }
    ScGuard(const ScGuard&) = delete;
    ScGuard& operator=(const ScGuard&) = delete;

private:
    platform::ServiceInstaller& i_;
    platform::ScHandle h_;
};

} // namespace

platform::ScHandle TServiceApplication::OpenManager()
{
    const platform::ScHandle manager = sys_.installer.OpenSCManager();
    if (manager == 0)
        sys_.messages.show(platform::MessageKind::Error, "Application Error",
                           platform::osErrorMessage(platform::lastError()));
    return manager;
}

int TServiceApplication::Install(bool silent)
{
    const platform::ScHandle manager = OpenManager();
    if (manager == 0)
        return 1;
    const ScGuard managerGuard(sys_.installer, manager);
    platform::ServiceDefinition d;
    d.serviceName = service_->Name();
    d.displayName = service_->DisplayName;
    d.serviceType = service_->ServiceType;
    d.startType = service_->StartType;
    d.errorControl = service_->ErrorControl;
    d.binaryPathName = BinaryPath();
    const platform::ScHandle svc = sys_.installer.CreateService(manager, d);
    if (svc == 0) {
        sys_.messages.show(platform::MessageKind::Error, ProgramName(),
                           "Service \"" + service_->DisplayName + "\" failed to install with error: \"" +
                               platform::osErrorMessage(platform::lastError()) + "\"");
        return 1;
    }
    sys_.installer.CloseServiceHandle(svc);
    if (!silent)
        sys_.messages.show(platform::MessageKind::Information, ProgramName(), "Service installed successfully");
    return 0;
}

int TServiceApplication::Uninstall(bool silent)
{
    const platform::ScHandle manager = OpenManager();
    if (manager == 0)
        return 1;
    const ScGuard managerGuard(sys_.installer, manager);
    // Must be called straight after the failing call, while lastError still belongs to it. The
    // guards close their handles only after the message has been built.
    const auto fail = [&] {
        sys_.messages.show(platform::MessageKind::Error, ProgramName(),
                           "Service \"" + service_->DisplayName + "\" failed to uninstall with error: \"" +
                               platform::osErrorMessage(platform::lastError()) + "\"");
        return 1;
    };
    const platform::ScHandle svc = sys_.installer.OpenService(manager, service_->Name());
    if (svc == 0)
        return fail();
    // Declared after managerGuard, so the service handle is closed before the manager's.
    const ScGuard serviceGuard(sys_.installer, svc);
    if (!sys_.installer.DeleteService(svc))
        return fail();
    if (!silent)
        sys_.messages.show(platform::MessageKind::Information, ProgramName(), "Service uninstalled successfully");
    return 0;
}

int TServiceApplication::RunService()
{
    bool dispatched = false;
    int dispatchError = 0;
    std::thread dispatcher([&] {
        dispatched = sys_.host.StartServiceCtrlDispatcher(
            service_->Name(), [this](const std::vector<std::string>& args) { service_->Main(args); });
        // Read on the thread whose call failed, since the system keeps error numbers per thread.
        if (!dispatched)
            dispatchError = platform::lastError();
        // Ends queue_.run on the calling thread, whether or not the dispatcher worked; without it
        // the join below would never be reached.
        queue_.stop();
    });
    // The main loop: queued steps one at a time; an error that leaves a step
    // goes to the event log.
    queue_.run([this](const std::exception& e) { sys_.eventLog.reportError(ProgramName(), e.what()); });
    // After the join, dispatched and dispatchError can be read without a lock.
    dispatcher.join();
    if (!dispatched) {
        sys_.eventLog.reportError(ProgramName(), platform::systemErrorText(dispatchError));
        return 1;
    }
    return service_->StartFailed() ? 1 : 0;
}

} // namespace lintra::service
