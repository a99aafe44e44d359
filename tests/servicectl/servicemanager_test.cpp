// ServiceManager and ServiceInfo against the scriptable fake: call orders,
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

// Accept mask for services that a test stops, pauses or continues. Without these bits in the last
// known status, stop, pause and resume throw before any request is sent.
constexpr std::uint32_t kStopAndPause = scm::kAcceptStop | scm::kAcceptPauseContinue;

// Runs `step` and returns the message of the exception it must throw.
template <class E = std::exception>
std::string errorOf(const std::function<void()>& step)
{
    try {
        // An exception that is not an E is not caught here. It leaves the helper and fails the
        // test in gtest, so the type is checked as well as the text.
        step();
    } catch (const E& e) {
        return e.what();
    }
    // ADD_FAILURE records the failure and goes on. FAIL would not compile here, because it returns
    // without a value and this function returns a string.
    ADD_FAILURE() << "no exception";
    return {};
}

// Runs `step`, which must throw an OSError, and returns its code. On the way it checks that the
// exception's text is the one osErrorMessage gives for that code, so the tests below need to
// compare only numbers. Without an exception the test fails and the result is -1.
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

// Gives each test a fresh fake and an inactive manager built on it. Tests first add services to
// the fake, then activate, because the list is read at activation; later changes to the fake stand
// for a service that changed behind the manager's back.
class ServiceManagerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The manager must be gone before the counts are taken: a test may end while it is still
        // active, and its open connection would then count as a handle left open.
        manager.reset();
        EXPECT_EQ(fake.openHandles(), 0) << "a handle was left open";
        EXPECT_EQ(fake.heldLocks(), 0) << "the database lock was left held";
    }

    // Activates the manager and forgets the calls of the activation.
    ServiceManager& activate(bool allowLocking = false)
    {
        // Has to come before setActive, since the setter throws while the manager is active.
        manager->setAllowLocking(allowLocking);
        manager->setActive(true);
        // Call lists and counts in the tests therefore start at zero after the connection and the
        // listing.
        fake.clearCalls();
        return *manager;
    }
    // Throws ServiceError when the name is not in the list, so a mistyped name in a test shows up
    // as "Service not found".
    ServiceInfo& info(const std::string& name) { return manager->serviceByName(name); }

    // Declared before the manager, so it is built first and destroyed last; the manager is
    // constructed on it and still closes its handle through it when destroyed.
    FakeScm fake;
    std::unique_ptr<ServiceManager> manager = std::make_unique<ServiceManager>(fake);
};

// --- activation, listing ----------------------------------------------------

TEST_F(ServiceManagerTest, ActivationConnectsLocallyAndListsInTheManagersOrder)
{
    fake.add("Spooler", "Print Spooler", scm::kRunning, scm::kAcceptStop);
    fake.add("lintrahost1", "Tiskový server", scm::kStopped);
    manager->setActive(true);
    EXPECT_TRUE(manager->active());
    // The empty text before the comma is the machine name, which means the local machine. The
    // listing takes two calls: one with size 0 to learn the space needed, one with a buffer of
    // that size. The second size is left open, as it depends on the entries.
    EXPECT_THAT(fake.calls(),
                ElementsAre("OpenSCManager(,0x5)",
                            "EnumServicesStatus(0x30,3,size=0,resume=0)",
                            ::testing::AllOf(::testing::StartsWith("EnumServicesStatus(0x30,3,size="),
                                             ::testing::EndsWith(",resume=0)"))));
    // ASSERT stops the test here on a wrong count; the indexed reads below would otherwise throw
    // and hide the reason.
    ASSERT_EQ(manager->serviceCount(), 2);
    EXPECT_EQ(manager->service(1).serviceName(), "lintrahost1");
    EXPECT_EQ(manager->service(1).displayName(), "Tiskový server");
    EXPECT_EQ(manager->service(1).index(), 1);
    EXPECT_EQ(manager->service(0).state(), ServiceState::Running);
    EXPECT_FALSE(manager->service(0).live());
}

TEST_F(ServiceManagerTest, AllowLockingAddsTheLockRight)
{
    manager->setAllowLocking(true);
    manager->setActive(true);
    // 0xd is the usual 0x5 plus 0x8, the right to lock the database. It is asked for only when
    // locking was allowed before activation.
    EXPECT_EQ(fake.callsOf("OpenSCManager"), std::vector<std::string>{"OpenSCManager(,0xd)"});
}

TEST_F(ServiceManagerTest, MachineNameIsPassedOn)
{
    manager->setMachineName("tiskarna");
    manager->setActive(true);
    EXPECT_EQ(fake.callsOf("OpenSCManager"), std::vector<std::string>{"OpenSCManager(tiskarna,0x5)"});
}

TEST_F(ServiceManagerTest, ActivatingTwiceReadsTheListOnceAndDeactivatingTwiceIsHarmless)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    manager->setActive(true);
    // activate() has cleared the call list, so an empty list proves that the second activation
    // neither connected nor listed again.
    EXPECT_TRUE(fake.calls().empty());
    manager->setActive(false);
    EXPECT_THAT(fake.calls(), ElementsAre("CloseServiceHandle(manager)"));
    EXPECT_FALSE(manager->active());
    EXPECT_EQ(manager->serviceCount(), 0);
    manager->setActive(false);
    // Still the one close from the first deactivation; a second close would act on a handle that
    // is no longer open.
    EXPECT_EQ(fake.calls().size(), 1u);
}

