#include "servicectl/servicemanager.h"

#include <cstddef>
#include <cstdio>
#include <source_location>
#include <utility>

#include "platform/oserror.h"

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
    std::string file = where.file_name();
    if (auto slash = file.find_last_of("/\\"); slash != std::string::npos)
        file.erase(0, slash + 1);
    char text[256];
    std::snprintf(text, sizeof text, "%s (%s, line %d)", "Assertion failure", file.c_str(),
                  static_cast<int>(where.line()));
    throw AssertionError(text);
}

// Upper-cases a to z only; every other byte (and so every non-ASCII
// character of the UTF-8 text) stays as it is.
std::string asciiUpper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Runs a closing step when it goes out of scope, on every path.
template <class F>
class Finally {
public:
    explicit Finally(F f) : f_(std::move(f)) {}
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
// TServiceManager

TServiceManager::TServiceManager(platform::ServiceControlManager& scm) : FScm(scm) {}

TServiceManager::~TServiceManager()
{
    try {
        SetActive(false);
    } catch (...) {
        // A lock that cannot be released now cannot be reported either; the
        // connection goes with the process.
    }
}

void TServiceManager::SetActive(bool value)
{
    if (value) {
        if (Active())
            return;
        platform::OsVersionInfo version;
        version.dwOSVersionInfoSize = scm::kOsVersionInfoSize;
        if (!FScm.GetVersionEx(version))
            raiseLastOSError();
        if (version.dwPlatformId != scm::kPlatformWin32Nt)
            fail("This program only works on Windows NT, 2000 or XP");
        std::uint32_t access = scm::kManagerConnect | scm::kManagerEnumerateService;
        if (FAllowLocking)
            access |= scm::kManagerLock;
        platform::ScHandle handle = FScm.OpenSCManager(FMachineName, access);
        if (handle == 0)
            raiseLastOSError();
        FManager = handle;
        try {
            RebuildServicesList();
        } catch (...) {
            // The connection stands; the list stays empty.
        }
        return;
    }
    if (!Active())
        return;
    FreeServiceList();
    if (FLock != 0)
        UnlockDatabase();
    FScm.CloseServiceHandle(FManager);
    FManager = 0;
}

void TServiceManager::SetMachineName(const std::string& value)
{
    if (Active())
        fail("Cannot change machine name while active");
    FMachineName = value;
}

void TServiceManager::SetAllowLocking(bool value)
{
    if (Active())
        fail("Cannot change allow locking while active");
    FAllowLocking = value;
}

TServiceInfo& TServiceManager::GetService(int index)
{
    if (index < 0 || index >= ServiceCount())
        fail("Index out of bounds");
    return *FServices[static_cast<std::size_t>(index)];
}

TServiceInfo& TServiceManager::GetServiceByName(const std::string& name)
{
    const std::string wanted = asciiUpper(name);
    for (auto& service : FServices)
        if (asciiUpper(service->FServiceName) == wanted)
            return *service;
    fail("Service not found");
}

void TServiceManager::RebuildServicesList()
{
    if (!Active())
        fail("BuildServicesList only works when active");
    FreeServiceList();
    std::uint32_t needed = 0, count = 0, resume = 0;
    if (FScm.EnumServicesStatus(FManager, scm::kServiceWin32, scm::kServiceStateAll, nullptr, 0,
                                needed, count, resume))
        return;
    if (platform::lastError() != scm::kErrorMoreData)
        raiseLastOSError();
    auto buffer = bufferOf(needed);
    resume = 0;
    count = 0;
    if (!FScm.EnumServicesStatus(FManager, scm::kServiceWin32, scm::kServiceStateAll,
                                 buffer.data(), needed, needed, count, resume))
        return;
    const platform::EnumServiceStatus* entries = platform::serviceEntries(buffer.data());
    FServices.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto info = std::make_unique<TServiceInfo>(TServiceInfo::Key{});
        info->FServiceName = entries[i].lpServiceName;
        info->FDisplayName = entries[i].lpDisplayName;
        info->FServiceStatus = entries[i].Status;
        info->FServiceManager = this;
        info->FIndex = static_cast<int>(i);
        FServices.push_back(std::move(info));
    }
}

void TServiceManager::DeleteService(int /*index*/)
{
    fail("Not implemented");
}

void TServiceManager::FreeServiceList() noexcept
{
    FServices.clear();
}

void TServiceManager::LockDatabase()
{
    if (!FAllowLocking)
        fail("Locking of the service manager not allowed!");
    FLock = FScm.LockServiceDatabase(FManager);
    if (FLock == 0)
        raiseLastOSError();
}

void TServiceManager::UnlockDatabase()
{
    if (FLock == 0)
        return;
    if (!FScm.UnlockServiceDatabase(FLock))
        raiseLastOSError();
    FLock = 0;
}

// ---------------------------------------------------------------------------
// TServiceInfo

TServiceInfo::TServiceInfo(Key) {}

