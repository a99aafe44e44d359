// TServiceManager and TServiceInfo against the scriptable fake: call orders,
// probes, waits and failure paths. Every test ends with no handle or lock
// left open (checked in TearDown).
#include "servicectl/servicemanager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/oserror.h"
#include "tests/fakes/fakescm.h"

namespace lintra::servicectl {
namespace {

namespace scm = platform::scm;
using testing::FakeScm;
using testing::serviceStatus;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint32_t kStopAndPause = scm::kAcceptStop | scm::kAcceptPauseContinue;

// Runs `step` and returns the message of the exception it must throw.
template <class E = std::exception>
std::string errorOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

int osErrorCode(const std::function<void()>& step)
{
    try {
        step();
    } catch (const platform::OSError& e) {
        EXPECT_EQ(e.what(), platform::osErrorMessage(e.code()));
        return e.code();
    }
    ADD_FAILURE() << "no OS error";
    return -1;
}

class ServiceManagerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        manager.reset();
        EXPECT_EQ(fake.openHandles(), 0) << "a handle was left open";
        EXPECT_EQ(fake.heldLocks(), 0) << "the database lock was left held";
    }

    // Activates the manager and forgets the calls of the activation.
    TServiceManager& activate(bool allowLocking = false)
    {
        manager->SetAllowLocking(allowLocking);
        manager->SetActive(true);
        fake.clearCalls();
        return *manager;
    }
    TServiceInfo& info(const std::string& name) { return manager->ServiceByName(name); }

    FakeScm fake;
    std::unique_ptr<TServiceManager> manager = std::make_unique<TServiceManager>(fake);
};

// --- activation, listing ----------------------------------------------------

TEST_F(ServiceManagerTest, ActivationConnectsLocallyAndListsInTheManagersOrder)
{
    fake.add("Spooler", "Print Spooler", scm::kRunning, scm::kAcceptStop);
    fake.add("lintrahost1", "Tiskový server", scm::kStopped);
    manager->SetActive(true);
    EXPECT_TRUE(manager->Active());
    EXPECT_THAT(fake.calls(),
                ElementsAre("GetVersionEx(276)", "OpenSCManager(,0x5)",
                            "EnumServicesStatus(0x30,3,size=0,resume=0)",
                            ::testing::AllOf(::testing::StartsWith("EnumServicesStatus(0x30,3,size="),
                                             ::testing::EndsWith(",resume=0)"))));
    ASSERT_EQ(manager->ServiceCount(), 2);
    EXPECT_EQ(manager->Services(1).ServiceName(), "lintrahost1");
    EXPECT_EQ(manager->Services(1).DisplayName(), "Tiskový server");
    EXPECT_EQ(manager->Services(1).Index(), 1);
    EXPECT_EQ(manager->Services(0).State(), TServiceState::ssRunning);
    EXPECT_FALSE(manager->Services(0).Live());
}

TEST_F(ServiceManagerTest, AllowLockingAddsTheLockRight)
{
    manager->SetAllowLocking(true);
    manager->SetActive(true);
    EXPECT_EQ(fake.callsOf("OpenSCManager"), std::vector<std::string>{"OpenSCManager(,0xd)"});
}

TEST_F(ServiceManagerTest, MachineNameIsPassedOn)
{
    manager->SetMachineName("tiskarna");
    manager->SetActive(true);
    EXPECT_EQ(fake.callsOf("OpenSCManager"), std::vector<std::string>{"OpenSCManager(tiskarna,0x5)"});
}

TEST_F(ServiceManagerTest, ActivatingTwiceReadsTheListOnceAndDeactivatingTwiceIsHarmless)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    manager->SetActive(true);
    EXPECT_TRUE(fake.calls().empty());
    manager->SetActive(false);
    EXPECT_THAT(fake.calls(), ElementsAre("CloseServiceHandle(manager)"));
    EXPECT_FALSE(manager->Active());
    EXPECT_EQ(manager->ServiceCount(), 0);
    manager->SetActive(false);
    EXPECT_EQ(fake.calls().size(), 1u);
}

TEST_F(ServiceManagerTest, ChangesWhileActiveAreRefusedAndKeepTheOldValue)
{
    manager->SetMachineName("one");
    activate(true);
    EXPECT_EQ(errorOf<ServiceError>([&] { manager->SetMachineName("two"); }),
              "Cannot change machine name while active");
    EXPECT_EQ(errorOf<ServiceError>([&] { manager->SetAllowLocking(false); }),
              "Cannot change allow locking while active");
    EXPECT_EQ(manager->MachineName(), "one");
    EXPECT_TRUE(manager->AllowLocking());
}