TEST_F(ServiceManagerTest, ChangesWhileActiveAreRefusedAndKeepTheOldValue)
{
    manager->setMachineName("one");
    activate(true);
    EXPECT_EQ(errorOf<ServiceError>([&] { manager->setMachineName("two"); }),
              "Cannot change machine name while active");
    EXPECT_EQ(errorOf<ServiceError>([&] { manager->setAllowLocking(false); }),
              "Cannot change allow locking while active");
    // The setters must throw before they store anything, or the manager would report a machine it
    // is not connected to.
    EXPECT_EQ(manager->machineName(), "one");
    EXPECT_TRUE(manager->allowLocking());
}

TEST_F(ServiceManagerTest, FailedConnectionLeavesTheManagerInactive)
{
    fake.failNext("OpenSCManager", platform::kErrorAccessDenied);
    // 5 is the value of kErrorAccessDenied. A failed connection, unlike a failed listing, reaches
    // the caller of setActive.
    EXPECT_EQ(osErrorCode([&] { manager->setActive(true); }), 5);
    EXPECT_FALSE(manager->active());
}

TEST_F(ServiceManagerTest, SucceedingSizeProbeGivesAnEmptyList)
{
    manager->setActive(true);
    // With no services the call with size 0 succeeds at once, which already means an empty list,
    // so no second call follows.
    EXPECT_EQ(fake.count("EnumServicesStatus"), 1);
    EXPECT_EQ(manager->serviceCount(), 0);
}

TEST_F(ServiceManagerTest, FailingSecondListingCallGivesAnEmptyListWithoutError)
{
    fake.add("a", "A", scm::kStopped);
    // The last argument picks which call fails, counted from here: the first, with size 0, runs
    // normally and the second, with the buffer, fails. The listing is not tried a third time.
    fake.failNext("EnumServicesStatus", platform::kErrorMoreData, 2);
    manager->setActive(true);
    EXPECT_EQ(fake.count("EnumServicesStatus"), 2);
    EXPECT_TRUE(manager->active());
    EXPECT_EQ(manager->serviceCount(), 0);
}

TEST_F(ServiceManagerTest, ProbeFailingOtherwiseLeavesTheManagerActiveAndRebuildRaises)
{
    fake.add("a", "A", scm::kStopped);
    // failAlways rather than failNext, because the error must hit both the listing during
    // activation and the explicit rebuild further down.
    fake.failAlways("EnumServicesStatus", platform::kErrorAccessDenied);
    manager->setActive(true);   // the activation swallows the listing's error
    EXPECT_TRUE(manager->active());
    EXPECT_EQ(manager->serviceCount(), 0);
    // The same error that activation keeps to itself comes through when the caller asks for the
    // rebuild directly.
    EXPECT_EQ(osErrorCode([&] { manager->rebuildServiceList(); }), 5);
    fake.clearFailures();
    manager->rebuildServiceList();
    EXPECT_EQ(manager->serviceCount(), 1);
}

TEST_F(ServiceManagerTest, RebuildWhileInactiveIsRefused)
{
    EXPECT_EQ(errorOf<ServiceError>([&] { manager->rebuildServiceList(); }),
              "BuildServicesList only works when active");
}

TEST_F(ServiceManagerTest, ServiceByNameFoldsAsciiLettersOnly)
{
    // The accented letter tells the two kinds of folding apart. "CAFé" differs from "Café" only in
    // ASCII letters and matches; "CAFÉ" also differs in the last letter, which is not folded, and
    // does not. "Kavárna" is the display name, which the search ignores, and "Caf" is only a
    // prefix.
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
            EXPECT_EQ(manager->serviceByName(c.name).serviceName(), "Café");
        else
            EXPECT_EQ(errorOf<ServiceError>([&] { manager->serviceByName(c.name); }),
                      "Service not found");
    }
}

TEST_F(ServiceManagerTest, ServiceByNameTakesTheFirstMatch)
{
    fake.add("spooler", "first", scm::kStopped);
    fake.add("SPOOLER", "second", scm::kStopped);
    activate();
    EXPECT_EQ(manager->serviceByName("Spooler").displayName(), "first");
    // The second entry has exactly this spelling, yet the first wins: the search stops at the
    // first folded match and does not prefer an exact one.
    EXPECT_EQ(manager->serviceByName("SPOOLER").displayName(), "first");
}

TEST_F(ServiceManagerTest, ServiceByNameInAnEmptyListFails)
{
    activate();
    EXPECT_EQ(errorOf<ServiceError>([&] { manager->serviceByName("x"); }), "Service not found");
}

TEST_F(ServiceManagerTest, ServicesIndexOutOfBounds)
{
    fake.add("a", "A", scm::kStopped);
    fake.add("b", "B", scm::kStopped);
    activate();
    // The two values just outside the valid range 0 to 1.
    for (int i : {-1, 2})
        EXPECT_EQ(errorOf<ServiceError>([&] { manager->service(i); }), "Index out of bounds");
    EXPECT_EQ(manager->service(1).serviceName(), "b");
}

