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
        TServiceManager m;
        m.SetActive(true);
        TServiceInfo& s = m.ServiceByName(name);
        s.SetLive(true);
        if (s.State() != TServiceState::ssStopped)
            s.SetState(TServiceState::ssStopped);
    } catch (const std::exception&) {
        // not registered, or stopped already
    }
    auto& installer = platform::systemServiceInstaller();
    const platform::ScHandle manager = installer.OpenSCManager();
    if (const platform::ScHandle h = installer.OpenService(manager, name)) {
        installer.DeleteService(h);
        installer.CloseServiceHandle(h);
    }
    installer.CloseServiceHandle(manager);
}

class WineScmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto& installer = platform::systemServiceInstaller();
        for (const auto& name : {kSecond, kBase})
            removeService(name);
        const platform::ScHandle manager = installer.OpenSCManager();
        ASSERT_NE(manager, 0u);
        for (const auto& [name, display] :
             {std::pair{kBase, std::string("Lintra základ")},
              std::pair{kSecond, std::string("Lintra druhá")}}) {
            platform::ServiceDefinition d;
            d.serviceName = name;
            d.displayName = display;
            d.startType = scm::kDemandStart;
            d.binaryPathName = commandLine(name);
            const platform::ScHandle h = installer.CreateService(manager, d);
            ASSERT_NE(h, 0u) << name << ": " << platform::lastError();
            installer.CloseServiceHandle(h);
        }
        installer.CloseServiceHandle(manager);
    }
    static void TearDownTestSuite()
    {
        for (const auto& name : {kSecond, kBase})
            removeService(name);
    }

    void SetUp() override
    {
        manager.SetAllowLocking(true);
        manager.SetActive(true);
    }
    void TearDown() override
    {
        // Every test leaves the services stopped.
        for (const auto& name : {kSecond, kBase}) {
            TServiceInfo& s = manager.ServiceByName(name);
            s.SetLive(true);
            if (s.State() != TServiceState::ssStopped)
                s.SetState(TServiceState::ssStopped);
        }
    }
    TServiceInfo& live(const std::string& name)
    {
        TServiceInfo& s = manager.ServiceByName(name);
        s.SetLive(true);
        return s;
    }

    TServiceManager manager;
};

TEST_F(WineScmTest, ListingConfigurationAndDependents)
{
    TServiceInfo& base = manager.ServiceByName("LINTRASCM-BASE");
    EXPECT_EQ(base.ServiceName(), kBase);
    EXPECT_EQ(base.DisplayName(), "Lintra základ");
    EXPECT_EQ(base.State(), TServiceState::ssStopped);
    EXPECT_TRUE(base.OwnProcess());
    EXPECT_FALSE(base.Interactive());
    EXPECT_EQ(base.BinaryPath(), commandLine(kBase));
    EXPECT_EQ(base.StartType(), TServiceStartup::ssManual);
    EXPECT_EQ(manager.ServiceByName(kSecond).DisplayName(), "Lintra druhá");
    EXPECT_EQ(&manager.Services(base.Index()), &base);
    // Wine 8 keeps no dependencies (CreateServiceW and ChangeServiceConfigW
    // drop them) and its EnumDependentServicesW reports none: the probe
    // succeeds, so each read asks again.
    EXPECT_EQ(base.DependentCount(), 0);
    EXPECT_EQ(manager.ServiceByName(kSecond).DependentCount(), 0);
}

TEST_F(WineScmTest, StartAndStopWithWaitPassThePendingStates)
{
    TServiceInfo& base = live(kBase);
    const auto t0 = std::chrono::steady_clock::now();
    base.ServiceStart(true);
    EXPECT_EQ(base.State(), TServiceState::ssRunning);
    EXPECT_EQ(base.Accepts(), (TServiceAccepts{TServiceAccept::saStop,
                                               TServiceAccept::saPauseContinue,
                                               TServiceAccept::saShutdown}));
    EXPECT_EQ(osErrorCode([&] { base.ServiceStart(false); }), 1056);
    base.ServiceStop(true);
    EXPECT_EQ(base.State(), TServiceState::ssStopped);
    // Each walk takes 300 ms and is polled at its wait hint of 500 ms.
    EXPECT_GT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(600));
}

TEST_F(WineScmTest, StartWithoutWaitThenDriveTheState)
{
    TServiceInfo& base = live(kBase);
    base.ServiceStart(false);
    EXPECT_EQ(base.State(), TServiceState::ssStartPending);
    base.SetState(TServiceState::ssRunning);   // waits for the start, sends nothing
    EXPECT_EQ(base.State(), TServiceState::ssRunning);
    base.ServiceStop(false);
    base.SetState(TServiceState::ssStopped);
    EXPECT_EQ(base.State(), TServiceState::ssStopped);
}

TEST_F(WineScmTest, PauseAndContinueWithWait)
{
    TServiceInfo& base = live(kBase);
    base.SetState(TServiceState::ssPaused);   // start, then pause
    EXPECT_EQ(base.State(), TServiceState::ssPaused);
    base.ServiceContinue(true);
    EXPECT_EQ(base.State(), TServiceState::ssRunning);
    base.ServicePause(true);
    EXPECT_EQ(base.State(), TServiceState::ssPaused);
    base.SetState(TServiceState::ssRunning);
    EXPECT_EQ(base.State(), TServiceState::ssRunning);
}

TEST_F(WineScmTest, StartTypeReadAndWrite)
{
    TServiceInfo& base = live(kBase);
    for (auto value : {TServiceStartup::ssAutomatic, TServiceStartup::ssDisabled,
                       TServiceStartup::ssManual}) {
        base.SetStartType(value);
        EXPECT_EQ(base.StartType(), value);   // read anew: Live
    }
    base.SetStartType(TServiceStartup::ssDisabled);
    EXPECT_EQ(osErrorCode([&] { base.ServiceStart(false); }), 1058);
    // (Wine's database lock does not exclude a second holder, so the refusal
    // under someone else's lock is proven on Linux only.)
    base.SetStartType(TServiceStartup::ssManual);
    EXPECT_EQ(base.StartType(), TServiceStartup::ssManual);
}

} // namespace
} // namespace lintra::servicectl
