// The systemd client against a real systemd (booted by the scm_sandbox
// fixture; DBUS_SYSTEM_BUS_ADDRESS points at it), and what it asks systemd.
// The test units (units/): base; enabled is enabled; masked is masked;
// running is started by the fixture; failing fails at once; slow takes one
// second to start and to stop; cycle is for start and stop. Each test works
// on units of its own, so the tests may run in parallel.
#include "platform/servicecontrol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/errorcodes.h"
#include "platform/oserror.h"
#include "servicectl/serviceunit.h"
#include "tests/support/eventually.h"

namespace lintra::platform {
namespace {

using lintra::testing::eventually;

// systemd's own view of a unit, asked with busctl (independent of our client).
std::string unitProperty(const std::string& service, const std::string& property)
{
    // Every byte that is not an ASCII letter or digit is written as an underscore and two
    // lower-case hex digits, as systemd escapes unit names in its object paths: "lintratest-base"
    // ends up as "lintratest_2dbase_2eservice".
    std::string path = "/org/freedesktop/systemd1/unit/";
    for (char c : service + ".service") {
        // The cast matters for bytes above 127: where char is signed they are negative, and
        // isalnum is undefined for such values.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            path += c;
        } else {
            static const char hex[] = "0123456789abcdef";
            path += '_';
            // The high half comes first: '-' is 0x2D and gives "2d".
            path += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
            path += hex[static_cast<unsigned char>(c) & 0xF];
        }
    }
    // Tests may run in parallel, so each call reads its answer from a file with a random name.
    std::random_device rd;
    const auto out =
        std::filesystem::temp_directory_path() / ("lintra-scm-test-" + std::to_string(rd()) + ".txt");
    // The shell sees this line unquoted. The escaped path holds nothing special to it, but the
    // property name and the temporary folder must not contain spaces or shell characters either.
    const std::string command = "busctl get-property org.freedesktop.systemd1 " + path +
        " org.freedesktop.systemd1.Unit " + property + " > " + out.string();
    const int rc = std::system(command.c_str());
    std::string type, value;
    {
        // busctl prints the type before the value, for example: s "active". Reading stops at white
        // space, so this suits only one-word values. The inner block closes the file before it is
        // removed.
        std::ifstream in(out);
        in >> type >> value;
    }
    std::filesystem::remove(out);
    // EXPECT, as ASSERT cannot be used in a function that returns a value. After a failure the
    // caller still gets whatever was read, an empty string if nothing was.
    EXPECT_EQ(rc, 0) << command;
    // Strings come in quotes: "active" has 8 characters with them, and the 6 from index 1 are
    // kept.
    if (value.size() >= 2 && value.front() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

ServiceControl& control() { return systemServiceControl(); }

// The one service found for a name, its state code; 0 when none is.
std::uint32_t stateOf(const std::string& name)
{
    // A failed lookup marks the test as failed even inside a polling loop that succeeds later; a
    // name without a service only gives 0.
    auto found = control().findService(name);
    EXPECT_TRUE(found.ok()) << name;
    if (!found || found.value().empty())
        return 0;
    return found.value().front().status.currentState;
}

TEST(SystemdControl, FindGivesOneServiceWithItsDisplayNameAndStateOrNone)
{
    // The table below describes the sandbox's units, so the test stops at once when the fixture
    // has not set the address.
    ASSERT_NE(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), nullptr);
    // The masked unit has no description to show, so its display name is the full unit name with
    // ".service".
    struct Case {
        const char* name;
        const char* display;
        std::uint32_t state;
    } cases[] = {
        {"lintratest-base", "Lintra test base", scm::kStopped},
        {"lintratest-dependent", "Lintra závislá služba", scm::kStopped},
        {"lintratest-enabled", "Lintra test enabled", scm::kStopped},
        {"lintratest-running", "Lintra test running", scm::kRunning},
        {"lintratest-masked", "lintratest-masked.service", scm::kStopped},
        {"dbus", "D-Bus System Message Bus", scm::kRunning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = control().findService(c.name);
        ASSERT_TRUE(found.ok()) << found.error().code;
        ASSERT_EQ(found.value().size(), 1u);
        const ServiceEntry& e = found.value().front();
        EXPECT_EQ(e.serviceName, c.name);
        EXPECT_EQ(e.displayName, c.display);
        EXPECT_EQ(e.status.currentState, c.state);
        // Both sides are bool, so this fails for a stopped unit that accepts a stop as well as for
        // a running one that does not.
        EXPECT_EQ((e.status.controlsAccepted & scm::kAcceptStop) != 0, c.state == scm::kRunning);
        EXPECT_EQ(e.status.controlsAccepted & scm::kAcceptPauseContinue, 0u);
    }
    // No such unit, a name in another case (unit names are exact), names
    // that are no unit names at all.
    for (const char* name : {"lintratest-none", "LintraTest-Base", "", "../lintratest-base"}) {
        // An unknown name is a successful answer with an empty list. serviceConfig, in contrast,
        // reports an error for it.
        auto found = control().findService(name);
        ASSERT_TRUE(found.ok()) << name;
        EXPECT_TRUE(found.value().empty()) << name;
    }
}

TEST(SystemdControl, ConfigurationReadsTheUnit)
{
    auto running = control().serviceConfig("lintratest-running");
    ASSERT_TRUE(running.ok());
    EXPECT_EQ(running.value().binaryPathName, "/bin/sleep infinity");
    EXPECT_EQ(running.value().serviceType, scm::kServiceWin32OwnProcess);
    // The accounts of two units are compared, "nobody" here and "root" below, so a fixed answer
    // could not pass.
    EXPECT_EQ(running.value().serviceStartName, "nobody");
    auto base = control().serviceConfig("lintratest-base");
    ASSERT_TRUE(base.ok());
    EXPECT_EQ(base.value().serviceStartName, "root");
    EXPECT_EQ(running.value().displayName, "Lintra test running");
    struct Case {
        const char* name;
        // The start type follows the unit's enablement: enabled starts automatically, masked is
        // disabled, and a unit that is neither, such as base, starts on demand.
        std::uint32_t startType;
    } cases[] = {{"lintratest-enabled", scm::kAutoStart},
                 {"lintratest-masked", scm::kDisabled},
                 {"lintratest-base", scm::kDemandStart}};
    for (const auto& c : cases) {
        auto config = control().serviceConfig(c.name);
        ASSERT_TRUE(config.ok()) << c.name;
        EXPECT_EQ(config.value().startType, c.startType) << c.name;
    }
    auto none = control().serviceConfig("lintratest-none");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code, kErrorServiceDoesNotExist);
}

TEST(SystemdControl, RequestsDoNotWaitAndShowPendingStatesUntilTheTarget)
{
    // Taken before the start request, so that the last check spans both the start and the stop.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(control().startService("lintratest-slow").ok());
    // The unit takes a second to start: pending here shows the call did not wait.
    EXPECT_EQ(stateOf("lintratest-slow"), scm::kStartPending);
    // The start must have finished before the stop is sent, or the two phases would overlap and
    // the time check at the end would not hold.
    ASSERT_TRUE(eventually([] { return stateOf("lintratest-slow") == scm::kRunning; }));
    EXPECT_EQ(unitProperty("lintratest-slow", "ActiveState"), "active");

    ASSERT_TRUE(control().stopService("lintratest-slow").ok());
    // Asked right after the request, as the pending state lasts only about a second.
    EXPECT_EQ(stateOf("lintratest-slow"), scm::kStopPending);
    ASSERT_TRUE(eventually([] { return stateOf("lintratest-slow") == scm::kStopped; }));
    EXPECT_EQ(unitProperty("lintratest-slow", "ActiveState"), "inactive");
    // One second to start and one to stop make 2000 ms; 100 ms are left for timer tolerance.
    EXPECT_GT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
}

TEST(SystemdControl, RefusedRequestsCarryTheWindowsCodes)
{
    struct Case {
        const char* name;
        bool start;
        int code;
    } cases[] = {{"lintratest-running", true, kErrorServiceAlreadyRunning},
                 {"lintratest-masked", true, kErrorServiceDisabled},
                 {"lintratest-base", false, kErrorServiceNotActive},
                 {"lintratest-none", true, kErrorServiceDoesNotExist},
                 {"lintratest-none", false, kErrorServiceDoesNotExist}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A start and a stop are refused through the same result type, so one table covers both;
        // the missing unit gives the same code either way.
        auto sent = c.start ? control().startService(c.name) : control().stopService(c.name);
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error().code, c.code);
    }
    // The refused start must have left the running unit as it was.
    EXPECT_EQ(unitProperty("lintratest-running", "ActiveState"), "active");
    // The page's texts for them.
    EXPECT_EQ(servicectl::startServiceByName("lintratest-running"), osErrorMessage(1056));
    // These two texts are fixed sentences, while a start of a running service shows the system's
    // message for its code, 1056.
    EXPECT_EQ(servicectl::stopServiceByName("lintratest-base"), "Service cannot be Stopped");
    EXPECT_EQ(servicectl::startServiceByName("lintratest-none"), "Service not found");
}

TEST(SystemdControl, AFailedStartCountsAsStoppedAndSaysWhy)
{
    // This holds only while the unit has not failed yet; no other test in this file starts it.
    EXPECT_EQ(control().failureText("lintratest-failing"), "");
    // The request succeeds although the process then fails: the result tells that the start was
    // accepted, not how it ended.
    ASSERT_TRUE(control().startService("lintratest-failing").ok());
    // Polls systemd's own state, because the client reports kStopped before the start as well as
    // after the failure, and a wait for that could end too early.
    ASSERT_TRUE(eventually([] { return unitProperty("lintratest-failing", "ActiveState") == "failed"; }));
    auto found = control().findService("lintratest-failing");
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value().size(), 1u);
    EXPECT_EQ(found.value().front().status.currentState, scm::kStopped);
    EXPECT_EQ(found.value().front().status.controlsAccepted, 0u);
    // The text joins systemd's result word with the exit status of the process.
    EXPECT_EQ(control().failureText("lintratest-failing"), "systemd: exit-code (status 1)");
    EXPECT_EQ(control().failureText("lintratest-running"), "");
    // A failed unit can be started again.
    EXPECT_TRUE(control().startService("lintratest-failing").ok());
}

TEST(SystemdControl, TheCycleStartsAndStopsThroughThePageCalls)
{
    // The page's texts are Czech: "vypnuto" is off, "spuštěno" is running and "nenainstalováno" is
    // not installed.
    EXPECT_EQ(servicectl::serviceStatusText("lintratest-cycle"), "vypnuto");
    // An empty string means success; otherwise the call returns the message to show.
    EXPECT_EQ(servicectl::startServiceByName("lintratest-cycle"), "");
    ASSERT_TRUE(eventually([] { return servicectl::serviceStatusText("lintratest-cycle") == "spuštěno"; }));
    EXPECT_EQ(servicectl::stopServiceByName("lintratest-cycle"), "");
    // The wait also leaves the unit stopped, as the first check of this test expects to find it.
    ASSERT_TRUE(eventually([] { return servicectl::serviceStatusText("lintratest-cycle") == "vypnuto"; }));
    EXPECT_EQ(servicectl::serviceStatusText("lintratest-none"), "nenainstalováno");
}

}  // namespace
}  // namespace lintra::platform