TEST_F(ServiceManagerTest, DeleteServiceIsNotImplementedForAnyIndex)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    // The refusal comes before any check of the index: 0 is valid, -1 and 5 are not, and all three
    // give the same message.
    for (int i : {0, -1, 5})
        EXPECT_EQ(errorOf<ServiceError>([&] { manager->deleteService(i); }), "Not implemented");
    EXPECT_TRUE(fake.calls().empty());
}

// --- status reads -------------------------------------------------------------

TEST_F(ServiceManagerTest, LiveFalseKeepsTheListingsStateLiveTrueAsksAtEveryRead)
{
    fake.add("a", "A", scm::kRunning, scm::kAcceptStop);
    activate();
    // Changes the service after the listing, so the snapshot (Running, Stop) and the real status
    // (Paused, PauseContinue) differ and the reads below show which one was used.
    fake.service("a").status = serviceStatus(scm::kPaused, scm::kAcceptPauseContinue);
    ServiceInfo& a = info("a");
    EXPECT_EQ(a.state(), ServiceState::Running);
    EXPECT_EQ(a.accepts(), ServiceAccepts{ServiceAccept::Stop});
    EXPECT_EQ(fake.count("QueryServiceStatus"), 0);

    a.setLive(true);
    EXPECT_EQ(a.state(), ServiceState::Paused);
    EXPECT_EQ(a.accepts(), ServiceAccepts{ServiceAccept::PauseContinue});
    EXPECT_EQ(a.state(), ServiceState::Paused);
    // Three reads, three queries: state, accepts, state. Nothing is shared between reads, so two
    // of them in a row may see different statuses.
    EXPECT_EQ(fake.count("QueryServiceStatus"), 3);
    // Each read opened a handle with the query right and closed it again.
    EXPECT_EQ(fake.callsOf("OpenService"), std::vector<std::string>(3, "OpenService(a,0x4)"));
    EXPECT_EQ(fake.count("CloseServiceHandle(a)"), 3);
}

TEST_F(ServiceManagerTest, StateCodesMapAndUnknownCodesAreRefused)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    ServiceInfo& a = info("a");
    a.setLive(true);
    // ServiceState values lie one below the system's codes: 1 (stopped) becomes 0, 4 (running)
    // becomes 3, 7 (paused) becomes 6. Reordering the enum would break this.
    for (std::uint32_t code = 1; code <= 7; ++code) {
        fake.service("a").status = serviceStatus(code);
        EXPECT_EQ(static_cast<std::uint32_t>(a.state()), code - 1);
    }
    // The codes just below and just above the known range 1 to 7.
    for (std::uint32_t code : {0u, 8u}) {
        fake.service("a").status = serviceStatus(code);
        EXPECT_EQ(errorOf<ServiceError>([&] { a.state(); }), "Service State unknown");
    }
}

TEST_F(ServiceManagerTest, AcceptsTakesTheThreeKnownBitsOnly)
{
    // 0xFF sets eight bits, of which the three lowest are known; 0xFF & 0x7 leaves 0x7. Unknown
    // bits are dropped without an error, unlike unknown state codes.
    fake.add("a", "A", scm::kRunning, 0xFF);
    activate();
    EXPECT_EQ(info("a").accepts().bits(), 0x7);
}

TEST_F(ServiceManagerTest, FailedRefreshKeepsTheOldStatus)
{
    fake.add("a", "A", scm::kRunning, scm::kAcceptStop);
    activate();
    ServiceInfo& a = info("a");
    a.setLive(true);
    fake.service("a").status = serviceStatus(scm::kStopped);
    // The query fails, so the Stopped set above never arrives.
    fake.failNext("QueryServiceStatus", platform::kErrorAccessDenied);
    EXPECT_EQ(osErrorCode([&] { a.state(); }), 5);
    // With Live off the stored status is returned without a query, which shows that the failed
    // refresh did not overwrite it.
    a.setLive(false);
    EXPECT_EQ(a.state(), ServiceState::Running);
}

// --- control requests ---------------------------------------------------------

TEST_F(ServiceManagerTest, ControlRequestsUseTheirAccessAndCodes)
{
    struct Case {
        const char* name;
        std::uint32_t state;
        std::function<void(ServiceInfo&)> request;
        // The complete call list in order. The query bit 0x4 is part of each mask, as in 0x24 =
        // 0x20 | 0x4, so that the status can be read through the same handle that sends the
        // request.
        std::vector<std::string> calls;
    } cases[] = {
        {"start", scm::kStopped, [](ServiceInfo& s) { s.start(false); },
         {"OpenService(start,0x14)", "StartService(start,0)", "CloseServiceHandle(start)"}},
        {"stop", scm::kRunning, [](ServiceInfo& s) { s.stop(false); },
         {"OpenService(stop,0x24)", "ControlService(stop,1)", "CloseServiceHandle(stop)"}},
        {"pause", scm::kRunning, [](ServiceInfo& s) { s.pause(false); },
         {"OpenService(pause,0x44)", "ControlService(pause,2)", "CloseServiceHandle(pause)"}},
        {"continue", scm::kPaused, [](ServiceInfo& s) { s.resume(false); },
         {"OpenService(continue,0x44)", "ControlService(continue,3)",
          "CloseServiceHandle(continue)"}},
    };
    // All services accept stop and pause/continue, so the check of the last known status passes
    // and the requests get through.
    for (auto& c : cases)
        fake.add(c.name, c.name, c.state, kStopAndPause);
    activate();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearCalls();
        // The `false` in the requests means no waiting, hence no status query in the expected
        // calls.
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
    ServiceInfo& a = info("a");
    EXPECT_EQ(errorOf<ServiceError>([&] { a.stop(false); }), "Service cannot be Stopped");
    EXPECT_EQ(errorOf<ServiceError>([&] { a.pause(false); }), "Service cannot be paused");
    EXPECT_EQ(errorOf<ServiceError>([&] { a.resume(false); }),
              "Service cannot be continued");
    EXPECT_EQ(fake.count("ControlService"), 0);
    // The handle is opened before the status is checked, so the three refusals must each close
    // theirs although nothing was sent.
    EXPECT_EQ(fake.count("CloseServiceHandle(a)"), 3);
    // With Live the test asks the manager first, through the open handle.
    a.setLive(true);
    fake.clearCalls();
    a.stop(false);
    EXPECT_THAT(fake.calls(), ElementsAre("OpenService(a,0x24)", "QueryServiceStatus(a)",
                                          "ControlService(a,1)", "CloseServiceHandle(a)"));
}