TEST_F(ServiceManagerTest, NonNtPlatformIsRefused)
{
    fake.platformId = 1;
    EXPECT_EQ(errorOf<ServiceError>([&] { manager->SetActive(true); }),
              "This program only works on Windows NT, 2000 or XP");
    EXPECT_FALSE(manager->Active());
    EXPECT_EQ(fake.count("OpenSCManager"), 0);
}

TEST_F(ServiceManagerTest, FailedConnectionLeavesTheManagerInactive)
{
    fake.failNext("OpenSCManager", scm::kErrorAccessDenied);
    EXPECT_EQ(osErrorCode([&] { manager->SetActive(true); }), 5);
    EXPECT_FALSE(manager->Active());
}

TEST_F(ServiceManagerTest, FailedVersionQueryRaisesTheOsError)
{
    fake.failNext("GetVersionEx", 1150);
    EXPECT_EQ(osErrorCode([&] { manager->SetActive(true); }), 1150);
    EXPECT_FALSE(manager->Active());
}

TEST_F(ServiceManagerTest, SucceedingSizeProbeGivesAnEmptyList)
{
    manager->SetActive(true);
    EXPECT_EQ(fake.count("EnumServicesStatus"), 1);
    EXPECT_EQ(manager->ServiceCount(), 0);
}

TEST_F(ServiceManagerTest, FailingSecondListingCallGivesAnEmptyListWithoutError)
{
    fake.add("a", "A", scm::kStopped);
    fake.failNext("EnumServicesStatus", scm::kErrorMoreData, 2);
    manager->SetActive(true);
    EXPECT_EQ(fake.count("EnumServicesStatus"), 2);
    EXPECT_TRUE(manager->Active());
    EXPECT_EQ(manager->ServiceCount(), 0);
}

TEST_F(ServiceManagerTest, ProbeFailingOtherwiseLeavesTheManagerActiveAndRebuildRaises)
{
    fake.add("a", "A", scm::kStopped);
    fake.failAlways("EnumServicesStatus", scm::kErrorAccessDenied);
    manager->SetActive(true);   // the activation swallows the listing's error
    EXPECT_TRUE(manager->Active());
    EXPECT_EQ(manager->ServiceCount(), 0);
    EXPECT_EQ(osErrorCode([&] { manager->RebuildServicesList(); }), 5);
    fake.clearFailures();
    manager->RebuildServicesList();
    EXPECT_EQ(manager->ServiceCount(), 1);
}

TEST_F(ServiceManagerTest, RebuildWhileInactiveIsRefused)
{
    EXPECT_EQ(errorOf<ServiceError>([&] { manager->RebuildServicesList(); }),
              "BuildServicesList only works when active");
}

TEST_F(ServiceManagerTest, ServiceByNameFoldsAsciiLettersOnly)
{
    fake.add("Café", "Kavárna", scm::kStopped);
    fake.add("zzz", "Z", scm::kStopped);
    activate();
    struct Case {
        const char* name;
        bool found;
    } cases[] = {{"Café", true}, {"CAFé", true}, {"café", true},
                 {"CAFÉ", false}, {"Kavárna", false}, {"Caf", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.found)
            EXPECT_EQ(manager->ServiceByName(c.name).ServiceName(), "Café");
        else
            EXPECT_EQ(errorOf<ServiceError>([&] { manager->ServiceByName(c.name); }),
                      "Service not found");
    }
}

TEST_F(ServiceManagerTest, ServiceByNameTakesTheFirstMatch)
{
    fake.add("spooler", "first", scm::kStopped);
    fake.add("SPOOLER", "second", scm::kStopped);
    activate();
    EXPECT_EQ(manager->ServiceByName("Spooler").DisplayName(), "first");
    EXPECT_EQ(manager->ServiceByName("SPOOLER").DisplayName(), "first");
}

TEST_F(ServiceManagerTest, ServiceByNameInAnEmptyListFails)
{
    activate();
    EXPECT_EQ(errorOf<ServiceError>([&] { manager->ServiceByName("x"); }), "Service not found");
}

