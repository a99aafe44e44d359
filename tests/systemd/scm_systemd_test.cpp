// The service manager classes and the systemd client against a real systemd
// (booted by the scm_sandbox fixture; DBUS_SYSTEM_BUS_ADDRESS points at it).
// The test units (units/): base; dependent requires base; chain binds to
// dependent; wanting only wants base; enabled is enabled; masked is masked;
// running is started by the fixture; failing fails at once; cycle, slow (one second to start and to
// stop) and vendor (in /usr/lib, for start type changes) are for the writes.
// Each test works on units of its own and only one takes the database lock,
// so the tests may run in parallel.
#include "servicectl/servicemanager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "platform/oserror.h"
#include "platform/scm.h"
#include "tests/support/oserrorcode.h"

namespace lintra::servicectl {
namespace {

namespace scm = platform::scm;
using testing::osErrorCode;
using ::testing::ElementsAre;

// systemd's own view of a unit, asked with busctl (independent of our client).
std::string unitProperty(const std::string& service, const std::string& property)
{
    // D-Bus object paths allow only letters, digits and underscores, so other bytes are written as
    // an underscore and two hex digits: lintratest-base.service becomes
    // lintratest_2dbase_2eservice.
    std::string path = "/org/freedesktop/systemd1/unit/";
    for (char c : service + ".service") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            path += c;
        } else {
            static const char hex[] = "0123456789abcdef";
            path += '_';
            path += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
            path += hex[static_cast<unsigned char>(c) & 0xF];
        }
    }
    std::random_device rd;
    // The random part keeps tests that run in parallel from writing to the same output file.
    const auto out = std::filesystem::temp_directory_path() /
                     ("lintra-scm-test-" + std::to_string(rd()) + ".txt");
    const std::string command = "busctl get-property org.freedesktop.systemd1 " + path +
                                " org.freedesktop.systemd1.Unit " + property + " > " +
                                out.string();
    const int rc = std::system(command.c_str());
    // busctl prints a type and then the value, such as s "active". Reading stops at white space,
    // so this suits values of a single word.
    std::string type, value;
    {
        // The inner block closes the file before it is removed.
        std::ifstream in(out);
        in >> type >> value;
    }
    std::filesystem::remove(out);
    // A failed command marks the test as failed but does not end it; the caller still gets
    // whatever was read, which may be empty.
    EXPECT_EQ(rc, 0) << command;
    // String values come in quotes: "active" with its quotes has 8 characters, and substr(1, 6)
    // leaves the word.
    if (value.size() >= 2 && value.front() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

// Gives each test a service manager of its own, already active, with locking allowed. A failed
// assertion in SetUp keeps the test body from running.
class SystemdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the address of the sandbox's bus the tests must not go on, as they start, stop
        // and reconfigure units.
        ASSERT_NE(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), nullptr);
        // Start type changes are expected to take the database lock; StartTypeWritesUnderTheLock
        // depends on this.
        manager.setAllowLocking(true);
        manager.setActive(true);
        ASSERT_GT(manager.serviceCount(), 0);
    }
    // The result is a reference to the manager's own entry, so two lookups of one name can be
    // compared by address.
    ServiceInfo& service(const std::string& name) { return manager.serviceByName(name); }

    ServiceManager manager;   // the system's service manager
};