TEST_F(ServiceManagerTest, StartMakesNoTestOfTheSnapshot)
{
    // The snapshot says Running and accepting nothing. A check like the one in stop would refuse
    // here, but the start goes out and the service, stopped by now, takes it.
    fake.add("a", "A", scm::kRunning, 0);
    activate();
    fake.service("a").status = serviceStatus(scm::kStopped);
    info("a").start(false);
    EXPECT_EQ(fake.count("StartService"), 1);
}

TEST_F(ServiceManagerTest, FailedRequestRaisesTheOsErrorAndClosesTheHandle)
{
    fake.add("a", "A", scm::kRunning, kStopAndPause);
    activate();
    // The service is already running, and start does not look at that first. The refusal therefore
    // comes from StartService itself, as error 1056.
    EXPECT_EQ(osErrorCode([&] { info("a").start(false); }), 1056);
    EXPECT_THAT(fake.calls(), ElementsAre("OpenService(a,0x14)", "StartService(a,0)",
                                          "CloseServiceHandle(a)"));
    // Here the open fails, so there is no handle to close and no request may follow.
    fake.failNext("OpenService", platform::kErrorAccessDenied);
    EXPECT_EQ(osErrorCode([&] { info("a").stop(false); }), 5);
}

TEST_F(ServiceManagerTest, OsErrorCarriesTheCodeAndItsMessage)
{
    fake.add("a", "A", scm::kRunning, kStopAndPause);
    activate();
    fake.failNext("ControlService", 1061);
    // Only the beginning with the code is compared; the text after the line break is left open.
    EXPECT_THAT(errorOf<platform::OSError>([&] { info("a").stop(false); }),
                ::testing::StartsWith("System Error.  Code: 1061.\r\n"));
    // Code 0 has a wording of its own, without a number.
    fake.failNext("ControlService", 0);
    EXPECT_EQ(errorOf<platform::OSError>([&] { info("a").stop(false); }),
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
        // A fake of its own per case, so that calls and clock start at zero. It is declared before
        // the manager that uses it, and TearDown does not check it.
        FakeScm local;
        local.add("a", "A", scm::kStopped);
        // The statuses that the queries after StartService see, one each. The checkpoint rises
        // from 1 to 2, so the wait goes on until Running.
        local.service("a").onStart = {serviceStatus(scm::kStartPending, 0, 1, c.hint),
                                    serviceStatus(scm::kStartPending, 0, 2, c.hint),
                                    serviceStatus(scm::kRunning, scm::kAcceptStop)};
        ServiceManager m(local);
        m.setActive(true);
        local.clearCalls();
        m.serviceByName("a").start(true);
        const std::string sleep = "Sleep(" + std::to_string(c.sleep) + ")";
        EXPECT_THAT(local.calls(),
                    ElementsAre("OpenService(a,0x14)", "StartService(a,0)",
                                "QueryServiceStatus(a)", sleep, "QueryServiceStatus(a)", sleep,
                                "QueryServiceStatus(a)", "CloseServiceHandle(a)"));
        // Two sleeps between three queries: a hint of 2000 gives 4000 ms, a hint of 0 falls back
        // to 5000 and gives 10000 ms. The clock is the fake's, so the test itself does not wait.
        EXPECT_EQ(local.clockMs(), 2ull * c.sleep);
    }
}

TEST_F(ServiceManagerTest, UnchangedCheckpointEndsTheWait)
{
    fake.add("a", "A", scm::kRunning, scm::kAcceptStop);
    // Both answers carry checkpoint 7. After one sleep the wait sees no progress and gives up,
    // even though the service is still pending.
    fake.service("a").onStop = {serviceStatus(scm::kStopPending, 0, 7, 100),
                                serviceStatus(scm::kStopPending, 0, 7, 100)};
    activate();
    EXPECT_EQ(errorOf<ServiceError>([&] { info("a").stop(true); }),
              "Service did not react within timeframe given");
    EXPECT_EQ(fake.count("Sleep"), 1);
    // The exception leaves stop() from inside the wait, and the handle opened for the request must
    // still be closed.
    EXPECT_EQ(fake.count("CloseServiceHandle(a)"), 1);
}

