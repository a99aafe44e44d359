// Object access to the service control manager: a TServiceManager connects to
// the manager of one machine and holds a snapshot list of its services; a
// TServiceInfo reads and changes one of them (state, accepted controls,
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

enum class TServiceState {
    ssStopped,
    ssStartPending,
    ssStopPending,
    ssRunning,
    ssContinuePending,
    ssPausePending,
    ssPaused
};

enum class TServiceAccept { saStop, saPauseContinue, saShutdown };

// A set of TServiceAccept: bit n for ordinal n.
class TServiceAccepts {
public:
    constexpr TServiceAccepts() = default;
    constexpr TServiceAccepts(std::initializer_list<TServiceAccept> members)
    {
        for (auto m : members)
            include(m);
    }
    constexpr bool contains(TServiceAccept a) const { return (bits_ & bit(a)) != 0; }
    constexpr void include(TServiceAccept a) { bits_ = static_cast<std::uint8_t>(bits_ | bit(a)); }
    constexpr std::uint8_t bits() const { return bits_; }
    constexpr bool operator==(const TServiceAccepts&) const = default;

private:
    static constexpr std::uint8_t bit(TServiceAccept a)
    {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(a));
    }
    std::uint8_t bits_ = 0;
};

enum class TServiceStartup { ssAutomatic, ssManual, ssDisabled };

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

class TServiceManager;

class TServiceInfo {
    struct Key {
        explicit Key() = default;
    };
    friend class TServiceManager;

public:
    // Only the manager creates these objects (it alone can make a Key).
    explicit TServiceInfo(Key);
    virtual ~TServiceInfo();
    TServiceInfo(const TServiceInfo&) = delete;
    TServiceInfo& operator=(const TServiceInfo&) = delete;

    const std::string& ServiceName() const { return FServiceName; }
    const std::string& DisplayName() const { return FDisplayName; }
    int Index() const { return FIndex; }

    bool Live() const { return FLive; }
    void SetLive(bool value) { FLive = value; }

    TServiceState State();
    void SetState(TServiceState value);
    TServiceAccepts Accepts();

    bool OwnProcess();
    bool Interactive();
    TServiceStartup StartType();
    void SetStartType(TServiceStartup value);
    const std::string& BinaryPath();

    int DependentCount();
    TServiceInfo& Dependents(int index) { return GetDependent(index); }
    TServiceInfo& GetDependent(int index);

    void ServiceStart(bool wait);
    void ServiceStop(bool wait);
    void ServicePause(bool wait);
    void ServiceContinue(bool wait);

private:
    void AcquireHandle(std::uint32_t access);
    void ShutHandle() noexcept;
    void RefreshStatus();
    void WaitForState(std::uint32_t target);
    void FindDependents();
    void ReadConfig();
    // Steps shared by the four control requests.
    void Control(std::uint32_t access, TServiceAccept needed, const char* refusal,
                 std::uint32_t control, std::uint32_t target, bool wait);
    platform::ServiceControlManager& Scm() const;

    int FIndex = 0;
    TServiceManager* FServiceManager = nullptr;
    platform::ScHandle FHandle = 0;
    platform::ServiceStatus FServiceStatus{};
    std::string FServiceName;
    std::string FDisplayName;
    bool FDependentsSearched = false;
    std::vector<TServiceInfo*> FDependents;
    bool FLive = false;
    bool FConfigQueried = false;
    bool FOwnProcess = false;
    bool FInteractive = false;
    TServiceStartup FStartType = TServiceStartup::ssAutomatic;
    std::string FBinaryPath;
    std::string FUserName;
};

class TServiceManager {
    friend class TServiceInfo;

public:
    // scm: the service control manager to talk to (the system's by default).
    explicit TServiceManager(platform::ServiceControlManager& scm = platform::systemServiceManager());
    virtual ~TServiceManager();
    TServiceManager(const TServiceManager&) = delete;
    TServiceManager& operator=(const TServiceManager&) = delete;

    bool Active() const { return FManager != 0; }
    void SetActive(bool value);
    const std::string& MachineName() const { return FMachineName; }
    void SetMachineName(const std::string& value);
    bool AllowLocking() const { return FAllowLocking; }
    void SetAllowLocking(bool value);

    int ServiceCount() const { return static_cast<int>(FServices.size()); }
    TServiceInfo& Services(int index) { return GetService(index); }
    TServiceInfo& ServiceByName(const std::string& name) { return GetServiceByName(name); }
    TServiceInfo& GetService(int index);
    TServiceInfo& GetServiceByName(const std::string& name);

    void RebuildServicesList();
    [[noreturn]] void DeleteService(int index);

private:
    void FreeServiceList() noexcept;
    void LockDatabase();
    void UnlockDatabase();

    platform::ServiceControlManager& FScm;
    platform::ScHandle FManager = 0;
    platform::ScLock FLock = 0;
    std::string FMachineName;
    std::vector<std::unique_ptr<TServiceInfo>> FServices;
    bool FAllowLocking = false;
};

} // namespace lintra::servicectl