TEST_F(ServiceManagerTest, ServicesIndexOutOfBounds)
{
    fake.add("a", "A", scm::kStopped);
    fake.add("b", "B", scm::kStopped);
    activate();
    for (int i : {-1, 2})
        EXPECT_EQ(errorOf<ServiceError>([&] { manager->Services(i); }), "Index out of bounds");
    EXPECT_EQ(manager->Services(1).ServiceName(), "b");
}

TEST_F(ServiceManagerTest, DeleteServiceIsNotImplementedForAnyIndex)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    for (int i : {0, -1, 5})
        EXPECT_EQ(errorOf<ServiceError>([&] { manager->DeleteService(i); }), "Not implemented");
    EXPECT_TRUE(fake.calls().empty());
}

// --- status reads -------------------------------------------------------------

TEST_F(ServiceManagerTest, LiveFalseKeepsTheListingsStateLiveTrueAsksAtEveryRead)
{
    fake.add("a", "A", scm::kRunning, scm::kAcceptStop);
    activate();
    fake.service("a").status = serviceStatus(scm::kPaused, scm::kAcceptPauseContinue);
    TServiceInfo& a = info("a");
    EXPECT_EQ(a.State(), TServiceState::ssRunning);
    EXPECT_EQ(a.Accepts(), TServiceAccepts{TServiceAccept::saStop});
    EXPECT_EQ(fake.count("QueryServiceStatus"), 0);

    a.SetLive(true);
    EXPECT_EQ(a.State(), TServiceState::ssPaused);
    EXPECT_EQ(a.Accepts(), TServiceAccepts{TServiceAccept::saPauseContinue});
    EXPECT_EQ(a.State(), TServiceState::ssPaused);
    EXPECT_EQ(fake.count("QueryServiceStatus"), 3);
    // Each read opened a handle with the query right and closed it again.
    EXPECT_EQ(fake.callsOf("OpenService"), std::vector<std::string>(3, "OpenService(a,0x4)"));
    EXPECT_EQ(fake.count("CloseServiceHandle(a)"), 3);
}

TEST_F(ServiceManagerTest, StateCodesMapAndUnknownCodesAreRefused)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    TServiceInfo& a = info("a");
    a.SetLive(true);
    for (std::uint32_t code = 1; code <= 7; ++code) {
        fake.service("a").status = serviceStatus(code);
        EXPECT_EQ(static_cast<std::uint32_t>(a.State()), code - 1);
    }
    for (std::uint32_t code : {0u, 8u}) {
        fake.service("a").status = serviceStatus(code);
        EXPECT_EQ(errorOf<ServiceError>([&] { a.State(); }), "Service State unknown");
    }
}

TEST_F(ServiceManagerTest, AcceptsTakesTheThreeKnownBitsOnly)
{
    fake.add("a", "A", scm::kRunning, 0xFF);
    activate();
    EXPECT_EQ(info("a").Accepts().bits(), 0x7);
}

TEST_F(ServiceManagerTest, FailedRefreshKeepsTheOldStatus)
{
    fake.add("a", "A", scm::kRunning, scm::kAcceptStop);
    activate();
    TServiceInfo& a = info("a");
    a.SetLive(true);
    fake.service("a").status = serviceStatus(scm::kStopped);
    fake.failNext("QueryServiceStatus", scm::kErrorAccessDenied);
    EXPECT_EQ(osErrorCode([&] { a.State(); }), 5);
    a.SetLive(false);
    EXPECT_EQ(a.State(), TServiceState::ssRunning);
}

// --- control requests ---------------------------------------------------------

TEST_F(ServiceManagerTest, ControlRequestsUseTheirAccessAndCodes)
{
    struct Case {
        const char* name;
        std::uint32_t state;
        std::function<void(TServiceInfo&)> request;
        std::vector<std::string> calls;
    } cases[] = {
        {"start", scm::kStopped, [](TServiceInfo& s) { s.ServiceStart(false); },
         {"OpenService(start,0x14)", "StartService(start,0)", "CloseServiceHandle(start)"}},
        {"stop", scm::kRunning, [](TServiceInfo& s) { s.ServiceStop(false); },
         {"OpenService(stop,0x24)", "ControlService(stop,1)", "CloseServiceHandle(stop)"}},
        {"pause", scm::kRunning, [](TServiceInfo& s) { s.ServicePause(false); },
         {"OpenService(pause,0x44)", "ControlService(pause,2)", "CloseServiceHandle(pause)"}},
        {"continue", scm::kPaused, [](TServiceInfo& s) { s.ServiceContinue(false); },
         {"OpenService(continue,0x44)", "ControlService(continue,3)",
          "CloseServiceHandle(continue)"}},
    };
    for (auto& c : cases)
        fake.add(c.name, c.name, c.state, kStopAndPause);
    activate();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearCalls();
        c.request(info(c.name));
        EXPECT_EQ(fake.calls(), c.calls);
    }
}

