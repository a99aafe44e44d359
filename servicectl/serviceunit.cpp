#include "servicectl/serviceunit.h"

#include <exception>
#include <memory>

#include "servicectl/servicemanager.h"

namespace lintra::servicectl {

namespace {

// A manager with its defaults (local machine, no locking), active.
std::unique_ptr<TServiceManager> activeManager(platform::ServiceControlManager& scm)
{
    auto manager = std::make_unique<TServiceManager>(scm);
    manager->SetActive(true);
    return manager;
}

template <typename Request>
std::string requestByName(const std::string& Name, platform::ServiceControlManager& scm,
                          Request request)
{
    std::string result;
    const auto manager = activeManager(scm);
    try {
        request(manager->ServiceByName(Name));
    } catch (const std::exception& e) {
        // The unit's own errors, OS errors and assertion errors alike.
        result = e.what();
    }
    return result;
}

} // namespace

std::string ServiceStatusText(const std::string& Name, platform::ServiceControlManager& scm)
{
    const auto manager = activeManager(scm);
    bool found = false;
    for (int i = 0; i < manager->ServiceCount() && !found; ++i)
        found = manager->Services(i).ServiceName() == Name;
    if (!found)
        return kNotInstalled;
    switch (manager->ServiceByName(Name).State()) {
    case TServiceState::ssStopped:
        return kStopped;
    case TServiceState::ssRunning:
        return kRunning;
    case TServiceState::ssPaused:
        return kPaused;
    default:
        return kPending;
    }
}

std::string StartServiceByName(const std::string& Name, platform::ServiceControlManager& scm)
{
    return requestByName(Name, scm, [](TServiceInfo& s) { s.ServiceStart(false); });
}

std::string StopServiceByName(const std::string& Name, platform::ServiceControlManager& scm)
{
    return requestByName(Name, scm, [](TServiceInfo& s) { s.ServiceStop(false); });
}

} // namespace lintra::servicectl
