/*
 * An in-memory service control manager that answers from a list of fake services instead of the
 * operating system and logs the calls made to it. A service call first goes through record, which
 * logs it and may make it fail on request, then through a handle and access check, and only then
 * reads or changes the fake service. Handles come from openManager and openService and carry the
 * access asked for, so later calls are refused when that access is missing. A refusal sets the
 * platform's last error and returns false, zero or an empty text. State changes happen at once or
 * are queued as a script, which status queries then play back one step at a time.
 */
#include "tests/fakes/fakescm.h"

#include <stdexcept>

#include "platform/oserror.h"

namespace lintra::testing {

namespace scm = platform::scm;
using platform::ScHandle;
using platform::ServiceStatus;

namespace {

// Digits come out lowest first, so each is put in front of the ones before: 31 gives 'f', then
// '1', hence 0x1f. The loop tests at its end so that zero still yields one digit, 0x0.
std::string hex(std::uint32_t v)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), digits[v % 16]);
        v /= 16;
    } while (v != 0);
    return "0x" + s;
}

} // namespace

ServiceStatus serviceStatus(std::uint32_t state, std::uint32_t accepted, std::uint32_t checkPoint,
                            std::uint32_t waitHint)
{
    ServiceStatus s;
    s.serviceType = scm::kServiceWin32OwnProcess;
    s.currentState = state;
    s.controlsAccepted = accepted;
    s.checkPoint = checkPoint;
    s.waitHint = waitHint;
    return s;
}

FakeScm::FakeScm() = default;

// The display name is kept twice: enumeration reads it from the service, queryServiceConfig from
// its config. A test that changes it later has to set both to keep the two answers alike.
FakeService& FakeScm::add(const std::string& name, const std::string& displayName,
                          std::uint32_t state, std::uint32_t accepted)
{
    FakeService s;
    s.name = name;
    s.displayName = displayName;
    s.status = serviceStatus(state, accepted);
    s.config.displayName = displayName;
    s.config.binaryPathName = "C:\\Program Files\\" + name + ".exe";
    s.config.serviceStartName = "LocalSystem";
    services_.push_back(std::move(s));
    return services_.back();
}

// For names that must exist, so a typo in a test throws at once; find is the variant that returns
// null. Methods that pass a handle's name here rely on openService having checked it.
FakeService& FakeScm::service(const std::string& name)
{
    if (auto* s = find(name))
        return *s;
    throw std::out_of_range("no fake service " + name);
}

FakeService* FakeScm::find(const std::string& name)
{
    for (auto& s : services_)
        if (s.name == name)
            return &s;
    return nullptr;
}

// nth counts calls of op from now on: 1 refuses the very next one, 3 lets two through and refuses
// the third. The entry is used up once it fires. Do not pass 0, which is the mark failAlways uses
// for an entry that stays.
void FakeScm::failNext(const std::string& op, int code, int nth)
{
    failures_.push_back({op, code, nth});
}

void FakeScm::failAlways(const std::string& op, int code)
{
    failures_.push_back({op, code, 0});
}

void FakeScm::clearFailures()
{
    failures_.clear();
}

int FakeScm::count(const std::string& prefix) const
{
    return static_cast<int>(callsOf(prefix).size());
}

// Matches from the start of the logged text, arguments included, so "OpenService(" finds every
// opening and "OpenService(name," only those of one service. An empty prefix returns the whole
// log.
std::vector<std::string> FakeScm::callsOf(const std::string& prefix) const
{
    std::vector<std::string> result;
    for (const auto& c : calls_)
        if (c.compare(0, prefix.size(), prefix) == 0)
            result.push_back(c);
    return result;
}

// Returns true when the call must fail, with the last error already set, so callers leave at once.
// The call is logged before that, which means refused calls appear in the log too.
bool FakeScm::record(const std::string& op, const std::string& args)
{
    calls_.push_back(op + "(" + args + ")");
    // Runs before the failures are looked at, so the hook can still arrange a failure for this
    // very call, and adding one cannot disturb the loop below.
    if (afterRecord)
        afterRecord(op);
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->op != op)
            continue;
        if (it->countdown == 0)
            return refuse(it->code);
        // Several entries for one op count down side by side until one fires. With nth 2 and code
        // 5 queued before nth 1 and code 6, the first call fails with 6 and the second with 5.
        if (--it->countdown == 0) {
            // The code is copied first because erasing the entry invalidates the iterator.
            const int code = it->code;
            failures_.erase(it);
            return refuse(code);
        }
    }
    return false;
}