TEST_F(ServiceManagerTest, RefusalByTheLastKnownStatusSendsNothing)
{
    fake.add("a", "A", scm::kRunning, 0);
    activate();
    // The service would accept now, but the snapshot says it does not.
    fake.service("a").status = serviceStatus(scm::kRunning, kStopAndPause);
    TServiceInfo& a = info("a");
    EXPECT_EQ(errorOf<ServiceError>([&] { a.ServiceStop(false); }), "Service cannot be Stopped");
    EXPECT_EQ(errorOf<ServiceError>([&] { a.ServicePause(false); }), "Service cannot be paused");
    EXPECT_EQ(errorOf<ServiceError>([&] { a.ServiceContinue(false); }),
              "Service cannot be continued");
    EXPECT_EQ(fake.count("ControlService"), 0);
    EXPECT_EQ(fake.count("CloseServiceHandle(a)"), 3);
    // With Live the test asks the manager first, through the open handle.
    a.SetLive(true);
    fake.clearCalls();
    a.ServiceStop(false);
    EXPECT_THAT(fake.calls(), ElementsAre("OpenService(a,0x24)", "QueryServiceStatus(a)",
                                          "ControlService(a,1)", "CloseServiceHandle(a)"));
}

TEST_F(ServiceManagerTest, StartMakesNoTestOfTheSnapshot)
{
    fake.add("a", "A", scm::kRunning, 0);
    activate();
    fake.service("a").status = serviceStatus(scm::kStopped);
    info("a").ServiceStart(false);
    EXPECT_EQ(fake.count("StartService"), 1);
}

TEST_F(ServiceManagerTest, FailedRequestRaisesTheOsErrorAndClosesTheHandle)
{
    fake.add("a", "A", scm::kRunning, kStopAndPause);
    activate();
    EXPECT_EQ(osErrorCode([&] { info("a").ServiceStart(false); }), 1056);
    EXPECT_THAT(fake.calls(), ElementsAre("OpenService(a,0x14)", "StartService(a,0)",
                                          "CloseServiceHandle(a)"));
    fake.failNext("OpenService", scm::kErrorAccessDenied);
    EXPECT_EQ(osErrorCode([&] { info("a").ServiceStop(false); }), 5);
}

TEST_F(ServiceManagerTest, OsErrorCarriesTheCodeAndItsMessage)
{
    fake.add("a", "A", scm::kRunning, kStopAndPause);
    activate();
    fake.failNext("ControlService", 1061);
    EXPECT_THAT(errorOf<platform::OSError>([&] { info("a").ServiceStop(false); }),
                ::testing::StartsWith("System Error.  Code: 1061.\r\n"));
    fake.failNext("ControlService", 0);
    EXPECT_EQ(errorOf<platform::OSError>([&] { info("a").ServiceStop(false); }),
              "A call to an OS function failed");
}

// --- waiting ------------------------------------------------------------------

TEST_F(ServiceManagerTest, WaitPollsAtTheWaitHintOrEvery5000ms)
{
    struct Case {
        std::uint32_t hint;
        std::uint32_t sleep;
    } cases[] = {{0, 5000}, {2000, 2000}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint);
        FakeScm local;
        local.add("a", "A", scm::kStopped);
        local.service("a").onStart = {serviceStatus(scm::kStartPending, 0, 1, c.hint),
                                    serviceStatus(scm::kStartPending, 0, 2, c.hint),
                                    serviceStatus(scm::kRunning, scm::kAcceptStop)};
        TServiceManager m(local);
        m.SetActive(true);
        local.clearCalls();
        m.ServiceByName("a").ServiceStart(true);
        const std::string sleep = "Sleep(" + std::to_string(c.sleep) + ")";
        EXPECT_THAT(local.calls(),
                    ElementsAre("OpenService(a,0x14)", "StartService(a,0)",
                                "QueryServiceStatus(a)", sleep, "QueryServiceStatus(a)", sleep,
                                "QueryServiceStatus(a)", "CloseServiceHandle(a)"));
        EXPECT_EQ(local.clockMs(), 2ull * c.sleep);
    }
}

