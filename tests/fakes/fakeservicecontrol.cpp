/*
 * Answers service queries, starts and stops from a list of services that a test fills and scripts.
 * Each operation first goes through record, which logs the call and may return an injected error
 * code, and only then looks the service up and applies its state rules. A start or stop either
 * sets the final status at once or loads a script, which later findService calls step through one
 * status at a time. A pending change therefore advances only as the code under test polls.
 */
#include "tests/fakes/fakeservicecontrol.h"

#include <stdexcept>

#include "platform/errorcodes.h"
#include "platform/oserror.h"
#include "platform/text.h"

namespace lintra::testing {

namespace scm = platform::scm;
using platform::ServiceStatus;
using platform::SystemError;

namespace {}  // namespace

ServiceStatus serviceStatus(std::uint32_t state, std::uint32_t accepted)
{
    ServiceStatus s;
    s.serviceType = scm::kServiceWin32OwnProcess;
    s.currentState = state;
    s.controlsAccepted = accepted;
    return s;
}

// With accepted 0 the service refuses a stop, even when its state is running. Names are not
// checked for duplicates, and lookups return the first match.
FakeService& FakeServiceControl::add(const std::string& name, const std::string& displayName,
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

// For the test's own use: the name must match exactly, and an unknown one throws, so that a
// misspelt name does not go unnoticed.
FakeService& FakeServiceControl::service(const std::string& name)
{
    for (auto& s : services_)
        if (s.name == name)
            return s;
    throw std::out_of_range("no fake service " + name);
}

// Lookup for the operations, ignoring ASCII case; null when there is no such service.
FakeService* FakeServiceControl::find(const std::string& name)
{
    for (auto& s : services_)
        if (platform::sameAsciiNoCase(s.name, name))
            return &s;
    return nullptr;
}

void FakeServiceControl::failNext(const std::string& op, int code, int nth)
{
    // An nth of 0 would be the marker for a lasting failure, so count from 1.
    failures_.push_back({op, code, nth});
}

void FakeServiceControl::failAlways(const std::string& op, int code) { failures_.push_back({op, code, 0}); }

void FakeServiceControl::clearFailures() { failures_.clear(); }

int FakeServiceControl::count(const std::string& prefix) const
{
    return static_cast<int>(callsOf(prefix).size());
}

std::vector<std::string> FakeServiceControl::callsOf(const std::string& prefix) const
{
    std::vector<std::string> result;
    for (const auto& c : calls_)
        if (c.compare(0, prefix.size(), prefix) == 0)
            result.push_back(c);
    return result;
}

// Returns the injected error code, or 0 when the call may go ahead.
int FakeServiceControl::record(const std::string& op, const std::string& name)
{
    calls_.push_back(op + "(" + name + ")");
    // Runs before the failures are walked, so the hook can still add one that hits this very call,
    // and its changes to the list do not disturb the loop's iterator.
    if (afterRecord)
        afterRecord(op);
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->op != op)
            continue;
        if (it->countdown == 0)
            return it->code;
        // Only calls of the same operation count down. With nth 2, the first call takes it from 2
        // to 1 and passes; the second reaches 0 and fails. The walk ends there, so later entries
        // are not counted for that call: two failures queued with nth 1 hit two successive calls.
        if (--it->countdown == 0) {
            // Copied first, because erase invalidates the iterator.
            const int code = it->code;
            failures_.erase(it);
            return code;
        }
    }
    return 0;
}

platform::Result<std::vector<platform::ServiceEntry>> FakeServiceControl::findService(const std::string& name)
{
    if (const int code = record("FindService", name))
        return platform::systemError(code);
    FakeService* s = find(name);
    // An unknown service is an empty list, not an error, unlike in the other operations that
    // return a Result.
    if (!s)
        return std::vector<platform::ServiceEntry>{};
    // Once the script runs out, its last status stays. A script of stop pending and stopped gives
    // those on two queries, then stopped each time. A query with an injected failure uses up no
    // step.
    if (!s->script.empty()) {
        s->status = s->script.front();
        s->script.pop_front();
    }
    return std::vector<platform::ServiceEntry>{{s->name, s->displayName, s->status}};
}

platform::Result<platform::ServiceConfig> FakeServiceControl::serviceConfig(const std::string& name)
{
    if (const int code = record("ServiceConfig", name))
        return platform::systemError(code);
    FakeService* s = find(name);
    if (!s)
        return platform::systemError(platform::kErrorServiceDoesNotExist);
    return s->config;
}

platform::Result<void> FakeServiceControl::startService(const std::string& name)
{
    if (const int code = record("StartService", name))
        return platform::systemError(code);
    FakeService* s = find(name);
    if (!s)
        return platform::systemError(platform::kErrorServiceDoesNotExist);
    // Anything but stopped counts as running here, including paused and pending states.
    if (s->status.currentState != scm::kStopped)
        return platform::systemError(platform::kErrorServiceAlreadyRunning);
    if (s->config.startType == scm::kDisabled)
        return platform::systemError(platform::kErrorServiceDisabled);
    if (s->onStart.empty())
        s->status = serviceStatus(scm::kRunning, scm::kAcceptStop | scm::kAcceptPauseContinue);
    else
        s->script.assign(s->onStart.begin(), s->onStart.end());
    return {};
}

platform::Result<void> FakeServiceControl::stopService(const std::string& name)
{
    if (const int code = record("StopService", name))
        return platform::systemError(code);
    FakeService* s = find(name);
    if (!s)
        return platform::systemError(platform::kErrorServiceDoesNotExist);
    if (s->status.currentState == scm::kStopped)
        return platform::systemError(platform::kErrorServiceNotActive);
    // Judged by the current status, so a scripted state must include kAcceptStop for a stop to be
    // accepted.
    if ((s->status.controlsAccepted & scm::kAcceptStop) == 0)
        return platform::systemError(platform::kErrorInvalidServiceControl);
    if (s->onStop.empty())
        s->status = serviceStatus(scm::kStopped);
    else
        s->script.assign(s->onStop.begin(), s->onStop.end());
    return {};
}

std::string FakeServiceControl::failureText(const std::string& name)
{
    // An injected failure gives an empty text, the same answer as for an unknown service.
    if (record("FailureText", name) != 0)
        return {};
    FakeService* s = find(name);
    return s ? s->failureText : std::string();
}

}  // namespace lintra::testing
