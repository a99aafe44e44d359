// Object access to the service control manager: a ServiceManager connects to
// the manager of one machine and holds a snapshot list of its services; a
// ServiceInfo reads and changes one of them (state, accepted controls,
// configuration, start type, dependents).
//
// Failures of this unit raise ServiceError (or AssertionError for a broken
// programming assumption); failed platform calls raise platform::OSError.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/scm.h"

namespace lintra::servicectl {

enum class ServiceState {
    Stopped,
    StartPending,
    StopPending,
    Running,
    ContinuePending,
    PausePending,
    Paused
};

enum class ServiceAccept { Stop, PauseContinue, Shutdown };

// A set of ServiceAccept: bit n for ordinal n.
class ServiceAccepts {
public:
    constexpr ServiceAccepts() = default;
    constexpr ServiceAccepts(std::initializer_list<ServiceAccept> members)
    {
        for (auto m : members)
            include(m);
    }
    constexpr bool contains(ServiceAccept a) const { return (bits_ & bit(a)) != 0; }
    constexpr void include(ServiceAccept a) { bits_ = static_cast<std::uint8_t>(bits_ | bit(a)); }
    constexpr std::uint8_t bits() const { return bits_; }
    constexpr bool operator==(const ServiceAccepts&) const = default;

private:
    static constexpr std::uint8_t bit(ServiceAccept a)
    {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(a));
    }
    std::uint8_t bits_ = 0;
};

enum class ServiceStartup { Automatic, Manual, Disabled };

// The unit's own failures, with their English messages.
class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed assertion: "Assertion failure (servicemanager.cpp, line N)".
class AssertionError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class ServiceManager;

class ServiceInfo {
    struct Key {
        explicit Key() = default;
    };
    friend class ServiceManager;

public:
    // Only the manager creates these objects (it alone can make a Key).
    explicit ServiceInfo(Key);
    virtual ~ServiceInfo();
    ServiceInfo(const ServiceInfo&) = delete;
    ServiceInfo& operator=(const ServiceInfo&) = delete;

    const std::string& serviceName() const { return serviceName_; }
    const std::string& displayName() const { return displayName_; }
    int index() const { return index_; }

    bool live() const { return live_; }
    void setLive(bool value) { live_ = value; }

    ServiceState state();
    void setState(ServiceState value);
    ServiceAccepts accepts();

    bool ownProcess();
    bool interactive();
    ServiceStartup startType();
    void setStartType(ServiceStartup value);
    const std::string& binaryPath();

    int dependentCount();
    ServiceInfo& dependent(int index);

    void start(bool wait);
    void stop(bool wait);
    void pause(bool wait);
    void resume(bool wait);

private:
    void acquireHandle(std::uint32_t access);
    void closeHandle() noexcept;
    void refreshStatus();
    void waitForState(std::uint32_t target);
    void findDependents();
    void readConfig();
    // Steps shared by the four control requests.
    void control(std::uint32_t access, ServiceAccept needed, const char* refusal,
                 std::uint32_t control, std::uint32_t target, bool wait);
    platform::ServiceControlManager& scm() const;

    int index_ = 0;
    ServiceManager* manager_ = nullptr;
    platform::ScHandle handle_ = 0;
    platform::ServiceStatus status_{};
    std::string serviceName_;
    std::string displayName_;
    bool dependentsSearched_ = false;
    std::vector<ServiceInfo*> dependents_;
    bool live_ = false;
    bool configQueried_ = false;
    bool ownProcess_ = false;
    bool interactive_ = false;
    ServiceStartup startType_ = ServiceStartup::Automatic;
    std::string binaryPath_;
    std::string userName_;
};

class ServiceManager {
    friend class ServiceInfo;

public:
    // scm: the service control manager to talk to (the system's by default).
    explicit ServiceManager(platform::ServiceControlManager& scm = platform::systemServiceManager());
    virtual ~ServiceManager();
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    bool active() const { return handle_ != 0; }
    void setActive(bool value);
    const std::string& machineName() const { return machineName_; }
    void setMachineName(const std::string& value);
    bool allowLocking() const { return allowLocking_; }
    void setAllowLocking(bool value);

    int serviceCount() const { return static_cast<int>(services_.size()); }
    ServiceInfo& service(int index);
    ServiceInfo& serviceByName(const std::string& name);

    void rebuildServiceList();
    [[noreturn]] void deleteService(int index);

private:
    void freeServiceList() noexcept;
    void lockDatabase();
    void unlockDatabase();

    platform::ServiceControlManager& scm_;
    platform::ScHandle handle_ = 0;
    platform::ScLock lock_ = 0;
    std::string machineName_;
    std::vector<std::unique_ptr<ServiceInfo>> services_;
    bool allowLocking_ = false;
};

} // namespace lintra::servicectl
