#include "servicectl/serviceunit.h"

#include <optional>

#include "platform/oserror.h"
#include "platform/text.h"

namespace lintra::servicectl {

namespace scm = platform::scm;

namespace {

// The service the manager finds for `name`, none when it has none; a
// failure to ask is raised.
std::optional<platform::ServiceEntry> lookUp(const std::string& name, platform::ServiceControl& control)
{
    auto found = control.findService(name);
    if (!found)
        throw platform::OSError(found.error().code, platform::osErrorMessage(found.error().code));
    if (found.value().empty())
        return std::nullopt;
    // Only the first entry is judged; the callers still compare its name with the one asked for.
    return found.value().front();
}

}  // namespace

std::string serviceStatusText(const std::string& name, platform::ServiceControl& control)
{
    const auto service = lookUp(name, control);
    if (!service || service->serviceName != name)
        return kNotInstalled;
    switch (service->status.currentState) {
    case scm::kStopped:
        return kStopped;
    case scm::kRunning:
        return kRunning;
    case scm::kPaused:
        return kPaused;
    case scm::kStartPending:
    case scm::kStopPending:
    case scm::kContinuePending:
    case scm::kPausePending:
        return kPending;
    default:
        throw ServiceError(kStateUnknownText);
    }
}

std::string startServiceByName(const std::string& name, platform::ServiceControl& control)
{
    const auto service = lookUp(name, control);
    if (!service || !platform::sameAsciiNoCase(service->serviceName, name))
        return kServiceNotFoundText;
    if (auto sent = control.startService(service->serviceName); !sent)
        return platform::osErrorMessage(sent.error().code);
    return {};
}

std::string stopServiceByName(const std::string& name, platform::ServiceControl& control)
{
    const auto service = lookUp(name, control);
    if (!service || !platform::sameAsciiNoCase(service->serviceName, name))
        return kServiceNotFoundText;
    // controlsAccepted is a set of bits. Without the stop bit no request is sent, and the caller
    // gets the fixed text instead of a system error.
    if ((service->status.controlsAccepted & scm::kAcceptStop) == 0)
        return kCannotBeStoppedText;
    if (auto sent = control.stopService(service->serviceName); !sent)
        return platform::osErrorMessage(sent.error().code);
    return {};
}

std::string serviceFailureText(const std::string& name, platform::ServiceControl& control)
{
    return control.failureText(name);
}

}  // namespace lintra::servicectl
