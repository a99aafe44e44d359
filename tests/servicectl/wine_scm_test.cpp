// The Windows service manager client against Wine's service manager, with
// two registrations of wine_testservice. The services are registered at the
// start and removed at the end.
#include "platform/servicecontrol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/errorcodes.h"
#include "platform/oserror.h"
#include "platform/process.h"
#include "platform/serviceinstall.h"
#include "servicectl/serviceunit.h"
#include "tests/support/eventually.h"

namespace lintra::platform {
namespace {

using lintra::testing::eventually;

// Each name is also passed as the argument in its own command line, which lets one executable
// serve both registrations.
const std::string kBase = "lintrascm-base";
const std::string kSecond = "lintrascm-second";

// The test service is expected beside the running test program. Everything after the last
// separator is replaced: C:\\t\\some_test.exe gives C:\\t\\wine_testservice.exe. Without a
// separator, find_last_of gives npos, npos + 1 wraps to 0 and the bare file name remains.
std::string servicePath()
{
    std::string path = platform::systemProcess().programFilePath();
    path.erase(path.find_last_of("\\/") + 1);
    path += "wine_testservice.exe";
    return path;
}

// The path is quoted because a blank in a folder name would otherwise end the program part of the
// line. The name follows unquoted, so it must not contain a blank itself.
std::string commandLine(const std::string& name)
{
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on a chain of +.
    std::string line = "\"";
    line += servicePath();
    line += "\" ";
    line += name;
    return line;
}

// Gives 0 both for a failed lookup and for a missing service. The service states begin at 1, so 0
// is never mistaken for one of them.
std::uint32_t stateOf(const std::string& name)
{
    auto found = systemServiceControl().findService(name);
    if (!found || found.value().empty())
        return 0;
    return found.value().front().status.currentState;
}

// Stops (if running) and removes a registration left by an earlier run.
void removeService(const std::string& name)
{
    if (stateOf(name) != 0 && stateOf(name) != scm::kStopped) {
        (void)systemServiceControl().stopService(name);
        // The stop is merely requested above. A service deleted while it still runs is just marked
        // for deletion, and its name could not be registered again until it has ended.
        eventually([&] { return stateOf(name) == scm::kStopped; });
    }
    auto& installer = systemServiceInstaller();
    const auto manager = installer.openManager();
    // A failed assertion leaves this function but not its caller, which goes on with the next
    // name.
    ASSERT_TRUE(manager) << manager.error().text;
    // A registration that does not exist fails to open, which is the normal case on a first run
    // and needs no report.
    if (const auto h = installer.openService(manager.value(), name)) {
        (void)installer.deleteService(h.value());
        // The manager drops a deleted service once the last handle to it is closed, so this close
        // is part of the removal.
        installer.closeServiceHandle(h.value());
    }
    installer.closeServiceHandle(manager.value());
}

// The two registrations are made once and shared by the tests, so a test may change their state
// but must not remove or reconfigure them.
class WineScmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto& installer = systemServiceInstaller();
        // Creating a service under a name that is still registered would fail, so leftovers go
        // first.
        for (const auto& name : {kSecond, kBase})
            removeService(name);
        const auto opened = installer.openManager();
        ASSERT_TRUE(opened) << opened.error().text;
        const ScHandle manager = opened.value();
        // The accented display names are read back by the find test, which shows that they pass
        // through the manager unharmed.
        for (const auto& [name, display] : {std::pair{kBase, std::string("Lintra základ")},
                                            std::pair{kSecond, std::string("Lintra druhá")}}) {
            ServiceDefinition d;
            d.serviceName = name;
            d.displayName = display;
            // Started on demand, so both stay stopped until a test starts them.
            d.startType = scm::kDemandStart;
            d.binaryPathName = commandLine(name);
            const auto h = installer.createService(manager, d);
            ASSERT_TRUE(h) << name << ": " << h.error().text;
            installer.closeServiceHandle(h.value());
        }
        installer.closeServiceHandle(manager);
    }
    static void TearDownTestSuite()
    {
        for (const auto& name : {kSecond, kBase})
            removeService(name);
    }
    void TearDown() override
    {
        // Every test leaves the services stopped.
        for (const auto& name : {kSecond, kBase})
            if (stateOf(name) != scm::kStopped) {
                (void)systemServiceControl().stopService(name);
                // The stop request returns early; without this wait the next test could meet a
                // service that is still stopping.
                EXPECT_TRUE(eventually([&] { return stateOf(name) == scm::kStopped; })) << name;
            }
    }
    ServiceControl& control = systemServiceControl();
};

TEST_F(WineScmTest, FindGivesTheServiceAsTheManagerSpellsItAndItsConfiguration)
{
    auto found = control.findService("LINTRASCM-BASE");
    ASSERT_TRUE(found.ok()) << found.error().code;
    ASSERT_EQ(found.value().size(), 1u);
    EXPECT_EQ(found.value().front().serviceName, kBase);
    EXPECT_EQ(found.value().front().displayName, "Lintra základ");
    EXPECT_EQ(found.value().front().status.currentState, scm::kStopped);
    auto second = control.findService(kSecond);
    ASSERT_TRUE(second.ok());
    ASSERT_EQ(second.value().size(), 1u);
    EXPECT_EQ(second.value().front().displayName, "Lintra druhá");

    auto config = control.serviceConfig(kBase);
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config.value().binaryPathName, commandLine(kBase));
    EXPECT_EQ(config.value().startType, scm::kDemandStart);
    // The type may carry further flags, so just the bits that tell an own process from a shared
    // one are compared.
    EXPECT_EQ(config.value().serviceType & scm::kServiceWin32, scm::kServiceWin32OwnProcess);
    EXPECT_EQ(config.value().displayName, "Lintra základ");

    // An unknown or empty name is a successful answer with an empty list. Asking for the
    // configuration of an unknown service, below, is an error instead.
    for (const char* name : {"lintrascm-none", ""}) {
        auto none = control.findService(name);
        ASSERT_TRUE(none.ok()) << name << " " << none.error().code;
        EXPECT_TRUE(none.value().empty()) << name;
    }
    auto noConfig = control.serviceConfig("lintrascm-none");
    ASSERT_FALSE(noConfig.ok());
    EXPECT_EQ(noConfig.error().code, kErrorServiceDoesNotExist);
}

TEST_F(WineScmTest, RequestsDoNotWaitAndRefusalsCarryTheCodes)
{
    ASSERT_TRUE(control.startService(kBase).ok());
    // The test service walks through its start for 300 ms.
    EXPECT_EQ(stateOf(kBase), scm::kStartPending);
    // The test service accepts no control while it is starting, so the stop further down needs it
    // to be running first.
    ASSERT_TRUE(eventually([&] { return stateOf(kBase) == scm::kRunning; }));
    auto again = control.startService(kBase);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, kErrorServiceAlreadyRunning);
    EXPECT_EQ(servicectl::startServiceByName(kBase), osErrorMessage(1056));
    ASSERT_TRUE(control.stopService(kBase).ok());
    // The second stop must meet a service that has really stopped, since the code for a service
    // that is not active belongs to that state.
    ASSERT_TRUE(eventually([&] { return stateOf(kBase) == scm::kStopped; }));
    auto stopped = control.stopService(kBase);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().code, kErrorServiceNotActive);
    EXPECT_EQ(control.failureText(kBase), "");
}

}  // namespace
}  // namespace lintra::platform