TEST_F(ServiceManagerTest, ChangingCheckpointKeepsTheWaitGoingWithoutOverallLimit)
{
    fake.add("a", "A", scm::kRunning, scm::kAcceptStop);
    std::vector<platform::ServiceStatus> steps;
    // Each answer raises the checkpoint by one, so the wait never sees a standstill. 50 sleeps of
    // 60000 ms make 3000000 ms on the fake clock: only lack of progress ends a wait, not its
    // length.
    for (std::uint32_t i = 1; i <= 50; ++i)
        steps.push_back(serviceStatus(scm::kStopPending, 0, i, 60000));
    steps.push_back(serviceStatus(scm::kStopped));
    fake.service("a").onStop = steps;
    activate();
    info("a").stop(true);
    EXPECT_EQ(fake.count("Sleep(60000)"), 50);
    EXPECT_EQ(fake.clockMs(), 50ull * 60000);
    // Live is off, so this reads the stored status: the wait has to save what it last saw, or the
    // list would still say Running.
    EXPECT_EQ(info("a").state(), ServiceState::Stopped);
}

TEST_F(ServiceManagerTest, WaitAlreadyAtTargetDoesNotSleep)
{
    fake.add("a", "A", scm::kRunning, kStopAndPause);
    activate();
    info("a").pause(true);
    // No pending steps are scripted, so the first query after the request already finds Paused and
    // the wait ends before its first sleep.
    EXPECT_EQ(fake.count("Sleep"), 0);
    EXPECT_EQ(info("a").state(), ServiceState::Paused);
}

// --- State write --------------------------------------------------------------

struct DriveCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* title;
    std::uint32_t from;                 // the service's state when the write begins
    ServiceState to;
    std::vector<std::string> requests;  // StartService / ControlService calls, in order
    // The system's code, not the ServiceState value: 1 stopped, 4 running, 7 paused.
    std::uint32_t final;
};

// WithParamInterface only adds the parameter; the fixture, with its checks in TearDown, comes from
// ServiceManagerTest.
class DriveTest : public ServiceManagerTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DriveTest, DrivesToTheStableState)
{
    const DriveCase& c = GetParam();
    fake.add("a", "A", scm::kStopped);
    activate();
    // Set after activation, so the snapshot still says Stopped for all rows. A write that trusted
    // it would, for example, send nothing in StopRunning. A stopped service accepts no controls,
    // hence the 0.
    fake.service("a").status = serviceStatus(c.from, c.from == scm::kStopped ? 0 : kStopAndPause);
    info("a").setState(c.to);
    std::vector<std::string> requests;
    // Keeps only the calls that change the service; opens, queries, sleeps and closes are not part
    // of the table.
    for (const auto& call : fake.calls())
        if (call.starts_with("StartService") || call.starts_with("ControlService"))
            requests.push_back(call);
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(fake.service("a").status.currentState, c.final);
    // The decision started from a fresh status although Live is false.
    EXPECT_EQ(fake.calls().front(), "OpenService(a,0x4)");
}

// All nine pairs of the three stable states. A service already at its target gets no request.
// PauseStopped needs two, because a stopped service cannot be paused: it is started first and
// paused once it runs.
INSTANTIATE_TEST_SUITE_P(
    Table, DriveTest,
    ::testing::Values(
        DriveCase{"StopRunning", scm::kRunning, ServiceState::Stopped, {"ControlService(a,1)"}, 1},
        DriveCase{"StopPaused", scm::kPaused, ServiceState::Stopped, {"ControlService(a,1)"}, 1},
        DriveCase{"StopStopped", scm::kStopped, ServiceState::Stopped, {}, 1},
        DriveCase{"RunStopped", scm::kStopped, ServiceState::Running, {"StartService(a,0)"}, 4},
        DriveCase{"RunPaused", scm::kPaused, ServiceState::Running, {"ControlService(a,3)"}, 4},
        DriveCase{"RunRunning", scm::kRunning, ServiceState::Running, {}, 4},
        DriveCase{"PauseStopped", scm::kStopped, ServiceState::Paused,
                  {"StartService(a,0)", "ControlService(a,2)"}, 7},
        DriveCase{"PauseRunning", scm::kRunning, ServiceState::Paused, {"ControlService(a,2)"}, 7},
        DriveCase{"PausePaused", scm::kPaused, ServiceState::Paused, {}, 7}),
    [](const auto& p) { return std::string(p.param.title); });

TEST_F(ServiceManagerTest, PendingStateIsWaitedForBeforeTheDecision)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    fake.service("a").status = serviceStatus(scm::kStartPending, 0, 1, 300);
    // One status per query. The first answers the fresh read, which finds a pending state; the
    // second is the wait's own first query, so the repeated checkpoint 1 is not yet a standstill.
    // Then sleep, checkpoint 2, sleep, Running: two sleeps.
    fake.service("a").script = {serviceStatus(scm::kStartPending, 0, 1, 300),
                                serviceStatus(scm::kStartPending, 0, 1, 300),
                                serviceStatus(scm::kStartPending, 0, 2, 300),
                                serviceStatus(scm::kRunning, kStopAndPause)};
    info("a").setState(ServiceState::Running);
    EXPECT_EQ(fake.count("Sleep(300)"), 2);
    // The wait ended in the wanted state, so nothing is left to send. Deciding on the pending
    // state could have sent a needless start.
    EXPECT_EQ(fake.count("StartService") + fake.count("ControlService"), 0);
}