TEST_F(SystemdTest, ListingHasTheServicesWithDisplayNamesAndStates)
{
    // The masked unit shows its full unit name, suffix included, as display name. The accented
    // text checks that UTF-8 arrives unchanged.
    struct Case {
        const char* name;
        const char* display;
        ServiceState state;
    } cases[] = {
        {"lintratest-base", "Lintra test base", ServiceState::Stopped},
        {"lintratest-dependent", "Lintra závislá služba", ServiceState::Stopped},
        {"lintratest-enabled", "Lintra test enabled", ServiceState::Stopped},
        {"lintratest-running", "Lintra test running", ServiceState::Running},
        {"lintratest-masked", "lintratest-masked.service", ServiceState::Stopped},
        {"dbus", "D-Bus System Message Bus", ServiceState::Running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceInfo& s = service(c.name);
        EXPECT_EQ(s.displayName(), c.display);
        EXPECT_EQ(s.state(), c.state);
        // Stop must be accepted exactly when the unit runs: a stopped unit that offers it fails
        // here as well. Pausing is expected for none of these units.
        EXPECT_EQ(s.accepts().contains(ServiceAccept::Stop), c.state == ServiceState::Running);
        EXPECT_FALSE(s.accepts().contains(ServiceAccept::PauseContinue));
    }
    // Goes through the whole list, not just the test units: names come without the .service
    // suffix, and an entry's index is its position in the list.
    for (int i = 0; i < manager.serviceCount(); ++i) {
        const std::string& name = manager.service(i).serviceName();
        EXPECT_EQ(name.find(".service"), std::string::npos) << name;
        EXPECT_NE(name.back(), '@') << name;   // templates are no services
        EXPECT_EQ(manager.service(i).index(), i);
    }
}

TEST_F(SystemdTest, ConfigurationReadsTheUnit)
{
    ServiceInfo& running = service("lintratest-running");
    EXPECT_TRUE(running.ownProcess());
    EXPECT_FALSE(running.interactive());
    EXPECT_EQ(running.binaryPath(), "/bin/sleep infinity");
    // Enabled maps to Automatic and masked to Disabled. The other two are neither, and count as
    // Manual because they can still be started on request.
    struct Case {
        const char* name;
        ServiceStartup startType;
    } cases[] = {{"lintratest-enabled", ServiceStartup::Automatic},
                 {"lintratest-masked", ServiceStartup::Disabled},
                 {"lintratest-base", ServiceStartup::Manual},
                 {"lintratest-dependent", ServiceStartup::Manual}};
    for (const auto& c : cases)
        EXPECT_EQ(service(c.name).startType(), c.startType) << c.name;
}

TEST_F(SystemdTest, StartAndStopWithWaitReachTheTarget)
{
    ServiceInfo& cycle = service("lintratest-cycle");
    // With true the call may return only once the unit has reached its target, so busctl is asked
    // straight afterwards, without a retry.
    cycle.start(true);
    EXPECT_EQ(unitProperty("lintratest-cycle", "ActiveState"), "active");
    // With live on, state() has to follow the unit: Running here, Stopped after the stop below.
    cycle.setLive(true);
    EXPECT_EQ(cycle.state(), ServiceState::Running);
    cycle.stop(true);
    EXPECT_EQ(unitProperty("lintratest-cycle", "ActiveState"), "inactive");
    EXPECT_EQ(cycle.state(), ServiceState::Stopped);
    // Driving the state does the same.
    cycle.setState(ServiceState::Running);
    EXPECT_EQ(unitProperty("lintratest-cycle", "ActiveState"), "active");
    cycle.setState(ServiceState::Stopped);
    EXPECT_EQ(unitProperty("lintratest-cycle", "ActiveState"), "inactive");
}

TEST_F(SystemdTest, StartAndStopWithoutWaitShowPendingStatesUntilTheTarget)
{
    ServiceInfo& slow = service("lintratest-slow");
    slow.setLive(true);
    // Taken before the start request, so the time measured at the end covers both the start and
    // the stop.
    const auto t0 = std::chrono::steady_clock::now();
    slow.start(false);
    // The unit takes a second to start: pending here shows the call did not wait.
    EXPECT_EQ(slow.state(), ServiceState::StartPending);
    slow.setState(ServiceState::Running);   // waits for the pending start, sends nothing
    EXPECT_EQ(slow.state(), ServiceState::Running);
    EXPECT_EQ(unitProperty("lintratest-slow", "ActiveState"), "active");

    slow.stop(false);
    // The stop takes a second as well, so StopPending shows that this call returned before the
    // unit was down.
    EXPECT_EQ(slow.state(), ServiceState::StopPending);
    slow.setState(ServiceState::Stopped);
    EXPECT_EQ(slow.state(), ServiceState::Stopped);
    EXPECT_EQ(unitProperty("lintratest-slow", "ActiveState"), "inactive");
    // One second to start and one to stop make about 2000 ms; the limit of 1900 leaves 100 ms for
    // timer inaccuracy. A shorter time would mean that the unit was not really slow and the
    // pending states proved little.
    EXPECT_GT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
}

TEST_F(SystemdTest, FailedUnitCountsAsStopped)
{
    ServiceInfo& failing = service("lintratest-failing");
    failing.setLive(true);
    failing.start(false);
    // The start does not wait for the outcome, so systemd is polled until it reports the failure:
    // up to 100 pauses of 50 ms, 5 seconds plus the time busctl takes.
    for (int i = 0; i < 100 && unitProperty("lintratest-failing", "ActiveState") != "failed"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(unitProperty("lintratest-failing", "ActiveState"), "failed");
    // systemd keeps "failed" apart from "inactive", but the service classes have no such state: it
    // must read as Stopped, with nothing left to stop.
    EXPECT_EQ(failing.state(), ServiceState::Stopped);
    EXPECT_FALSE(failing.accepts().contains(ServiceAccept::Stop));
    // A failed unit can be started again.
    failing.start(false);
}

TEST_F(SystemdTest, RefusedRequestsCarryTheWindowsCodes)
{
    // The requests are refused for different reasons: the first unit already runs (1056), the
    // second is masked (1058). osErrorCode also fails the test when no error is raised.
    EXPECT_EQ(osErrorCode([&] { service("lintratest-running").start(false); }), 1056);
    EXPECT_EQ(osErrorCode([&] { service("lintratest-masked").start(false); }), 1058);
    // The refused start must have left the running unit alone.
    EXPECT_EQ(unitProperty("lintratest-running", "ActiveState"), "active");

    // The codes of the platform calls themselves.
    auto& sc = platform::systemServiceManager();
    const platform::ScHandle m = sc.openManager("", scm::kManagerConnect);
    ASSERT_NE(m, 0u);
    // An unknown unit gives handle 0. The reason is read directly afterwards, before another
    // platform call can replace it.
    EXPECT_EQ(sc.openService(m, "lintratest-none", scm::kServiceQueryStatus), 0u);
    EXPECT_EQ(platform::lastError(), 1060);
    // Stopping a unit that is not running gives 1062. Pause and continue give 1052 even though the
    // unit runs, because it does not accept these controls.
    struct Case {
        const char* name;
        std::uint32_t control;
        int code;
    } cases[] = {{"lintratest-base", scm::kControlStop, 1062},
                 {"lintratest-running", scm::kControlPause, 1052},
                 {"lintratest-running", scm::kControlContinue, 1052}};
    for (const auto& c : cases) {
        // Opened with the rights for all three controls, so that a refusal comes from the unit's
        // state or abilities and not from a missing right.
        const platform::ScHandle h =
            sc.openService(m, c.name, scm::kServiceStop | scm::kServicePauseContinue);
        ASSERT_NE(h, 0u);
        platform::ServiceStatus status;
        EXPECT_FALSE(sc.controlService(h, c.control, status));
        EXPECT_EQ(platform::lastError(), c.code) << c.name << " " << c.control;
        EXPECT_TRUE(sc.closeServiceHandle(h));
    }
    // A handle opened without the right is refused.
    const platform::ScHandle h = sc.openService(m, "lintratest-running", scm::kServiceQueryConfig);
    platform::ServiceStatus status;
    // The handle may read the configuration but not the status, so the query fails with 5 although
    // the service exists and runs.
    EXPECT_FALSE(sc.queryServiceStatus(h, status));
    EXPECT_EQ(platform::lastError(), 5);
    EXPECT_TRUE(sc.closeServiceHandle(h));
    EXPECT_TRUE(sc.closeServiceHandle(m));
    // A closed handle is no longer valid: closing it a second time must fail with 6.
    EXPECT_FALSE(sc.closeServiceHandle(m));
    EXPECT_EQ(platform::lastError(), 6);
}

TEST_F(SystemdTest, DependentsAreTheServicesThatRequireIt)
{
    ServiceInfo& base = service("lintratest-base");
    // Dependents are counted through the chain: dependent requires base and chain binds to
    // dependent, which makes two. The unit that merely wants base is left out, as it can run
    // without it.
    ASSERT_EQ(base.dependentCount(), 2);
    // Dependents first: chain needs dependent, dependent needs base.
    EXPECT_EQ(&base.dependent(0), &service("lintratest-chain"));
    // In this order the services can be stopped one after the other without taking away something
    // that a later one still needs.
    EXPECT_EQ(&base.dependent(1), &service("lintratest-dependent"));
    EXPECT_EQ(service("lintratest-dependent").dependentCount(), 1);
    EXPECT_EQ(service("lintratest-chain").dependentCount(), 0);
}

TEST_F(SystemdTest, StartTypeWritesUnderTheLock)
{
    ServiceInfo& vendor = service("lintratest-vendor");
    ASSERT_EQ(vendor.startType(), ServiceStartup::Manual);
    // Starting from Manual, the six steps make every change between two different start types
    // once, including both ways out of Disabled. They end on Manual again, which the check at the
    // end of the test relies on.
    struct Case {
        ServiceStartup value;
        const char* unitFileState;
    } cases[] = {{ServiceStartup::Automatic, "enabled"},
                 {ServiceStartup::Disabled, "masked"},
                 {ServiceStartup::Automatic, "enabled"},
                 {ServiceStartup::Manual, "disabled"},
                 {ServiceStartup::Disabled, "masked"},
                 {ServiceStartup::Manual, "disabled"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unitFileState);
        vendor.setStartType(c.value);
        // systemd is asked first, so the write is confirmed independently of what the service
        // object reports.
        EXPECT_EQ(unitProperty("lintratest-vendor", "UnitFileState"), c.unitFileState);
        vendor.setLive(true);
        EXPECT_EQ(vendor.startType(), c.value);
        // Switched off again so that the next write begins in the same mode as the first one.
        vendor.setLive(false);
    }
    // The unit was masked twice on the way; this shows that no mask is left behind and systemd can
    // load it again.
    EXPECT_EQ(unitProperty("lintratest-vendor", "LoadState"), "loaded");
    // dependent has no [Install] section: systemd cannot start it by itself.
    EXPECT_EQ(osErrorCode([&] {
                  service("lintratest-dependent").setStartType(ServiceStartup::Automatic);
              }),
              87);
    // The refused change must not show in the service's own start type either.
    EXPECT_EQ(service("lintratest-dependent").startType(), ServiceStartup::Manual);

    // While someone else holds the database lock, the change is refused.
    auto& sc = platform::systemServiceManager();
    const platform::ScHandle plain = sc.openManager("", scm::kManagerConnect);
    // Connecting is not enough to lock: without the lock right the call returns 0 with code 5.
    EXPECT_EQ(sc.lockServiceDatabase(plain), 0u);
    EXPECT_EQ(platform::lastError(), 5);
    const platform::ScHandle m = sc.openManager("", scm::kManagerConnect | scm::kManagerLock);
    const platform::ScLock lock = sc.lockServiceDatabase(m);
    ASSERT_NE(lock, 0u);
    // The lock is exclusive even for the handle that took it: a second request gets 0 and 1055.
    EXPECT_EQ(sc.lockServiceDatabase(m), 0u);
    EXPECT_EQ(platform::lastError(), 1055);
    // The fixture's manager did not take this lock, so its write meets a lock held elsewhere and
    // must raise the same 1055.
    EXPECT_EQ(osErrorCode([&] { vendor.setStartType(ServiceStartup::Automatic); }), 1055);
    EXPECT_TRUE(sc.unlockServiceDatabase(lock));
    // A lock is used up by its release; a second release has to fail.
    EXPECT_FALSE(sc.unlockServiceDatabase(lock));
    sc.closeServiceHandle(m);
    sc.closeServiceHandle(plain);
    // Still the Manual state that the table ended on: the refused Automatic never reached systemd.
    EXPECT_EQ(unitProperty("lintratest-vendor", "UnitFileState"), "disabled");
}

} // namespace
} // namespace lintra::servicectl
