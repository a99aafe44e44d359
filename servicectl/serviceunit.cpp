#include "servicectl/serviceunit.h"

#include <exception>
#include <memory>

#include "servicectl/servicemanager.h"

namespace lintra::servicectl {

namespace {

// A manager with its defaults (local machine, no locking), active.
std::unique_ptr<ServiceManager> activeManager(platform::ServiceControlManager& scm)
{
    auto manager = std::make_unique<ServiceManager>(scm);
    manager->setActive(true);
    return manager;
}

template <typename Request>
std::string requestByName(const std::string& name, platform::ServiceControlManager& scm,
                          Request request)
{
    std::string result;
    const auto manager = activeManager(scm);
    try {
        request(manager->serviceByName(name));
    } catch (const std::exception& e) {
        // The unit's own errors, OS errors and assertion errors alike.
        result = e.what();
    }
    return result;
}

} // namespace

std::string serviceStatusText(const std::string& name, platform::ServiceControlManager& scm)
{
    const auto manager = activeManager(scm);
    bool found = false;
    for (int i = 0; i < manager->serviceCount() && !found; ++i)
        found = manager->service(i).serviceName() == name;
    if (!found)
        return kNotInstalled;
    switch (manager->serviceByName(name).state()) {
    case ServiceState::Stopped:
        return kStopped;
    case ServiceState::Running:
        return kRunning;
    case ServiceState::Paused:
        return kPaused;
    default:
        return kPending;
    }
}

std::string startServiceByName(const std::string& name, platform::ServiceControlManager& scm)
{
    return requestByName(name, scm, [](ServiceInfo& s) { s.start(false); });
}

std::string stopServiceByName(const std::string& name, platform::ServiceControlManager& scm)
{
    return requestByName(name, scm, [](ServiceInfo& s) { s.stop(false); });
}

std::string serviceFailureText(const std::string& name, platform::ServiceControlManager& scm)
{
    const platform::ScHandle manager = scm.openManager("", platform::scm::kManagerConnect);
    if (manager == 0)
        return {};
    std::string text;
    if (const platform::ScHandle service = scm.openService(manager, name, platform::scm::kServiceQueryStatus)) {
        text = scm.serviceFailureText(service);
        scm.closeServiceHandle(service);
    }
    scm.closeServiceHandle(manager);
    return text;
}

} // namespace lintra::servicectl
