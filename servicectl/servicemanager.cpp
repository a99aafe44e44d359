/*
 * Wraps the handle-based calls of a service control manager in objects. Activating a
 * ServiceManager opens the connection and reads the list of services; a ServiceInfo then opens a
 * handle of its own for an operation, with the rights asked for, and closes it afterwards. With
 * live_ off, state and configuration are answered from stored values; with it on, they are queried
 * at each question. The ServiceInfo objects belong to the manager's list, so references to them
 * end with a rebuild or a disconnect.
 */
#include "servicectl/servicemanager.h"

#include <cstddef>
#include <cstdio>
#include <source_location>
#include <utility>

#include "platform/oserror.h"
#include "platform/text.h"

namespace lintra::servicectl {

namespace scm = platform::scm;
using platform::raiseLastOSError;

namespace {

[[noreturn]] void fail(const char* message)
{
    throw ServiceError(message);
}

// "%s (%s, line %d)" from "Assertion failure", this unit's source file and
// the line of the failed assumption.
void check(bool condition, std::source_location where = std::source_location::current())
{
    if (condition)
        return;
    // The default argument is evaluated at the call, so the line is that of the failed check.
    // Folders are cut off: "src/servicectl/servicemanager.cpp" becomes "servicemanager.cpp", and a
    // name without a separator stays whole.
    std::string file = where.file_name();
    if (auto slash = file.find_last_of("/\\"); slash != std::string::npos)
        file.erase(0, slash + 1);
    char text[256];
    std::snprintf(text, sizeof text, "%s (%s, line %d)", "Assertion failure", file.c_str(),
                  static_cast<int>(where.line()));
    throw AssertionError(text);
}

// Runs a closing step when it goes out of scope, on every path.
template <class F>
class Finally {
public:
    explicit Finally(F f) : f_(std::move(f)) {}
    // An exception leaving a destructor would end the program; the steps passed in this unit call
    // closeHandle, which is noexcept.
    ~Finally() { f_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

private:
    F f_;
};

// A buffer of exactly the size a probe asked for; released with its scope.
std::vector<std::byte> bufferOf(std::uint32_t size)
{
    return std::vector<std::byte>(size);
}

} // namespace

// ---------------------------------------------------------------------------
// ServiceManager

ServiceManager::ServiceManager(platform::ServiceControlManager& scm) : scm_(scm) {}

ServiceManager::~ServiceManager()
{
    try {
        setActive(false);
    } catch (...) {
        // A lock that cannot be released now cannot be reported either; the
        // connection goes with the process.
    }
}

void ServiceManager::setActive(bool value)
{
    if (value) {
        if (active())
            return;
        // Rights are fixed when the connection is opened. The lock right is requested only if
        // allowed beforehand, which is why setAllowLocking refuses a change while active.
        std::uint32_t access = scm::kManagerConnect | scm::kManagerEnumerateService;
        if (allowLocking_)
            access |= scm::kManagerLock;
        platform::ScHandle handle = scm_.openManager(machineName_, access);
        if (handle == 0)
            raiseLastOSError();
        handle_ = handle;
        try {
            rebuildServiceList();
        } catch (...) {
            // The connection stands; the list stays empty.
        }
        return;
    }
    if (!active())
        return;
    // The list goes first, because a ServiceInfo that still holds a handle closes it through this
    // manager. The lock is given back before the connection it was taken on is closed.
    freeServiceList();
    if (lock_ != 0)
        unlockDatabase();
    scm_.closeServiceHandle(handle_);
    handle_ = 0;
}

void ServiceManager::setMachineName(const std::string& value)
{
    if (active())
        fail("Cannot change machine name while active");
    machineName_ = value;
}

void ServiceManager::setAllowLocking(bool value)
{
    if (active())
        fail("Cannot change allow locking while active");
    allowLocking_ = value;
}

ServiceInfo& ServiceManager::service(int index)
{
    if (index < 0 || index >= serviceCount())
        fail("Index out of bounds");
    return *services_[static_cast<std::size_t>(index)];
}

// Compares without regard to ASCII case and returns the first match. An unknown name throws, so
// callers need no null check.
ServiceInfo& ServiceManager::serviceByName(const std::string& name)
{
    for (auto& service : services_)
        if (platform::sameAsciiNoCase(service->serviceName_, name))
            return *service;
    fail("Service not found");
}

void ServiceManager::rebuildServiceList()
{
    if (!active())
        fail("BuildServicesList only works when active");
    freeServiceList();
    std::uint32_t needed = 0, count = 0, resume = 0;
    // Probe without a buffer: success means there is nothing to list, and kErrorMoreData means
    // needed now holds the size in bytes. Any other error is raised.
    if (scm_.enumServicesStatus(handle_, scm::kServiceWin32, scm::kServiceStateAll, nullptr, 0,
                                needed, count, resume))
        return;
    if (platform::lastError() != platform::kErrorMoreData)
        raiseLastOSError();
    auto buffer = bufferOf(needed);
    // The second call must start at the first service again, whatever the probe left in resume.
    resume = 0;
    count = 0;
    if (!scm_.enumServicesStatus(handle_, scm::kServiceWin32, scm::kServiceStateAll,
                                 buffer.data(), needed, needed, count, resume))
        return;
    const platform::ServiceRecord* entries = platform::serviceEntries(buffer.data());
    services_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto info = std::make_unique<ServiceInfo>(ServiceInfo::Key{});
        // The entries lie in buffer, which goes when this function returns, so the names are taken
        // into the object's own strings.
        info->serviceName_ = entries[i].serviceName;
        info->displayName_ = entries[i].displayName;
        info->status_ = entries[i].status;
        info->manager_ = this;
        // Equals the position in services_, so service(info.index()) leads back to the same object
        // until the next rebuild.
        info->index_ = static_cast<int>(i);
        services_.push_back(std::move(info));
    }
}

void ServiceManager::deleteService(int /*index*/)
{
    fail("Not implemented");
}

void ServiceManager::freeServiceList() noexcept
{
    services_.clear();
}

void ServiceManager::lockDatabase()
{
    if (!allowLocking_)
        fail("Locking of the service manager not allowed!");
    lock_ = scm_.lockServiceDatabase(handle_);
    if (lock_ == 0)
        raiseLastOSError();
}

void ServiceManager::unlockDatabase()
{
    if (lock_ == 0)
        return;
    // lock_ is cleared only after a successful release; after a failure it stays set, and a later
    // setActive(false) tries again.
    if (!scm_.unlockServiceDatabase(lock_))
        raiseLastOSError();
    lock_ = 0;
}

// ---------------------------------------------------------------------------
// ServiceInfo

ServiceInfo::ServiceInfo(Key) {}

ServiceInfo::~ServiceInfo()
{
    // closeHandle returns on a zero handle before it touches manager_, so an object that was never
    // attached to a manager can be destroyed too.
    closeHandle();
}

platform::ServiceControlManager& ServiceInfo::scm() const
{
    return manager_->scm_;
}

void ServiceInfo::acquireHandle(std::uint32_t access)
{
    // An open handle is kept whatever rights it was opened with. An operation that needs other
    // rights must therefore find the previous handle closed.
    if (handle_ != 0)
        return;
    handle_ = scm().openService(manager_->handle_, serviceName_, access);
    if (handle_ == 0)
        raiseLastOSError();
}

void ServiceInfo::closeHandle() noexcept
{
    if (handle_ == 0)
        return;
    scm().closeServiceHandle(handle_);
    handle_ = 0;
}

// Uses the handle of a running operation if there is one, and leaves it open for that operation;
// it must then include the query right. Otherwise a handle is opened for this one query. status_
// is replaced only after the query succeeded.
void ServiceInfo::refreshStatus()
{
    platform::ServiceStatus status;
    if (handle_ != 0) {
        if (!scm().queryServiceStatus(handle_, status))
            raiseLastOSError();
    } else {
        acquireHandle(scm::kServiceQueryStatus);
        Finally shut([this] { closeHandle(); });
        if (!scm().queryServiceStatus(handle_, status))
            raiseLastOSError();
    }
    status_ = status;
}

ServiceState ServiceInfo::state()
{
    if (live_)
        refreshStatus();
    const std::uint32_t code = status_.currentState;
    if (code < scm::kStopped || code > scm::kPaused)
        fail("Service State unknown");
    // The manager's codes run from 1 to 7 in the order of ServiceState, which starts at 0: Running
    // is code 4 and becomes ordinal 3. Reordering the enum would break this.
    return static_cast<ServiceState>(code - 1);
}

ServiceAccepts ServiceInfo::accepts()
{
    if (live_)
        refreshStatus();
    ServiceAccepts result;
    const std::uint32_t bits = status_.controlsAccepted;
    if (bits & scm::kAcceptStop)
        result.include(ServiceAccept::Stop);
    if (bits & scm::kAcceptPauseContinue)
        result.include(ServiceAccept::PauseContinue);
    if (bits & scm::kAcceptShutdown)
        result.include(ServiceAccept::Shutdown);
    return result;
}

// Polls until the target is reached, sleeping for the service's own wait hint, or 5000 if it gives
// none. The check point must move between two polls. With hint 2000 and check point 1, it sleeps
// 2000 and goes on if the check point is now 2, but throws if it is still 1.
void ServiceInfo::waitForState(std::uint32_t target)
{
    refreshStatus();
    while (status_.currentState != target) {
        const std::uint32_t checkPoint = status_.checkPoint;
        scm().sleep(status_.waitHint != 0 ? status_.waitHint : 5000);
        refreshStatus();
        if (status_.currentState == target)
            return;
        if (status_.checkPoint == checkPoint)
            fail("Service did not react within timeframe given");
    }
}

void ServiceInfo::control(std::uint32_t access, ServiceAccept needed, const char* refusal,
                           std::uint32_t control, std::uint32_t target, bool wait)
{
    acquireHandle(access);
    // Stays in scope through the wait at the end, so the status polls share this handle; that is
    // why the callers add the query right to access.
    Finally shut([this] { closeHandle(); });
    // With live_ on, accepts() asks the service afresh; with it off, the last stored status
    // decides. A null refusal skips the test.
    if (refusal != nullptr && !accepts().contains(needed))
        fail(refusal);
    // Zero is no control code here but stands for a start request, which has a call of its own.
    if (control == 0) {
        if (!scm().startService(handle_, 0, nullptr))
            raiseLastOSError();
    } else {
        platform::ServiceStatus ignored;
        if (!scm().controlService(handle_, control, ignored))
            raiseLastOSError();
    }
    if (wait)
        waitForState(target);
}

void ServiceInfo::start(bool wait)
{
    // A stopped service has no controls to accept, so no refusal is passed and the ServiceAccept
    // argument goes unused.
    control(scm::kServiceStart | scm::kServiceQueryStatus, ServiceAccept::Stop, nullptr, 0,
            scm::kRunning, wait);
}

void ServiceInfo::stop(bool wait)
{
    control(scm::kServiceStop | scm::kServiceQueryStatus, ServiceAccept::Stop,
            "Service cannot be Stopped", scm::kControlStop, scm::kStopped, wait);
}

void ServiceInfo::pause(bool wait)
{
    control(scm::kServicePauseContinue | scm::kServiceQueryStatus, ServiceAccept::PauseContinue,
            "Service cannot be paused", scm::kControlPause, scm::kPaused, wait);
}

void ServiceInfo::resume(bool wait)
{
    control(scm::kServicePauseContinue | scm::kServiceQueryStatus, ServiceAccept::PauseContinue,
            "Service cannot be continued", scm::kControlContinue, scm::kRunning, wait);
}

void ServiceInfo::setState(ServiceState value)
{
    // state() refreshes by itself when live_ is on; otherwise the stored status may be old and is
    // read anew here.
    if (!live_)
        refreshStatus();
    // A service in transition is first left to settle where it is heading, since the choices below
    // know only settled states. If Stopped is wanted during StartPending, this waits for Running
    // and then stops the service.
    switch (state()) {
    case ServiceState::StartPending: waitForState(scm::kRunning); break;
    case ServiceState::StopPending: waitForState(scm::kStopped); break;
    case ServiceState::ContinuePending: waitForState(scm::kRunning); break;
    case ServiceState::PausePending: waitForState(scm::kPaused); break;
    default: break;
    }
    const ServiceState s = state();
    switch (value) {
    case ServiceState::Stopped:
        if (s != ServiceState::Stopped)
            stop(true);
        break;
    case ServiceState::Running:
        if (s == ServiceState::Stopped)
            start(true);
        else if (s == ServiceState::Paused)
            resume(true);
        break;
    case ServiceState::Paused:
        // A stopped service cannot be paused directly, so it is started first. The wait for
        // Running also leaves a fresh status_, from which pause learns whether pausing is
        // accepted.
        if (s == ServiceState::Stopped) {
            start(true);
            try {
                pause(true);
            } catch (...) {
                // Leave the service as it was found; a failing stop's error
                // replaces the pause's.
                stop(true);
                throw;
            }
        } else if (s == ServiceState::Running) {
            pause(true);
        }
        break;
    default:
        fail("Cannot set a transitional state in TServiceInfo.");
    }
}

void ServiceInfo::findDependents()
{
    if (dependentsSearched_)
        return;
    // A search that threw partway can leave null entries behind, and dependentsSearched_ is still
    // false then, so the next one begins with an empty list.
    dependents_.clear();
    acquireHandle(scm::kServiceEnumerateDependents);
    Finally shut([this] { closeHandle(); });
    std::uint32_t needed = 0, count = 0;
    if (scm().enumDependentServices(handle_, scm::kServiceStateAll, nullptr, 0, needed, count))
        return;
    if (platform::lastError() != platform::kErrorMoreData)
        raiseLastOSError();
    auto buffer = bufferOf(needed);
    if (!scm().enumDependentServices(handle_, scm::kServiceStateAll, buffer.data(), needed, needed,
                                     count))
        raiseLastOSError();
    const platform::ServiceRecord* entries = platform::serviceEntries(buffer.data());
    dependents_.resize(count);
    // These pointers are not owned; they point into the manager's list. A dependent that is
    // missing from that list makes serviceByName throw.
    for (std::uint32_t i = 0; i < count; ++i)
        dependents_[i] = &manager_->serviceByName(entries[i].serviceName);
    dependentsSearched_ = true;
}

int ServiceInfo::dependentCount()
{
    findDependents();
    return static_cast<int>(dependents_.size());
}

ServiceInfo& ServiceInfo::dependent(int index)
{
    findDependents();
    if (index < 0 || index >= static_cast<int>(dependents_.size()))
        fail("Index out of bounds");
    return *dependents_[static_cast<std::size_t>(index)];
}

void ServiceInfo::readConfig()
{
    acquireHandle(scm::kServiceQueryConfig);
    Finally shut([this] { closeHandle(); });
    std::uint32_t needed = 0;
    // The probe has no buffer and is expected to fail with kErrorInsufficientBuffer, which leaves
    // the size in needed. Success here would be a broken assumption.
    check(!scm().queryServiceConfig(handle_, nullptr, 0, needed));
    if (platform::lastError() != platform::kErrorInsufficientBuffer)
        raiseLastOSError();
    auto buffer = bufferOf(needed);
    if (!scm().queryServiceConfig(handle_, buffer.data(), needed, needed))
        raiseLastOSError();
    const platform::ServiceConfigRecord& config = *platform::serviceConfig(buffer.data());
    check((config.serviceType & scm::kServiceWin32) != 0);
    // kServiceWin32 is a mask over the own-process and shared-process bits. With the Windows
    // values, type 0x110 masked with 0x30 gives 0x10, an own process, and its 0x100 bit marks it
    // interactive.
    ownProcess_ = (config.serviceType & scm::kServiceWin32) == scm::kServiceWin32OwnProcess;
    interactive_ = (config.serviceType & scm::kServiceInteractiveProcess) != 0;
    switch (config.startType) {
    case scm::kAutoStart: startType_ = ServiceStartup::Automatic; break;
    case scm::kDemandStart: startType_ = ServiceStartup::Manual; break;
    case scm::kDisabled: startType_ = ServiceStartup::Disabled; break;
    default: fail("Service Start Type unknown");
    }
    binaryPath_ = config.binaryPathName;
    userName_ = config.serviceStartName;
    // Set last, so a read that threw is repeated at the next question.
    configQueried_ = true;
}

bool ServiceInfo::ownProcess()
{
    // One read fills all the configuration fields, so with live_ off the first question to any of
    // these getters also serves the later ones.
    if (live_ || !configQueried_)
        readConfig();
    return ownProcess_;
}

bool ServiceInfo::interactive()
{
    if (live_ || !configQueried_)
        readConfig();
    return interactive_;
}

ServiceStartup ServiceInfo::startType()
{
    if (live_ || !configQueried_)
        readConfig();
    return startType_;
}

const std::string& ServiceInfo::binaryPath()
{
    if (live_ || !configQueried_)
        readConfig();
    return binaryPath_;
}

void ServiceInfo::setStartType(ServiceStartup value)
{
    // Always reads afresh, so the comparison uses the current start type. It also closes its query
    // handle, without which acquireHandle below would keep that one and lack the right to change.
    // An equal value returns before any lock is needed.
    readConfig();
    if (value == startType_)
        return;
    // Indexed by the ordinal of ServiceStartup, so the order must match: Manual is 1 and picks
    // kDemandStart.
    static constexpr std::uint32_t kStartTypes[] = {scm::kAutoStart, scm::kDemandStart,
                                                    scm::kDisabled};
    // Stands outside the try: if locking is not allowed or fails, there is nothing to undo yet.
    manager_->lockDatabase();
    try {
        acquireHandle(scm::kServiceChangeConfig);
        // kNoChange and the null pointers leave the other settings as they are.
        if (!scm().changeServiceConfig(handle_, scm::kNoChange,
                                       kStartTypes[static_cast<std::size_t>(value)],
                                       scm::kNoChange, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr))
            raiseLastOSError();
        // Stored only after the manager took the change, so a failure keeps the old value.
        startType_ = value;
    } catch (...) {
        // Handle and lock go on every path; a failing unlock's error replaces
        // the change's.
        closeHandle();
        manager_->unlockDatabase();
        throw;
    }
    closeHandle();
    manager_->unlockDatabase();
}

} // namespace lintra::servicectl