TEST_F(ServiceManagerTest, PendingTargetRaisesAfterTheWait)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    fake.service("a").status = serviceStatus(scm::kStopPending, 0, 1, 100);
    // The fresh read and the wait's first query both see checkpoint 1; after one sleep of 100 ms
    // the service is stopped.
    fake.service("a").script = {serviceStatus(scm::kStopPending, 0, 1, 100),
                                serviceStatus(scm::kStopPending, 0, 1, 100),
                                serviceStatus(scm::kStopped)};
    // The target is refused only after the pending state has settled. The first round waits, while
    // the other three find the service stopped and throw without a sleep.
    for (auto target : {ServiceState::StartPending, ServiceState::StopPending,
                        ServiceState::ContinuePending, ServiceState::PausePending}) {
        EXPECT_EQ(errorOf<ServiceError>([&] { info("a").setState(target); }),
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
    // The caller gets the pause's error although the stop after it succeeded; otherwise the reason
    // for the failed write would be lost.
    EXPECT_EQ(osErrorCode([&] { info("a").setState(ServiceState::Paused); }), 1061);
    EXPECT_EQ(fake.callsOf("StartService").size(), 1u);
    // The failed pause is recorded too. The stop after it takes back the start, so a failed write
    // does not leave a stopped service running.
    EXPECT_THAT(fake.callsOf("ControlService"), ElementsAre("ControlService(a,2)", "ControlService(a,1)"));
    EXPECT_EQ(fake.service("a").status.currentState, scm::kStopped);
}

TEST_F(ServiceManagerTest, FailedStopAfterFailedPausePassesTheStopError)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    fake.failNext("ControlService", 1061);   // the pause
    // Queued failures are used up in order: the pause gets 1061, the stop gets 1051. The later
    // error replaces the earlier one, so the caller does not learn why the pause failed.
    fake.failNext("ControlService", 1051);   // the stop that follows
    EXPECT_EQ(osErrorCode([&] { info("a").setState(ServiceState::Paused); }), 1051);
}

TEST_F(ServiceManagerTest, FailedStartInPauseDriveIsPassedOnAtOnce)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    fake.failNext("StartService", platform::kErrorServiceDisabled);
    EXPECT_EQ(osErrorCode([&] { info("a").setState(ServiceState::Paused); }), 1058);
    // No pause is tried, and no stop either, since nothing was started that would have to be taken
    // back.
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
    ServiceInfo& a = info("a");
    EXPECT_TRUE(a.ownProcess());
    EXPECT_TRUE(a.interactive());
    EXPECT_EQ(a.startType(), ServiceStartup::Automatic);
    EXPECT_EQ(a.binaryPath(), "\"C:\\lintra\\lintrahost\\lintrahost.exe\"");
    // Four getters share one read of the configuration: a call with size 0 to learn the length,
    // then the real one, both through a single handle.
    EXPECT_THAT(fake.calls(), ElementsAre("OpenService(a,0x1)", "QueryServiceConfig(a,size=0)",
                                          ::testing::StartsWith("QueryServiceConfig(a,size="),
                                          "CloseServiceHandle(a)"));
    a.setLive(true);
    a.startType();
    a.binaryPath();
    // Two calls from the first read, plus two for each of the two live reads: 2 + 2 * 2 = 6.
    EXPECT_EQ(fake.count("QueryServiceConfig"), 6);
}

TEST_F(ServiceManagerTest, ServiceTypeAndStartTypeMapping)
{
    // 0x110 is own process (0x10) plus interactive (0x100). 0x30 holds the 0x10 bit as well as
    // 0x20 and still does not count as own process, so a test of that one bit would be wrong.
    struct Case {
        std::uint32_t type, start;
        bool own, interactive;
        ServiceStartup startup;
    } cases[] = {
        {0x10, 2, true, false, ServiceStartup::Automatic},
        {0x20, 3, false, false, ServiceStartup::Manual},
        {0x110, 4, true, true, ServiceStartup::Disabled},
        {0x30, 3, false, false, ServiceStartup::Manual},
    };
    fake.add("a", "A", scm::kStopped);
    activate();
    ServiceInfo& a = info("a");
    // Needed because the loop changes the configuration after the listing; without Live the first
    // row's values would be returned for all rows.
    a.setLive(true);
    for (const auto& c : cases) {
        fake.service("a").config.serviceType = c.type;
        fake.service("a").config.startType = c.start;
        EXPECT_EQ(a.ownProcess(), c.own);
        EXPECT_EQ(a.interactive(), c.interactive);
        EXPECT_EQ(a.startType(), c.startup);
    }
}