TEST_F(ServiceManagerTest, UnchangedCheckpointEndsTheWait)
{
    fake.add("a", "A", scm::kRunning, scm::kAcceptStop);
    fake.service("a").onStop = {serviceStatus(scm::kStopPending, 0, 7, 100),
                                serviceStatus(scm::kStopPending, 0, 7, 100)};
    activate();
    EXPECT_EQ(errorOf<ServiceError>([&] { info("a").ServiceStop(true); }),
              "Service did not react within timeframe given");
    EXPECT_EQ(fake.count("Sleep"), 1);
    EXPECT_EQ(fake.count("CloseServiceHandle(a)"), 1);
}

TEST_F(ServiceManagerTest, ChangingCheckpointKeepsTheWaitGoingWithoutOverallLimit)
{
    fake.add("a", "A", scm::kRunning, scm::kAcceptStop);
    std::vector<platform::ServiceStatus> steps;
    for (std::uint32_t i = 1; i <= 50; ++i)
        steps.push_back(serviceStatus(scm::kStopPending, 0, i, 60000));
    steps.push_back(serviceStatus(scm::kStopped));
    fake.service("a").onStop = steps;
    activate();
    info("a").ServiceStop(true);
    EXPECT_EQ(fake.count("Sleep(60000)"), 50);
    EXPECT_EQ(fake.clockMs(), 50ull * 60000);
    EXPECT_EQ(info("a").State(), TServiceState::ssStopped);
}

TEST_F(ServiceManagerTest, WaitAlreadyAtTargetDoesNotSleep)
{
    fake.add("a", "A", scm::kRunning, kStopAndPause);
    activate();
    info("a").ServicePause(true);
    EXPECT_EQ(fake.count("Sleep"), 0);
    EXPECT_EQ(info("a").State(), TServiceState::ssPaused);
}

// --- State write --------------------------------------------------------------

struct DriveCase {
    const char* title;
    std::uint32_t from;                 // the service's state when the write begins
    TServiceState to;
    std::vector<std::string> requests;  // StartService / ControlService calls, in order
    std::uint32_t final;
};

class DriveTest : public ServiceManagerTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DriveTest, DrivesToTheStableState)
{
    const DriveCase& c = GetParam();
    fake.add("a", "A", scm::kStopped);
    activate();
    fake.service("a").status = serviceStatus(c.from, c.from == scm::kStopped ? 0 : kStopAndPause);
    info("a").SetState(c.to);
    std::vector<std::string> requests;
    for (const auto& call : fake.calls())
        if (call.starts_with("StartService") || call.starts_with("ControlService"))
            requests.push_back(call);
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(fake.service("a").status.dwCurrentState, c.final);
    // The decision started from a fresh status although Live is false.
    EXPECT_EQ(fake.calls().front(), "OpenService(a,0x4)");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriveTest,
    ::testing::Values(
        DriveCase{"StopRunning", scm::kRunning, TServiceState::ssStopped, {"ControlService(a,1)"}, 1},
        DriveCase{"StopPaused", scm::kPaused, TServiceState::ssStopped, {"ControlService(a,1)"}, 1},
        DriveCase{"StopStopped", scm::kStopped, TServiceState::ssStopped, {}, 1},
        DriveCase{"RunStopped", scm::kStopped, TServiceState::ssRunning, {"StartService(a,0)"}, 4},
        DriveCase{"RunPaused", scm::kPaused, TServiceState::ssRunning, {"ControlService(a,3)"}, 4},
        DriveCase{"RunRunning", scm::kRunning, TServiceState::ssRunning, {}, 4},
        DriveCase{"PauseStopped", scm::kStopped, TServiceState::ssPaused,
                  {"StartService(a,0)", "ControlService(a,2)"}, 7},
        DriveCase{"PauseRunning", scm::kRunning, TServiceState::ssPaused, {"ControlService(a,2)"}, 7},
        DriveCase{"PausePaused", scm::kPaused, TServiceState::ssPaused, {}, 7}),
    [](const auto& p) { return std::string(p.param.title); });

TEST_F(ServiceManagerTest, PendingStateIsWaitedForBeforeTheDecision)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    fake.service("a").status = serviceStatus(scm::kStartPending, 0, 1, 300);
    fake.service("a").script = {serviceStatus(scm::kStartPending, 0, 1, 300),
                                serviceStatus(scm::kStartPending, 0, 1, 300),
                                serviceStatus(scm::kStartPending, 0, 2, 300),
                                serviceStatus(scm::kRunning, kStopAndPause)};
    info("a").SetState(TServiceState::ssRunning);
    EXPECT_EQ(fake.count("Sleep(300)"), 2);
    EXPECT_EQ(fake.count("StartService") + fake.count("ControlService"), 0);
}