// Always returns true, so record can pass it on as "refused" and the bool methods can write
// !refuse(code) to set the error and return false in one step.
bool FakeScm::refuse(int code)
{
    platform::setLastError(code);
    return true;
}

// An unknown handle or one of the wrong kind is reported as invalid before access is considered.
// All bits in access must have been granted; 0 asks for none. The pointer refers to the entry in
// handles_, so it must not be used after that handle is closed.
const FakeScm::Handle* FakeScm::handleOf(ScHandle h, bool manager, std::uint32_t access)
{
    auto it = handles_.find(h);
    if (it == handles_.end() || it->second.isManager != manager) {
        refuse(platform::kErrorInvalidHandle);
        return nullptr;
    }
    if ((it->second.access & access) != access) {
        refuse(platform::kErrorAccessDenied);
        return nullptr;
    }
    return &it->second;
}

ScHandle FakeScm::openManager(const std::string& machineName, std::uint32_t access)
{
    if (record("OpenSCManager", machineName + "," + hex(access)))
        return 0;
    // Handles and database locks draw on the same counter, so a lock value never equals a handle
    // value.
    const ScHandle h = next_ += 4;
    handles_[h] = Handle{true, {}, access};
    return h;
}

bool FakeScm::enumServicesStatus(ScHandle manager, std::uint32_t serviceType,
                                 std::uint32_t serviceState, void* buffer, std::uint32_t bufSize,
                                 std::uint32_t& bytesNeeded, std::uint32_t& servicesReturned,
                                 std::uint32_t& resumeHandle)
{
    // Cleared before anything can fail, so a refused call never leaves an old count behind.
    servicesReturned = 0;
    if (record("EnumServicesStatus", hex(serviceType) + "," + std::to_string(serviceState) +
                                         ",size=" + std::to_string(bufSize) +
                                         ",resume=" + std::to_string(resumeHandle)))
        return false;
    if (!handleOf(manager, true, scm::kManagerEnumerateService))
        return false;
    // The type and state filters are only logged; every fake service is listed, whatever its
    // state.
    std::vector<platform::ServiceEntry> entries;
    for (const auto& s : services_)
        entries.push_back({s.name, s.displayName, s.status});
    if (!platform::packServiceEntries(entries, buffer, bufSize, bytesNeeded, servicesReturned))
        return false;
    // The list is packed in one go, so success leaves nothing to resume. On failure the caller's
    // value stays as it was.
    resumeHandle = 0;
    return true;
}

ScHandle FakeScm::openService(ScHandle manager, const std::string& serviceName,
                              std::uint32_t access)
{
    if (record("OpenService", serviceName + "," + hex(access)))
        return 0;
    // Any open manager handle will do here, since no particular right is asked for.
    if (!handleOf(manager, true, 0))
        return 0;
    if (!find(serviceName)) {
        refuse(platform::kErrorServiceDoesNotExist);
        return 0;
    }
    const ScHandle h = next_ += 4;
    handles_[h] = Handle{false, serviceName, access};
    return h;
}

bool FakeScm::queryServiceStatus(ScHandle service, ServiceStatus& status)
{
    // Looked up apart from handleOf so that the log line can be written before the handle is
    // checked; an unknown handle is logged as "?".
    auto it = handles_.find(service);
    if (record("QueryServiceStatus", it != handles_.end() ? it->second.name : "?"))
        return false;
    const Handle* h = handleOf(service, false, scm::kServiceQueryStatus);
    if (!h)
        return false;
    // The parameter hides the member function of the same name, hence this->.
    FakeService& s = this->service(h->name);
    // Each successful query moves the script on by one step, and the last step stays as the
    // status. With pending and stopped queued, three queries read pending, stopped, stopped.
    if (!s.script.empty()) {
        s.status = s.script.front();
        s.script.pop_front();
    }
    status = s.status;
    return true;
}