TEST_F(ServiceManagerTest, UnknownStartTypeKeepsTheOldConfigurationButNotTheTypeFlags)
{
    fake.add("a", "A", scm::kStopped);
    fake.service("a").config.binaryPathName = "old.exe";
    activate();
    ServiceInfo& a = info("a");
    // This first read stores the old configuration, which the checks at the end compare against.
    EXPECT_FALSE(a.interactive());
    // A valid start type for the system, but one that ServiceStartup does not offer, so the read
    // fails partway through.
    fake.service("a").config.startType = scm::kBootStart;
    fake.service("a").config.serviceType = 0x110;
    fake.service("a").config.binaryPathName = "new.exe";
    a.setLive(true);
    EXPECT_EQ(errorOf<ServiceError>([&] { a.startType(); }), "Service Start Type unknown");
    // Off again, so that the getters show what was stored and do not repeat the failing read.
    a.setLive(false);
    EXPECT_TRUE(a.interactive());       // updated before the start type failed
    EXPECT_EQ(a.binaryPath(), "old.exe");
    EXPECT_EQ(a.startType(), ServiceStartup::Manual);
}

TEST_F(ServiceManagerTest, ConfigAssertions)
{
    fake.add("probe", "P", scm::kStopped);
    // The call with size 0 is expected to fail and report the length; success is treated as a
    // broken assumption and not as an empty configuration.
    fake.service("probe").configProbeSucceeds = true;
    fake.add("kernel", "K", scm::kStopped);
    // A type with neither the own-process bit nor the shared one (0x10, 0x20).
    fake.service("kernel").config.serviceType = 0x1;
    activate();
    for (const char* name : {"probe", "kernel"}) {
        const std::string message = errorOf<AssertionError>([&] { info(name).startType(); });
        // The line number in between is left open, so edits to servicemanager.cpp do not break the
        // test.
        EXPECT_THAT(message, ::testing::StartsWith("Assertion failure (servicemanager.cpp, line "));
        EXPECT_THAT(message, ::testing::EndsWith(")"));
    }
}

TEST_F(ServiceManagerTest, ConfigProbeFailingOtherwiseRaisesTheOsError)
{
    fake.add("a", "A", scm::kStopped);
    activate();
    // Hits the call with size 0. That call has to fail, but only for lack of space; other codes
    // are passed on.
    fake.failNext("QueryServiceConfig", platform::kErrorAccessDenied);
    EXPECT_EQ(osErrorCode([&] { info("a").binaryPath(); }), 5);
    // The 2 lets the size call through and fails the one that reads the data.
    fake.failNext("QueryServiceConfig", 1060, 2);
    EXPECT_EQ(osErrorCode([&] { info("a").binaryPath(); }), 1060);
}

TEST_F(ServiceManagerTest, StartTypeWriteWithTheCurrentValueTakesNoLock)
{
    fake.add("a", "A", scm::kStopped);
    fake.service("a").config.startType = scm::kDemandStart;
    activate(false);
    info("a").setStartType(ServiceStartup::Manual);
    // Locking is not allowed in this test, so an attempt to lock would also have thrown in
    // setStartType.
    EXPECT_EQ(fake.count("LockServiceDatabase"), 0);
    EXPECT_EQ(fake.count("ChangeServiceConfig"), 0);
    EXPECT_EQ(fake.count("QueryServiceConfig"), 2);   // read anew although nothing changes
}

TEST_F(ServiceManagerTest, StartTypeWriteNeedsAllowLocking)
{
    fake.add("a", "A", scm::kStopped);
    activate(false);
    // The service starts out as Manual, so Disabled is a real change and reaches the lock.
    EXPECT_EQ(errorOf<ServiceError>([&] { info("a").setStartType(ServiceStartup::Disabled); }),
              "Locking of the service manager not allowed!");
    EXPECT_EQ(fake.count("ChangeServiceConfig"), 0);
}

TEST_F(ServiceManagerTest, StartTypeWriteRunsUnderTheLock)
{
    // Manual comes last on purpose: the service begins as Manual, and a write of the current value
    // stops after the read, without the lock and change calls expected here.
    struct Case {
        ServiceStartup value;
        std::uint32_t code;
    } cases[] = {{ServiceStartup::Automatic, 2}, {ServiceStartup::Disabled, 4},
                 {ServiceStartup::Manual, 3}};
    fake.add("a", "A", scm::kStopped);
    activate(true);
    for (const auto& c : cases) {
        fake.clearCalls();
        info("a").setStartType(c.value);
        // The current value is read, and that handle closed, before the lock is taken. The handle
        // for the change is closed before the unlock, so the lock spans exactly the open, the
        // change and the close.
        EXPECT_THAT(fake.calls(),
                    ElementsAre("OpenService(a,0x1)", "QueryServiceConfig(a,size=0)",
                                ::testing::StartsWith("QueryServiceConfig"),
                                "CloseServiceHandle(a)", "LockServiceDatabase()",
                                "OpenService(a,0x2)",
                                "ChangeServiceConfig(a,0xffffffff," + std::to_string(c.code) +
                                    ",0xffffffff,null)",
                                "CloseServiceHandle(a)", "UnlockServiceDatabase()"));
        EXPECT_EQ(fake.service("a").config.startType, c.code);
        // Live is off, yet the new value is returned: a successful write must not leave the old
        // start type in the stored configuration.
        EXPECT_EQ(info("a").startType(), c.value);
    }
}