TEST_F(ServiceManagerTest, PendingTargetRaisesAfterTheWait)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    fake.service("a").status = serviceStatus(scm::kStopPending, 0, 1, 100);
    fake.service("a").script = {serviceStatus(scm::kStopPending, 0, 1, 100),
                                serviceStatus(scm::kStopPending, 0, 1, 100),
                                serviceStatus(scm::kStopped)};
    for (auto target : {TServiceState::ssStartPending, TServiceState::ssStopPending,
                        TServiceState::ssContinuePending, TServiceState::ssPausePending}) {
        EXPECT_EQ(errorOf<ServiceError>([&] { info("a").SetState(target); }),
                  "Cannot set a transitional state in TServiceInfo.");
    }
    EXPECT_EQ(fake.count("Sleep(100)"), 1);   // the first write waited for the stop
    EXPECT_EQ(fake.count("StartService") + fake.count("ControlService"), 0);
}

TEST_F(ServiceManagerTest, FailedPauseAfterStartStopsAgainAndPassesThePauseError)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    fake.failNext("ControlService", 1061);   // the pause
    EXPECT_EQ(osErrorCode([&] { info("a").SetState(TServiceState::ssPaused); }), 1061);
    EXPECT_EQ(fake.callsOf("StartService").size(), 1u);
    EXPECT_THAT(fake.callsOf("ControlService"), ElementsAre("ControlService(a,2)", "ControlService(a,1)"));
    EXPECT_EQ(fake.service("a").status.dwCurrentState, scm::kStopped);
}

TEST_F(ServiceManagerTest, FailedStopAfterFailedPausePassesTheStopError)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    fake.failNext("ControlService", 1061);   // the pause
    fake.failNext("ControlService", 1051);   // the stop that follows
    EXPECT_EQ(osErrorCode([&] { info("a").SetState(TServiceState::ssPaused); }), 1051);
}

TEST_F(ServiceManagerTest, FailedStartInPauseDriveIsPassedOnAtOnce)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    fake.failNext("StartService", scm::kErrorServiceDisabled);
    EXPECT_EQ(osErrorCode([&] { info("a").SetState(TServiceState::ssPaused); }), 1058);
    EXPECT_EQ(fake.count("ControlService"), 0);
}

// --- configuration, start type ------------------------------------------------

TEST_F(ServiceManagerTest, ConfigurationIsReadOnceUnlessLive)
{
    fake.add("a", "A", scm::kStopped);
    auto& config = fake.service("a").config;
    config.serviceType = scm::kServiceWin32OwnProcess | scm::kServiceInteractiveProcess;
    config.startType = scm::kAutoStart;
    config.binaryPathName = "\"C:\\lintra\\lintrahost\\lintrahost.exe\"";
    activate();
    TServiceInfo& a = info("a");
    EXPECT_TRUE(a.OwnProcess());
    EXPECT_TRUE(a.Interactive());
    EXPECT_EQ(a.StartType(), TServiceStartup::ssAutomatic);
    EXPECT_EQ(a.BinaryPath(), "\"C:\\lintra\\lintrahost\\lintrahost.exe\"");
    EXPECT_THAT(fake.calls(), ElementsAre("OpenService(a,0x1)", "QueryServiceConfig(a,size=0)",
                                          ::testing::StartsWith("QueryServiceConfig(a,size="),
                                          "CloseServiceHandle(a)"));
    a.SetLive(true);
    a.StartType();
    a.BinaryPath();
    EXPECT_EQ(fake.count("QueryServiceConfig"), 6);
}

TEST_F(ServiceManagerTest, ServiceTypeAndStartTypeMapping)
{
    struct Case {
        std::uint32_t type, start;
        bool own, interactive;
        TServiceStartup startup;
    } cases[] = {
        {0x10, 2, true, false, TServiceStartup::ssAutomatic},
        {0x20, 3, false, false, TServiceStartup::ssManual},
        {0x110, 4, true, true, TServiceStartup::ssDisabled},
        {0x30, 3, false, false, TServiceStartup::ssManual},
    };
    fake.add("a", "A", scm::kStopped);
    activate();
    TServiceInfo& a = info("a");
    a.SetLive(true);
    for (const auto& c : cases) {
        fake.service("a").config.serviceType = c.type;
        fake.service("a").config.startType = c.start;
        EXPECT_EQ(a.OwnProcess(), c.own);
        EXPECT_EQ(a.Interactive(), c.interactive);
        EXPECT_EQ(a.StartType(), c.startup);
    }
}