// An empty result means either a refused call or a service without a failure text; only the former
// sets the last error.
std::string FakeScm::serviceFailureText(ScHandle service)
{
    auto it = handles_.find(service);
    if (record("ServiceFailureText", it != handles_.end() ? it->second.name : "?"))
        return {};
    const Handle* h = handleOf(service, false, scm::kServiceQueryStatus);
    if (!h)
        return {};
    return this->service(h->name).failureText;
}

bool FakeScm::controlService(ScHandle service, std::uint32_t control, ServiceStatus& status)
{
    auto it = handles_.find(service);
    if (record("ControlService",
               (it != handles_.end() ? it->second.name : "?") + "," + std::to_string(control)))
        return false;
    // Every control other than stop needs the pause and continue right, including unknown ones,
    // which are refused only in the switch below.
    const std::uint32_t access =
        control == scm::kControlStop ? scm::kServiceStop : scm::kServicePauseContinue;
    const Handle* h = handleOf(service, false, access);
    if (!h)
        return false;
    FakeService& s = this->service(h->name);
    // Checked before the accepted controls, so a stopped service reports "not active" even when it
    // accepts nothing.
    if (s.status.currentState == scm::kStopped)
        return !refuse(platform::kErrorServiceNotActive);
    const std::uint32_t needed =
        control == scm::kControlStop ? scm::kAcceptStop : scm::kAcceptPauseContinue;
    if ((s.status.controlsAccepted & needed) == 0)
        return !refuse(platform::kErrorInvalidServiceControl);
    const std::vector<ServiceStatus>* then = nullptr;
    ServiceStatus final;
    switch (control) {
    case scm::kControlStop:
        then = &s.onStop;
        final = serviceStatus(scm::kStopped);
        break;
    case scm::kControlPause:
        then = &s.onPause;
        final = serviceStatus(scm::kPaused, s.status.controlsAccepted);
        break;
    case scm::kControlContinue:
        then = &s.onContinue;
        final = serviceStatus(scm::kRunning, s.status.controlsAccepted);
        break;
    default: return !refuse(platform::kErrorInvalidServiceControl);
    }
    // Without a script the new state holds at once. With one, the status stays unchanged until the
    // next query, so the caller gets the state from before the control here. Assigning also drops
    // steps left over from an earlier control.
    if (then->empty())
        s.status = final;
    else
        s.script.assign(then->begin(), then->end());
    status = s.status;
    return true;
}

bool FakeScm::startService(ScHandle service, std::uint32_t numArgs, const char* const*)
{
    auto it = handles_.find(service);
    if (record("StartService", (it != handles_.end() ? it->second.name : "?") + "," +
                                   std::to_string(numArgs)))
        return false;
    const Handle* h = handleOf(service, false, scm::kServiceStart);
    if (!h)
        return false;
    FakeService& s = this->service(h->name);
    // Judged by the current status alone: after a scripted start the service still counts as
    // stopped until a query takes the first step.
    if (s.status.currentState != scm::kStopped)
        return !refuse(platform::kErrorServiceAlreadyRunning);
    if (s.config.startType == scm::kDisabled)
        return !refuse(platform::kErrorServiceDisabled);
    if (s.onStart.empty())
        s.status = serviceStatus(scm::kRunning, scm::kAcceptStop | scm::kAcceptPauseContinue);
    else
        s.script.assign(s.onStart.begin(), s.onStart.end());
    return true;
}

bool FakeScm::enumDependentServices(ScHandle service, std::uint32_t serviceState, void* buffer,
                                    std::uint32_t bufSize, std::uint32_t& bytesNeeded,
                                    std::uint32_t& servicesReturned)
{
    servicesReturned = 0;
    auto it = handles_.find(service);
    if (record("EnumDependentServices", (it != handles_.end() ? it->second.name : "?") + "," +
                                            std::to_string(serviceState) +
                                            ",size=" + std::to_string(bufSize)))
        return false;
    const Handle* h = handleOf(service, false, scm::kServiceEnumerateDependents);
    if (!h)
        return false;
    std::vector<platform::ServiceEntry> entries;
    // A dependent need not have been added as a service; one that was not is listed under its own
    // name and as stopped. The state filter is only logged.
    for (const auto& name : this->service(h->name).dependents) {
        const FakeService* d = find(name);
        entries.push_back({name, d ? d->displayName : name,
                           d ? d->status : serviceStatus(scm::kStopped)});
    }
    return platform::packServiceEntries(entries, buffer, bufSize, bytesNeeded, servicesReturned);
}