TServiceInfo::~TServiceInfo()
{
    ShutHandle();
}

platform::ServiceControlManager& TServiceInfo::Scm() const
{
    return FServiceManager->FScm;
}

void TServiceInfo::AcquireHandle(std::uint32_t access)
{
    if (FHandle != 0)
        return;
    FHandle = Scm().OpenService(FServiceManager->FManager, FServiceName, access);
    if (FHandle == 0)
        raiseLastOSError();
}

void TServiceInfo::ShutHandle() noexcept
{
    if (FHandle == 0)
        return;
    Scm().CloseServiceHandle(FHandle);
    FHandle = 0;
}

void TServiceInfo::RefreshStatus()
{
    platform::ServiceStatus status;
    if (FHandle != 0) {
        if (!Scm().QueryServiceStatus(FHandle, status))
            raiseLastOSError();
    } else {
        AcquireHandle(scm::kServiceQueryStatus);
        Finally shut([this] { ShutHandle(); });
        if (!Scm().QueryServiceStatus(FHandle, status))
            raiseLastOSError();
    }
    FServiceStatus = status;
}

TServiceState TServiceInfo::State()
{
    if (FLive)
        RefreshStatus();
    const std::uint32_t code = FServiceStatus.dwCurrentState;
    if (code < scm::kStopped || code > scm::kPaused)
        fail("Service State unknown");
    return static_cast<TServiceState>(code - 1);
}

TServiceAccepts TServiceInfo::Accepts()
{
    if (FLive)
        RefreshStatus();
    TServiceAccepts result;
    const std::uint32_t bits = FServiceStatus.dwControlsAccepted;
    if (bits & scm::kAcceptStop)
        result.include(TServiceAccept::saStop);
    if (bits & scm::kAcceptPauseContinue)
        result.include(TServiceAccept::saPauseContinue);
    if (bits & scm::kAcceptShutdown)
        result.include(TServiceAccept::saShutdown);
    return result;
}

void TServiceInfo::WaitForState(std::uint32_t target)
{
    RefreshStatus();
    while (FServiceStatus.dwCurrentState != target) {
        const std::uint32_t checkPoint = FServiceStatus.dwCheckPoint;
        Scm().Sleep(FServiceStatus.dwWaitHint != 0 ? FServiceStatus.dwWaitHint : 5000);
        RefreshStatus();
        if (FServiceStatus.dwCurrentState == target)
            return;
        if (FServiceStatus.dwCheckPoint == checkPoint)
            fail("Service did not react within timeframe given");
    }
}

void TServiceInfo::Control(std::uint32_t access, TServiceAccept needed, const char* refusal,
                           std::uint32_t control, std::uint32_t target, bool wait)
{
    AcquireHandle(access);
    Finally shut([this] { ShutHandle(); });
    if (refusal != nullptr && !Accepts().contains(needed))
        fail(refusal);
    if (control == 0) {
        if (!Scm().StartService(FHandle, 0, nullptr))
            raiseLastOSError();
    } else {
        platform::ServiceStatus ignored;
        if (!Scm().ControlService(FHandle, control, ignored))
            raiseLastOSError();
    }
    if (wait)
        WaitForState(target);
}

void TServiceInfo::ServiceStart(bool wait)
{
    Control(scm::kServiceStart | scm::kServiceQueryStatus, TServiceAccept::saStop, nullptr, 0,
            scm::kRunning, wait);
}

void TServiceInfo::ServiceStop(bool wait)
{
    Control(scm::kServiceStop | scm::kServiceQueryStatus, TServiceAccept::saStop,
            "Service cannot be Stopped", scm::kControlStop, scm::kStopped, wait);
}

void TServiceInfo::ServicePause(bool wait)
{
    Control(scm::kServicePauseContinue | scm::kServiceQueryStatus, TServiceAccept::saPauseContinue,
            "Service cannot be paused", scm::kControlPause, scm::kPaused, wait);
}

void TServiceInfo::ServiceContinue(bool wait)
{
    Control(scm::kServicePauseContinue | scm::kServiceQueryStatus, TServiceAccept::saPauseContinue,
            "Service cannot be continued", scm::kControlContinue, scm::kRunning, wait);
}

void TServiceInfo::SetState(TServiceState value)
{
    if (!FLive)
        RefreshStatus();
    switch (State()) {
    case TServiceState::ssStartPending: WaitForState(scm::kRunning); break;
    case TServiceState::ssStopPending: WaitForState(scm::kStopped); break;
    case TServiceState::ssContinuePending: WaitForState(scm::kRunning); break;
    case TServiceState::ssPausePending: WaitForState(scm::kPaused); break;
    default: break;
    }
    const TServiceState s = State();
    switch (value) {
    case TServiceState::ssStopped:
        if (s != TServiceState::ssStopped)
            ServiceStop(true);
        break;
    case TServiceState::ssRunning:
        if (s == TServiceState::ssStopped)
            ServiceStart(true);
        else if (s == TServiceState::ssPaused)
            ServiceContinue(true);
        break;
    case TServiceState::ssPaused:
        if (s == TServiceState::ssStopped) {
            ServiceStart(true);
            try {
                ServicePause(true);
            } catch (...) {
                // Leave the service as it was found; a failing stop's error
                // replaces the pause's.
                ServiceStop(true);
                throw;
            }
        } else if (s == TServiceState::ssRunning) {
            ServicePause(true);
        }
        break;
    default:
        fail("Cannot set a transitional state in TServiceInfo.");
    }
}