TEST_F(ServiceManagerTest, UnknownStartTypeKeepsTheOldConfigurationButNotTheTypeFlags)
{
    fake.add("a", "A", scm::kStopped);
    fake.service("a").config.binaryPathName = "old.exe";
    activate();
    TServiceInfo& a = info("a");
    EXPECT_FALSE(a.Interactive());
    fake.service("a").config.startType = scm::kBootStart;
    fake.service("a").config.serviceType = 0x110;
    fake.service("a").config.binaryPathName = "new.exe";
    a.SetLive(true);
    EXPECT_EQ(errorOf<ServiceError>([&] { a.StartType(); }), "Service Start Type unknown");
    a.SetLive(false);
    EXPECT_TRUE(a.Interactive());       // updated before the start type failed
    EXPECT_EQ(a.BinaryPath(), "old.exe");
    EXPECT_EQ(a.StartType(), TServiceStartup::ssManual);
}

TEST_F(ServiceManagerTest, ConfigAssertions)
{
    fake.add("probe", "P", scm::kStopped);
    fake.service("probe").configProbeSucceeds = true;
    fake.add("kernel", "K", scm::kStopped);
    fake.service("kernel").config.serviceType = 0x1;
    activate();
    for (const char* name : {"probe", "kernel"}) {
        const std::string message = errorOf<AssertionError>([&] { info(name).StartType(); });
        EXPECT_THAT(message, ::testing::StartsWith("Assertion failure (servicemanager.cpp, line "));
        EXPECT_THAT(message, ::testing::EndsWith(")"));
    }
}

TEST_F(ServiceManagerTest, ConfigProbeFailingOtherwiseRaisesTheOsError)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    fake.failNext("QueryServiceConfig", scm::kErrorAccessDenied);
    EXPECT_EQ(osErrorCode([&] { info("a").BinaryPath(); }), 5);
    fake.failNext("QueryServiceConfig", 1060, 2);
    EXPECT_EQ(osErrorCode([&] { info("a").BinaryPath(); }), 1060);
}

TEST_F(ServiceManagerTest, StartTypeWriteWithTheCurrentValueTakesNoLock)
{
    fake.add("a", "A", scm::kStopped);
    fake.service("a").config.startType = scm::kDemandStart;
    activate(false);
    info("a").SetStartType(TServiceStartup::ssManual);
    EXPECT_EQ(fake.count("LockServiceDatabase"), 0);
    EXPECT_EQ(fake.count("ChangeServiceConfig"), 0);
    EXPECT_EQ(fake.count("QueryServiceConfig"), 2);   // read anew although nothing changes
}

TEST_F(ServiceManagerTest, StartTypeWriteNeedsAllowLocking)
{
    fake.add("a", "A", scm::kStopped);
    activate(false);
    EXPECT_EQ(errorOf<ServiceError>([&] { info("a").SetStartType(TServiceStartup::ssDisabled); }),
              "Locking of the service manager not allowed!");
    EXPECT_EQ(fake.count("ChangeServiceConfig"), 0);
}

TEST_F(ServiceManagerTest, StartTypeWriteRunsUnderTheLock)
{
    struct Case {
        TServiceStartup value;
        std::uint32_t code;
    } cases[] = {{TServiceStartup::ssAutomatic, 2}, {TServiceStartup::ssDisabled, 4},
                 {TServiceStartup::ssManual, 3}};
    fake.add("a", "A", scm::kStopped);
    activate(true);
    for (const auto& c : cases) {
        fake.clearCalls();
        info("a").SetStartType(c.value);
        EXPECT_THAT(fake.calls(),
                    ElementsAre("OpenService(a,0x1)", "QueryServiceConfig(a,size=0)",
                                ::testing::StartsWith("QueryServiceConfig"),
                                "CloseServiceHandle(a)", "LockServiceDatabase()",
                                "OpenService(a,0x2)",
                                "ChangeServiceConfig(a,0xffffffff," + std::to_string(c.code) +
                                    ",0xffffffff,null)",
                                "CloseServiceHandle(a)", "UnlockServiceDatabase()"));
        EXPECT_EQ(fake.service("a").config.startType, c.code);
        EXPECT_EQ(info("a").StartType(), c.value);
    }
}

