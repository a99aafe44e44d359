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
    const auto out = std::filesystem::temp_directory_path() /
                     ("lintra-scm-test-" + std::to_string(rd()) + ".txt");
    const std::string command = "busctl get-property org.freedesktop.systemd1 " + path +
                                " org.freedesktop.systemd1.Unit " + property + " > " +
                                out.string();
    const int rc = std::system(command.c_str());
    std::string type, value;
    {
        std::ifstream in(out);
        in >> type >> value;
    }
    std::filesystem::remove(out);
    EXPECT_EQ(rc, 0) << command;
    if (value.size() >= 2 && value.front() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

class SystemdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), nullptr);
        manager.SetAllowLocking(true);
        manager.SetActive(true);
        ASSERT_GT(manager.ServiceCount(), 0);
    }
    TServiceInfo& service(const std::string& name) { return manager.ServiceByName(name); }

    TServiceManager manager;   // the system's service manager
};

TEST_F(SystemdTest, ListingHasTheServicesWithDisplayNamesAndStates)
{
    struct Case {
        const char* name;
        const char* display;
        TServiceState state;
    } cases[] = {
        {"lintratest-base", "Lintra test base", TServiceState::ssStopped},
        {"lintratest-dependent", "Lintra závislá služba", TServiceState::ssStopped},
        {"lintratest-enabled", "Lintra test enabled", TServiceState::ssStopped},
        {"lintratest-running", "Lintra test running", TServiceState::ssRunning},
        {"lintratest-masked", "lintratest-masked.service", TServiceState::ssStopped},
        {"dbus", "D-Bus System Message Bus", TServiceState::ssRunning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TServiceInfo& s = service(c.name);
        EXPECT_EQ(s.DisplayName(), c.display);
        EXPECT_EQ(s.State(), c.state);
        EXPECT_EQ(s.Accepts().contains(TServiceAccept::saStop), c.state == TServiceState::ssRunning);
        EXPECT_FALSE(s.Accepts().contains(TServiceAccept::saPauseContinue));
    }
    for (int i = 0; i < manager.ServiceCount(); ++i) {
        const std::string& name = manager.Services(i).ServiceName();
        EXPECT_EQ(name.find(".service"), std::string::npos) << name;
        EXPECT_NE(name.back(), '@') << name;   // templates are no services
        EXPECT_EQ(manager.Services(i).Index(), i);
    }
}

TEST_F(SystemdTest, ConfigurationReadsTheUnit)
{
    TServiceInfo& running = service("lintratest-running");
    EXPECT_TRUE(running.OwnProcess());
    EXPECT_FALSE(running.Interactive());
    EXPECT_EQ(running.BinaryPath(), "/bin/sleep infinity");
    struct Case {
        const char* name;
        TServiceStartup startType;
    } cases[] = {{"lintratest-enabled", TServiceStartup::ssAutomatic},
                 {"lintratest-masked", TServiceStartup::ssDisabled},
                 {"lintratest-base", TServiceStartup::ssManual},
                 {"lintratest-dependent", TServiceStartup::ssManual}};
    for (const auto& c : cases)
        EXPECT_EQ(service(c.name).StartType(), c.startType) << c.name;
}

TEST_F(SystemdTest, StartAndStopWithWaitReachTheTarget)
{
    TServiceInfo& cycle = service("lintratest-cycle");
    cycle.ServiceStart(true);
    EXPECT_EQ(unitProperty("lintratest-cycle", "ActiveState"), "active");
    cycle.SetLive(true);
    EXPECT_EQ(cycle.State(), TServiceState::ssRunning);
    cycle.ServiceStop(true);
    EXPECT_EQ(unitProperty("lintratest-cycle", "ActiveState"), "inactive");
    EXPECT_EQ(cycle.State(), TServiceState::ssStopped);
    // Driving the state does the same.
    cycle.SetState(TServiceState::ssRunning);
    EXPECT_EQ(unitProperty("lintratest-cycle", "ActiveState"), "active");
    cycle.SetState(TServiceState::ssStopped);
    EXPECT_EQ(unitProperty("lintratest-cycle", "ActiveState"), "inactive");
}

TEST_F(SystemdTest, StartAndStopWithoutWaitShowPendingStatesUntilTheTarget)
{
    TServiceInfo& slow = service("lintratest-slow");
    slow.SetLive(true);
    const auto t0 = std::chrono::steady_clock::now();
    slow.ServiceStart(false);
    // The unit takes a second to start: pending here shows the call did not wait.
    EXPECT_EQ(slow.State(), TServiceState::ssStartPending);
    slow.SetState(TServiceState::ssRunning);   // waits for the pending start, sends nothing
    EXPECT_EQ(slow.State(), TServiceState::ssRunning);
    EXPECT_EQ(unitProperty("lintratest-slow", "ActiveState"), "active");

    slow.ServiceStop(false);
    EXPECT_EQ(slow.State(), TServiceState::ssStopPending);
    slow.SetState(TServiceState::ssStopped);
    EXPECT_EQ(slow.State(), TServiceState::ssStopped);
    EXPECT_EQ(unitProperty("lintratest-slow", "ActiveState"), "inactive");
    EXPECT_GT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
}

TEST_F(SystemdTest, FailedUnitCountsAsStopped)
{
    TServiceInfo& failing = service("lintratest-failing");
    failing.SetLive(true);
    failing.ServiceStart(false);
    for (int i = 0; i < 100 && unitProperty("lintratest-failing", "ActiveState") != "failed"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(unitProperty("lintratest-failing", "ActiveState"), "failed");
    EXPECT_EQ(failing.State(), TServiceState::ssStopped);
    EXPECT_FALSE(failing.Accepts().contains(TServiceAccept::saStop));
    // A failed unit can be started again.
    failing.ServiceStart(false);
}

TEST_F(SystemdTest, RefusedRequestsCarryTheWindowsCodes)
{
    EXPECT_EQ(osErrorCode([&] { service("lintratest-running").ServiceStart(false); }), 1056);
    EXPECT_EQ(osErrorCode([&] { service("lintratest-masked").ServiceStart(false); }), 1058);
    EXPECT_EQ(unitProperty("lintratest-running", "ActiveState"), "active");

    // The codes of the platform calls themselves.
    auto& sc = platform::systemServiceManager();
    const platform::ScHandle m = sc.OpenSCManager("", scm::kManagerConnect);
    ASSERT_NE(m, 0u);
    EXPECT_EQ(sc.OpenService(m, "lintratest-none", scm::kServiceQueryStatus), 0u);
    EXPECT_EQ(platform::lastError(), 1060);
    struct Case {
        const char* name;
        std::uint32_t control;
        int code;
    } cases[] = {{"lintratest-base", scm::kControlStop, 1062},
                 {"lintratest-running", scm::kControlPause, 1052},
                 {"lintratest-running", scm::kControlContinue, 1052}};
    for (const auto& c : cases) {
        const platform::ScHandle h =
            sc.OpenService(m, c.name, scm::kServiceStop | scm::kServicePauseContinue);
        ASSERT_NE(h, 0u);
        platform::ServiceStatus status;
        EXPECT_FALSE(sc.ControlService(h, c.control, status));
        EXPECT_EQ(platform::lastError(), c.code) << c.name << " " << c.control;
        EXPECT_TRUE(sc.CloseServiceHandle(h));
    }
    // A handle opened without the right is refused.
    const platform::ScHandle h = sc.OpenService(m, "lintratest-running", scm::kServiceQueryConfig);
    platform::ServiceStatus status;
    EXPECT_FALSE(sc.QueryServiceStatus(h, status));
    EXPECT_EQ(platform::lastError(), 5);
    EXPECT_TRUE(sc.CloseServiceHandle(h));
    EXPECT_TRUE(sc.CloseServiceHandle(m));
    EXPECT_FALSE(sc.CloseServiceHandle(m));
    EXPECT_EQ(platform::lastError(), 6);
}

TEST_F(SystemdTest, DependentsAreTheServicesThatRequireIt)
{
    TServiceInfo& base = service("lintratest-base");
    ASSERT_EQ(base.DependentCount(), 2);
    // Dependents first: chain needs dependent, dependent needs base.
    EXPECT_EQ(&base.Dependents(0), &service("lintratest-chain"));
    EXPECT_EQ(&base.Dependents(1), &service("lintratest-dependent"));
    EXPECT_EQ(service("lintratest-dependent").DependentCount(), 1);
    EXPECT_EQ(service("lintratest-chain").DependentCount(), 0);
}

TEST_F(SystemdTest, StartTypeWritesUnderTheLock)
{
    TServiceInfo& vendor = service("lintratest-vendor");
    ASSERT_EQ(vendor.StartType(), TServiceStartup::ssManual);
    struct Case {
        TServiceStartup value;
        const char* unitFileState;
    } cases[] = {{TServiceStartup::ssAutomatic, "enabled"},
                 {TServiceStartup::ssDisabled, "masked"},
                 {TServiceStartup::ssAutomatic, "enabled"},
                 {TServiceStartup::ssManual, "disabled"},
                 {TServiceStartup::ssDisabled, "masked"},
                 {TServiceStartup::ssManual, "disabled"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unitFileState);
        vendor.SetStartType(c.value);
        EXPECT_EQ(unitProperty("lintratest-vendor", "UnitFileState"), c.unitFileState);
        vendor.SetLive(true);
        EXPECT_EQ(vendor.StartType(), c.value);
        vendor.SetLive(false);
    }
    EXPECT_EQ(unitProperty("lintratest-vendor", "LoadState"), "loaded");
    // dependent has no [Install] section: systemd cannot start it by itself.
    EXPECT_EQ(osErrorCode([&] {
                  service("lintratest-dependent").SetStartType(TServiceStartup::ssAutomatic);
              }),
              87);
    EXPECT_EQ(service("lintratest-dependent").StartType(), TServiceStartup::ssManual);

    // While someone else holds the database lock, the change is refused.
    auto& sc = platform::systemServiceManager();
    const platform::ScHandle plain = sc.OpenSCManager("", scm::kManagerConnect);
    EXPECT_EQ(sc.LockServiceDatabase(plain), 0u);
    EXPECT_EQ(platform::lastError(), 5);
    const platform::ScHandle m = sc.OpenSCManager("", scm::kManagerConnect | scm::kManagerLock);
    const platform::ScLock lock = sc.LockServiceDatabase(m);
    ASSERT_NE(lock, 0u);
    EXPECT_EQ(sc.LockServiceDatabase(m), 0u);
    EXPECT_EQ(platform::lastError(), 1055);
    EXPECT_EQ(osErrorCode([&] { vendor.SetStartType(TServiceStartup::ssAutomatic); }), 1055);
    EXPECT_TRUE(sc.UnlockServiceDatabase(lock));
    EXPECT_FALSE(sc.UnlockServiceDatabase(lock));
    sc.CloseServiceHandle(m);
    sc.CloseServiceHandle(plain);
    EXPECT_EQ(unitProperty("lintratest-vendor", "UnitFileState"), "disabled");
}

} // namespace
} // namespace lintra::servicectl