void TServiceInfo::FindDependents()
{
    if (FDependentsSearched)
        return;
    FDependents.clear();
    AcquireHandle(scm::kServiceEnumerateDependents);
    Finally shut([this] { ShutHandle(); });
    std::uint32_t needed = 0, count = 0;
    if (Scm().EnumDependentServices(FHandle, scm::kServiceStateAll, nullptr, 0, needed, count))
        return;
    if (platform::lastError() != scm::kErrorMoreData)
        raiseLastOSError();
    auto buffer = bufferOf(needed);
    if (!Scm().EnumDependentServices(FHandle, scm::kServiceStateAll, buffer.data(), needed, needed,
                                     count))
        raiseLastOSError();
    const platform::EnumServiceStatus* entries = platform::serviceEntries(buffer.data());
    FDependents.resize(count);
    for (std::uint32_t i = 0; i < count; ++i)
        FDependents[i] = &FServiceManager->GetServiceByName(entries[i].lpServiceName);
    FDependentsSearched = true;
}

int TServiceInfo::DependentCount()
{
    FindDependents();
    return static_cast<int>(FDependents.size());
}

TServiceInfo& TServiceInfo::GetDependent(int index)
{
    FindDependents();
    if (index < 0 || index >= static_cast<int>(FDependents.size()))
        fail("Index out of bounds");
    return *FDependents[static_cast<std::size_t>(index)];
}

void TServiceInfo::ReadConfig()
{
    AcquireHandle(scm::kServiceQueryConfig);
    Finally shut([this] { ShutHandle(); });
    std::uint32_t needed = 0;
    check(!Scm().QueryServiceConfig(FHandle, nullptr, 0, needed));
    if (platform::lastError() != scm::kErrorInsufficientBuffer)
        raiseLastOSError();
    auto buffer = bufferOf(needed);
    if (!Scm().QueryServiceConfig(FHandle, buffer.data(), needed, needed))
        raiseLastOSError();
    const platform::QueryServiceConfig& config = *platform::serviceConfig(buffer.data());
    check((config.dwServiceType & scm::kServiceWin32) != 0);
    FOwnProcess = (config.dwServiceType & scm::kServiceWin32) == scm::kServiceWin32OwnProcess;
    FInteractive = (config.dwServiceType & scm::kServiceInteractiveProcess) != 0;
    switch (config.dwStartType) {
    case scm::kAutoStart: FStartType = TServiceStartup::ssAutomatic; break;
    case scm::kDemandStart: FStartType = TServiceStartup::ssManual; break;
    case scm::kDisabled: FStartType = TServiceStartup::ssDisabled; break;
    default: fail("Service Start Type unknown");
    }
    FBinaryPath = config.lpBinaryPathName;
    FUserName = config.lpServiceStartName;
    FConfigQueried = true;
}

bool TServiceInfo::OwnProcess()
{
    if (FLive || !FConfigQueried)
        ReadConfig();
    return FOwnProcess;
}

bool TServiceInfo::Interactive()
{
    if (FLive || !FConfigQueried)
        ReadConfig();
    return FInteractive;
}

TServiceStartup TServiceInfo::StartType()
{
    if (FLive || !FConfigQueried)
        ReadConfig();
    return FStartType;
}

const std::string& TServiceInfo::BinaryPath()
{
    if (FLive || !FConfigQueried)
        ReadConfig();
    return FBinaryPath;
}

void TServiceInfo::SetStartType(TServiceStartup value)
{
    ReadConfig();
    if (value == FStartType)
        return;
    static constexpr std::uint32_t kStartTypes[] = {scm::kAutoStart, scm::kDemandStart,
                                                    scm::kDisabled};
    FServiceManager->LockDatabase();
    try {
        AcquireHandle(scm::kServiceChangeConfig);
        if (!Scm().ChangeServiceConfig(FHandle, scm::kNoChange,
                                       kStartTypes[static_cast<std::size_t>(value)],
                                       scm::kNoChange, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr))
            raiseLastOSError();
        FStartType = value;
    } catch (...) {
        // Handle and lock go on every path; a failing unlock's error replaces
        // the change's.
        ShutHandle();
        FServiceManager->UnlockDatabase();
        throw;
    }
    ShutHandle();
    FServiceManager->UnlockDatabase();
}

} // namespace lintra::servicectl