TEST_F(ServiceManagerTest, FailedChangeReleasesHandleAndLock)
{
    fake.add("a", "A", scm::kStopped);
    activate(true);
    fake.failNext("ChangeServiceConfig", scm::kErrorAccessDenied);
    EXPECT_EQ(osErrorCode([&] { info("a").SetStartType(TServiceStartup::ssAutomatic); }), 5);
    EXPECT_EQ(fake.heldLocks(), 0);
    EXPECT_EQ(info("a").StartType(), TServiceStartup::ssManual);
    fake.failNext("LockServiceDatabase", scm::kErrorServiceDatabaseLocked);
    EXPECT_EQ(osErrorCode([&] { info("a").SetStartType(TServiceStartup::ssAutomatic); }), 1055);
    EXPECT_EQ(fake.count("OpenService(a,0x2)"), 1);
}

TEST_F(ServiceManagerTest, FailedUnlockKeepsTheLockAndDeactivationStopsWithAnEmptyList)
{
    fake.add("a", "A", scm::kStopped);
    fake.add("b", "B", scm::kStopped);
    activate(true);
    fake.failNext("UnlockServiceDatabase", 1071);
    EXPECT_EQ(osErrorCode([&] { info("a").SetStartType(TServiceStartup::ssDisabled); }), 1071);
    EXPECT_EQ(fake.heldLocks(), 1);
    EXPECT_EQ(fake.service("a").config.startType, scm::kDisabled);

    fake.failNext("UnlockServiceDatabase", 1071);
    fake.clearCalls();
    EXPECT_EQ(osErrorCode([&] { manager->SetActive(false); }), 1071);
    EXPECT_TRUE(manager->Active());
    EXPECT_EQ(manager->ServiceCount(), 0);
    EXPECT_EQ(fake.count("CloseServiceHandle(manager)"), 0);

    manager->SetActive(false);   // the recorded lock is released now
    EXPECT_FALSE(manager->Active());
    EXPECT_EQ(fake.heldLocks(), 0);
}

// --- dependents ---------------------------------------------------------------

TEST_F(ServiceManagerTest, DependentsAreTheListsObjectsInTheManagersOrder)
{
    fake.add("base", "Base", scm::kRunning, scm::kAcceptStop);
    fake.add("one", "One", scm::kRunning);
    fake.add("two", "Two", scm::kStopped);
    fake.service("base").dependents = {"two", "one"};
    activate();
    TServiceInfo& base = info("base");
    ASSERT_EQ(base.DependentCount(), 2);
    EXPECT_EQ(&base.Dependents(0), &info("two"));
    EXPECT_EQ(&base.Dependents(1), &info("one"));
    for (int i : {-1, 2})
        EXPECT_EQ(errorOf<ServiceError>([&] { base.Dependents(i); }), "Index out of bounds");
    EXPECT_EQ(fake.count("EnumDependentServices"), 2);   // searched once
    EXPECT_EQ(fake.callsOf("OpenService"), std::vector<std::string>{"OpenService(base,0x8)"});
}

TEST_F(ServiceManagerTest, NoDependentsAsksAgainAtEveryRead)
{
    fake.add("a", "A", scm::kRunning);
    activate();
    EXPECT_EQ(info("a").DependentCount(), 0);
    EXPECT_EQ(info("a").DependentCount(), 0);
    EXPECT_EQ(fake.callsOf("EnumDependentServices"),
              std::vector<std::string>(2, "EnumDependentServices(a,3,size=0)"));
}

TEST_F(ServiceManagerTest, UnlistedDependentIsNotFound)
{
    fake.add("a", "A", scm::kRunning);
    fake.service("a").dependents = {"ghost"};
    activate();
    EXPECT_EQ(errorOf<ServiceError>([&] { info("a").DependentCount(); }), "Service not found");
}

TEST_F(ServiceManagerTest, FailedDependentsListingRaisesTheOsError)
{
    fake.add("a", "A", scm::kRunning);
    fake.add("b", "B", scm::kRunning);
    fake.service("a").dependents = {"b"};
    activate();
    fake.failNext("EnumDependentServices", scm::kErrorAccessDenied, 2);
    EXPECT_EQ(osErrorCode([&] { info("a").DependentCount(); }), 5);
    EXPECT_EQ(info("a").DependentCount(), 1);   // not marked as searched: tried again
}

} // namespace
} // namespace lintra::servicectl
