// The service manager classes against Wine's service manager, with two
// registrations of wine_testservice. The services are registered at the
// start and removed at the end.
#include "servicectl/servicemanager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/oserror.h"
#include "platform/process.h"
#include "platform/scm.h"
#include "platform/serviceinstall.h"
#include "tests/support/oserrorcode.h"

namespace lintra::servicectl {
namespace {

namespace scm = platform::scm;
using testing::osErrorCode;

const std::string kBase = "lintrascm-base";
const std::string kSecond = "lintrascm-second";

std::string servicePath()
{
    std::string path = platform::systemProcess().programFilePath();
    path.erase(path.find_last_of("\\/") + 1);
    path += "wine_testservice.exe";
    return path;
}

std::string commandLine(const std::string& name)
{
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on a chain of +.
    std::string line = "\"";
    line += servicePath();
    line += "\" ";
    line += name;
    return line;
}

// Stops (if running) and removes a registration left by an earlier run.
void removeService(const std::string& name)
{
    try {
        ServiceManager m;
        m.setActive(true);
        ServiceInfo& s = m.serviceByName(name);
        s.setLive(true);
        if (s.state() != ServiceState::Stopped)
            s.setState(ServiceState::Stopped);
    } catch (const std::exception&) {
        // not registered, or stopped already
    }
    auto& installer = platform::systemServiceInstaller();
    const platform::ScHandle manager = installer.openManager();
    if (const platform::ScHandle h = installer.openService(manager, name)) {
        installer.deleteService(h);
        installer.closeServiceHandle(h);
    }
    installer.closeServiceHandle(manager);
}

class WineScmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto& installer = platform::systemServiceInstaller();
        for (const auto& name : {kSecond, kBase})
            removeService(name);
        const platform::ScHandle manager = installer.openManager();
        ASSERT_NE(manager, 0u);
        for (const auto& [name, display] :
             {std::pair{kBase, std::string("Lintra základ")},
              std::pair{kSecond, std::string("Lintra druhá")}}) {
            platform::ServiceDefinition d;
            d.serviceName = name;
            d.displayName = display;
            d.startType = scm::kDemandStart;
            d.binaryPathName = commandLine(name);
            const platform::ScHandle h = installer.createService(manager, d);
            ASSERT_NE(h, 0u) << name << ": " << platform::lastError();
            installer.closeServiceHandle(h);
        }
        installer.closeServiceHandle(manager);
    }
    static void TearDownTestSuite()
    {
        for (const auto& name : {kSecond, kBase})
            removeService(name);
    }

    void SetUp() override
    {
        manager.setAllowLocking(true);
        manager.setActive(true);
    }
    void TearDown() override
    {
        // Every test leaves the services stopped.
        for (const auto& name : {kSecond, kBase}) {
            ServiceInfo& s = manager.serviceByName(name);
            s.setLive(true);
            if (s.state() != ServiceState::Stopped)
                s.setState(ServiceState::Stopped);
        }
    }
    ServiceInfo& live(const std::string& name)
    {
        ServiceInfo& s = manager.serviceByName(name);
        s.setLive(true);
        return s;
    }

    ServiceManager manager;
};

TEST_F(WineScmTest, ListingConfigurationAndDependents)
{
    ServiceInfo& base = manager.serviceByName("LINTRASCM-BASE");
    EXPECT_EQ(base.serviceName(), kBase);
    EXPECT_EQ(base.displayName(), "Lintra základ");
    EXPECT_EQ(base.state(), ServiceState::Stopped);
    EXPECT_TRUE(base.ownProcess());
    EXPECT_FALSE(base.interactive());
    EXPECT_EQ(base.binaryPath(), commandLine(kBase));
    EXPECT_EQ(base.startType(), ServiceStartup::Manual);
    EXPECT_EQ(manager.serviceByName(kSecond).displayName(), "Lintra druhá");
    EXPECT_EQ(&manager.service(base.index()), &base);
    // Wine 8 keeps no dependencies (CreateServiceW and ChangeServiceConfigW
    // drop them) and its EnumDependentServicesW reports none: the probe
    // succeeds, so each read asks again.
    EXPECT_EQ(base.dependentCount(), 0);
    EXPECT_EQ(manager.serviceByName(kSecond).dependentCount(), 0);
}

TEST_F(WineScmTest, StartAndStopWithWaitPassThePendingStates)
{
    ServiceInfo& base = live(kBase);
    const auto t0 = std::chrono::steady_clock::now();
    base.start(true);
    EXPECT_EQ(base.state(), ServiceState::Running);
    EXPECT_EQ(base.accepts(), (ServiceAccepts{ServiceAccept::Stop,
                                               ServiceAccept::PauseContinue,
                                               ServiceAccept::Shutdown}));
    EXPECT_EQ(osErrorCode([&] { base.start(false); }), 1056);
    base.stop(true);
    EXPECT_EQ(base.state(), ServiceState::Stopped);
    // Each walk takes 300 ms and is polled at its wait hint of 500 ms.
    EXPECT_GT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(600));
}

TEST_F(WineScmTest, StartWithoutWaitThenDriveTheState)
{
    ServiceInfo& base = live(kBase);
    base.start(false);
    EXPECT_EQ(base.state(), ServiceState::StartPending);
    base.setState(ServiceState::Running);   // waits for the start, sends nothing
    EXPECT_EQ(base.state(), ServiceState::Running);
    base.stop(false);
    base.setState(ServiceState::Stopped);
    EXPECT_EQ(base.state(), ServiceState::Stopped);
}

TEST_F(WineScmTest, PauseAndContinueWithWait)
{
    ServiceInfo& base = live(kBase);
    base.setState(ServiceState::Paused);   // start, then pause
    EXPECT_EQ(base.state(), ServiceState::Paused);
    base.resume(true);
    EXPECT_EQ(base.state(), ServiceState::Running);
    base.pause(true);
    EXPECT_EQ(base.state(), ServiceState::Paused);
    base.setState(ServiceState::Running);
    EXPECT_EQ(base.state(), ServiceState::Running);
}

TEST_F(WineScmTest, StartTypeReadAndWrite)
{
    ServiceInfo& base = live(kBase);
    for (auto value : {ServiceStartup::Automatic, ServiceStartup::Disabled,
                       ServiceStartup::Manual}) {
        base.setStartType(value);
        EXPECT_EQ(base.startType(), value);   // read anew: Live
    }
    base.setStartType(ServiceStartup::Disabled);
    EXPECT_EQ(osErrorCode([&] { base.start(false); }), 1058);
    // (Wine's database lock does not exclude a second holder, so the refusal
    // under someone else's lock is proven on Linux only.)
    base.setStartType(ServiceStartup::Manual);
    EXPECT_EQ(base.startType(), ServiceStartup::Manual);
}

} // namespace
} // namespace lintra::servicectl