bool FakeScm::queryServiceConfig(ScHandle service, void* buffer, std::uint32_t bufSize,
                                 std::uint32_t& bytesNeeded)
{
    auto it = handles_.find(service);
    if (record("QueryServiceConfig", (it != handles_.end() ? it->second.name : "?") +
                                         ",size=" + std::to_string(bufSize)))
        return false;
    const Handle* h = handleOf(service, false, scm::kServiceQueryConfig);
    if (!h)
        return false;
    const FakeService& s = this->service(h->name);
    // Lets a test have the usual size probe with an empty buffer succeed and ask for no bytes,
    // instead of going through packServiceConfig.
    if (bufSize == 0 && s.configProbeSucceeds) {
        bytesNeeded = 0;
        return true;
    }
    return platform::packServiceConfig(s.config, buffer, bufSize, bytesNeeded);
}

bool FakeScm::changeServiceConfig(ScHandle service, std::uint32_t serviceType,
                                  std::uint32_t startType, std::uint32_t errorControl,
                                  const char* binaryPathName, const char* loadOrderGroup,
                                  std::uint32_t* tagId, const char* dependencies,
                                  const char* serviceStartName, const char* password,
                                  const char* displayName)
{
    auto it = handles_.find(service);
    // The log tells only whether any text or tag pointer was passed, as ",null" or ",texts", and
    // not what it held.
    const bool allNull = !binaryPathName && !loadOrderGroup && !tagId && !dependencies &&
                         !serviceStartName && !password && !displayName;
    if (record("ChangeServiceConfig",
               (it != handles_.end() ? it->second.name : "?") + "," + hex(serviceType) + "," +
                   std::to_string(startType) + "," + hex(errorControl) +
                   (allNull ? ",null" : ",texts")))
        return false;
    const Handle* h = handleOf(service, false, scm::kServiceChangeConfig);
    if (!h)
        return false;
    FakeService& s = this->service(h->name);
    // kNoChange keeps a number and a null pointer keeps the path, whereas an empty path replaces
    // it. Of the pointer arguments only the path is stored.
    if (serviceType != scm::kNoChange)
        s.config.serviceType = serviceType;
    if (startType != scm::kNoChange)
        s.config.startType = startType;
    if (errorControl != scm::kNoChange)
        s.config.errorControl = errorControl;
    if (binaryPathName)
        s.config.binaryPathName = binaryPathName;
    return true;
}

platform::ScLock FakeScm::lockServiceDatabase(ScHandle manager)
{
    if (record("LockServiceDatabase", ""))
        return 0;
    if (!handleOf(manager, true, scm::kManagerLock))
        return 0;
    // One lock at a time, whichever manager handle took it; a second request is refused until
    // unlockServiceDatabase removes the first.
    if (!locks_.empty()) {
        refuse(platform::kErrorServiceDatabaseLocked);
        return 0;
    }
    const platform::ScLock lock = next_ += 4;
    locks_[lock] = true;
    return lock;
}

bool FakeScm::unlockServiceDatabase(platform::ScLock lock)
{
    if (record("UnlockServiceDatabase", ""))
        return false;
    // Erasing nothing means the lock was never given out or is already released, so unlocking
    // twice fails the second time.
    if (locks_.erase(lock) == 0)
        return !refuse(platform::kErrorInvalidHandle);
    return true;
}

bool FakeScm::closeServiceHandle(ScHandle handle)
{
    auto it = handles_.find(handle);
    const std::string what =
        it == handles_.end() ? "?" : (it->second.isManager ? "manager" : it->second.name);
    // A failure requested by the test leaves the handle open and usable.
    if (record("CloseServiceHandle", what))
        return false;
    if (it == handles_.end())
        return !refuse(platform::kErrorInvalidHandle);
    handles_.erase(it);
    return true;
}

// Does not wait: it only moves the fake clock on, so 250 adds 250 ms at once. It writes to the log
// directly, so neither the hook nor requested failures apply to it.
void FakeScm::sleep(std::uint32_t milliseconds)
{
    calls_.push_back("Sleep(" + std::to_string(milliseconds) + ")");
    clockMs_ += milliseconds;
}

} // namespace lintra::testing