TEST_F(ServiceManagerTest, FailedChangeReleasesHandleAndLock)
{
    fake.add("a", "A", scm::kStopped);
    activate(true);
    fake.failNext("ChangeServiceConfig", platform::kErrorAccessDenied);
    EXPECT_EQ(osErrorCode([&] { info("a").setStartType(ServiceStartup::Automatic); }), 5);
    EXPECT_EQ(fake.heldLocks(), 0);
    // The value that could not be written must not show up in later reads.
    EXPECT_EQ(info("a").startType(), ServiceStartup::Manual);
    fake.failNext("LockServiceDatabase", platform::kErrorServiceDatabaseLocked);
    EXPECT_EQ(osErrorCode([&] { info("a").setStartType(ServiceStartup::Automatic); }), 1055);
    // Still the one open from the first write. Without the lock the second write must not even
    // open the service for a change.
    EXPECT_EQ(fake.count("OpenService(a,0x2)"), 1);
}

TEST_F(ServiceManagerTest, FailedUnlockKeepsTheLockAndDeactivationStopsWithAnEmptyList)
{
    fake.add("a", "A", scm::kStopped);
    fake.add("b", "B", scm::kStopped);
    activate(true);
    fake.failNext("UnlockServiceDatabase", 1071);
    EXPECT_EQ(osErrorCode([&] { info("a").setStartType(ServiceStartup::Disabled); }), 1071);
    EXPECT_EQ(fake.heldLocks(), 1);
    // The change was made before the unlock failed, so the caller gets an error although the new
    // start type is in force.
    EXPECT_EQ(fake.service("a").config.startType, scm::kDisabled);

    // Fails the unlock once more, this time the one that deactivation tries for the lock still on
    // record.
    fake.failNext("UnlockServiceDatabase", 1071);
    fake.clearCalls();
    EXPECT_EQ(osErrorCode([&] { manager->setActive(false); }), 1071);
    // Deactivation empties the list first, then unlocks, then closes the connection. The failed
    // unlock stops it halfway: the list is gone, but the manager stays active and connected, so
    // that the call can be repeated.
    EXPECT_TRUE(manager->active());
    EXPECT_EQ(manager->serviceCount(), 0);
    EXPECT_EQ(fake.count("CloseServiceHandle(manager)"), 0);

    manager->setActive(false);   // the recorded lock is released now
    EXPECT_FALSE(manager->active());
    EXPECT_EQ(fake.heldLocks(), 0);
}

// --- dependents ---------------------------------------------------------------

TEST_F(ServiceManagerTest, DependentsAreTheListsObjectsInTheManagersOrder)
{
    fake.add("base", "Base", scm::kRunning, scm::kAcceptStop);
    fake.add("one", "One", scm::kRunning);
    fake.add("two", "Two", scm::kStopped);
    // The reverse of the order in which the services were added, so the checks can tell the order
    // of this answer from that of the list.
    fake.service("base").dependents = {"two", "one"};
    activate();
    ServiceInfo& base = info("base");
    ASSERT_EQ(base.dependentCount(), 2);
    // Compares addresses: a dependent is the very object from the manager's list, so settings such
    // as Live are shared with it.
    EXPECT_EQ(&base.dependent(0), &info("two"));
    EXPECT_EQ(&base.dependent(1), &info("one"));
    for (int i : {-1, 2})
        EXPECT_EQ(errorOf<ServiceError>([&] { base.dependent(i); }), "Index out of bounds");
    // Two calls make one search, the size call and the real one. The count and all later index
    // reads use its result.
    EXPECT_EQ(fake.count("EnumDependentServices"), 2);   // searched once
    EXPECT_EQ(fake.callsOf("OpenService"), std::vector<std::string>{"OpenService(base,0x8)"});
}

TEST_F(ServiceManagerTest, NoDependentsAsksAgainAtEveryRead)
{
    fake.add("a", "A", scm::kRunning);
    activate();
    // The call with size 0 succeeds, which already means no dependents. An empty result is not
    // remembered as searched, so the second read asks again: two reads, one call each.
    EXPECT_EQ(info("a").dependentCount(), 0);
    EXPECT_EQ(info("a").dependentCount(), 0);
    EXPECT_EQ(fake.callsOf("EnumDependentServices"),
              std::vector<std::string>(2, "EnumDependentServices(a,3,size=0)"));
}

TEST_F(ServiceManagerTest, UnlistedDependentIsNotFound)
{
    fake.add("a", "A", scm::kRunning);
    // A name that was never added to the fake, so the lookup in the manager's list fails. The
    // error comes from the count already; unknown dependents are not skipped.
    fake.service("a").dependents = {"ghost"};
    activate();
    EXPECT_EQ(errorOf<ServiceError>([&] { info("a").dependentCount(); }), "Service not found");
}

TEST_F(ServiceManagerTest, FailedDependentsListingRaisesTheOsError)
{
    fake.add("a", "A", scm::kRunning);
    fake.add("b", "B", scm::kRunning);
    fake.service("a").dependents = {"b"};
    activate();
    // The size call passes and reports that there is something to fetch; the call that fetches it
    // fails.
    fake.failNext("EnumDependentServices", platform::kErrorAccessDenied, 2);
    EXPECT_EQ(osErrorCode([&] { info("a").dependentCount(); }), 5);
    EXPECT_EQ(info("a").dependentCount(), 1);   // not marked as searched: tried again
}

} // namespace
} // namespace lintra::servicectl
