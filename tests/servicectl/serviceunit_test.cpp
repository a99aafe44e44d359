// The service page's three calls against the scriptable service manager:
// status words, lookups, requests without waiting, failures as result texts,
// and the manager released after every call.
#include "servicectl/serviceunit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/oserror.h"
#include "servicectl/servicemanager.h"
#include "tests/fakes/fakescm.h"

namespace lintra::servicectl {
namespace {

namespace scm = platform::scm;
using testing::FakeScm;
using ::testing::ElementsAre;

class ServiceUnitTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(fake.openHandles(), 0) << "the manager or a service handle was left open";
    }
    FakeScm fake;
};

TEST_F(ServiceUnitTest, StatusWordForEveryStateAndForAMissingService)
{
    const struct {
        std::uint32_t state;
        const char* word;
    } cases[] = {
        {scm::kStopped, "vypnuto"},        {scm::kStartPending, "pending"},
        {scm::kStopPending, "pending"},    {scm::kRunning, "spuštěno"},
        {scm::kContinuePending, "pending"}, {scm::kPausePending, "pending"},
        {scm::kPaused, "pozastaveno"},
    };
    fake.add("Spooler", "Print Spooler", scm::kRunning, scm::kAcceptStop);
    testing::FakeService& s = fake.add("lintrahost1", "lintrahost1", scm::kStopped);
    for (const auto& c : cases) {
        s.status = testing::serviceStatus(c.state);
        EXPECT_EQ(serviceStatusText("lintrahost1", fake), c.word) << "state " << c.state;
    }
    EXPECT_EQ(serviceStatusText("lintrahost2", fake), "nenainstalováno");
    // The state is the listing's: no service is opened or queried.
    EXPECT_EQ(fake.count("OpenService"), 0);
    EXPECT_EQ(fake.count("QueryServiceStatus"), 0);
}

TEST_F(ServiceUnitTest, AnUnknownStateCodeIsRaised)
{
    fake.add("lintrahost1", "lintrahost1", 9);
    try {
        serviceStatusText("lintrahost1", fake);
        ADD_FAILURE() << "no error";
    } catch (const ServiceError& e) {
        EXPECT_STREQ(e.what(), "Service State unknown");
    }
}

TEST_F(ServiceUnitTest, ANameDifferingInAsciiCaseIsNotInstalledForTheStatusButFoundByStartAndStop)
{
    fake.add("lintrahost1", "lintrahost1", scm::kStopped);
    EXPECT_EQ(serviceStatusText("LintraHost1", fake), "nenainstalováno");

    EXPECT_EQ(startServiceByName("LintraHost1", fake), "");
    EXPECT_EQ(fake.callsOf("StartService"), std::vector<std::string>{"StartService(lintrahost1,0)"});
    EXPECT_EQ(serviceStatusText("lintrahost1", fake), "spuštěno");

    EXPECT_EQ(stopServiceByName("LINTRAHOST1", fake), "");
    EXPECT_EQ(fake.callsOf("ControlService"), std::vector<std::string>{"ControlService(lintrahost1,1)"});
    EXPECT_EQ(serviceStatusText("lintrahost1", fake), "vypnuto");
}

TEST_F(ServiceUnitTest, AnAccentedLetterInAnotherCaseIsNotFound)
{
    fake.add("služba", "služba", scm::kStopped);
    EXPECT_EQ(startServiceByName("SLUŽBA", fake), "Service not found");
    EXPECT_EQ(startServiceByName("SLUžBA", fake), "");
}

TEST_F(ServiceUnitTest, AnEmptyName)
{
    fake.add("lintrahost1", "lintrahost1", scm::kRunning, scm::kAcceptStop);
    EXPECT_EQ(serviceStatusText("", fake), "nenainstalováno");
    EXPECT_EQ(startServiceByName("", fake), "Service not found");
    EXPECT_EQ(stopServiceByName("", fake), "Service not found");
    EXPECT_EQ(fake.count("OpenService"), 0);
}

TEST_F(ServiceUnitTest, AStopThatTheListedStatusDoesNotAcceptSendsNothing)
{
    fake.add("lintrahost1", "lintrahost1", scm::kStartPending, 0);
    EXPECT_EQ(stopServiceByName("lintrahost1", fake), "Service cannot be Stopped");
    EXPECT_EQ(fake.count("ControlService"), 0);
}

TEST_F(ServiceUnitTest, StartingARunningServiceGivesTheOsErrorText)
{
    fake.add("lintrahost1", "lintrahost1", scm::kRunning, scm::kAcceptStop);
    EXPECT_EQ(startServiceByName("lintrahost1", fake),
              platform::osErrorMessage(platform::kErrorServiceAlreadyRunning));
}

TEST_F(ServiceUnitTest, RequestFailuresBecomeTheResultText)
{
    fake.add("lintrahost1", "lintrahost1", scm::kStopped);
    fake.failNext("OpenService", platform::kErrorAccessDenied);
    EXPECT_EQ(startServiceByName("lintrahost1", fake), platform::osErrorMessage(5));
    fake.service("lintrahost1").status = testing::serviceStatus(scm::kRunning, scm::kAcceptStop);
    fake.failNext("ControlService", platform::kErrorServiceNotActive);
    EXPECT_EQ(stopServiceByName("lintrahost1", fake), platform::osErrorMessage(1062));
}

TEST_F(ServiceUnitTest, RequestsDoNotWaitForTheNewState)
{
    testing::FakeService& s = fake.add("lintrahost1", "lintrahost1", scm::kStopped);
    s.onStart = {testing::serviceStatus(scm::kStartPending, 0, 1, 2000)};
    fake.clearCalls();
    EXPECT_EQ(startServiceByName("lintrahost1", fake), "");
    EXPECT_THAT(fake.callsOf("OpenService"), ElementsAre("OpenService(lintrahost1,0x14)"));
    EXPECT_EQ(fake.count("QueryServiceStatus"), 0);
    EXPECT_EQ(fake.count("Sleep"), 0);
    EXPECT_EQ(fake.clockMs(), 0u);
}

TEST_F(ServiceUnitTest, EachCallConnectsAndListsAnewWithTheDefaults)
{
    fake.add("lintrahost1", "lintrahost1", scm::kStopped);
    serviceStatusText("lintrahost1", fake);
    startServiceByName("lintrahost1", fake);
    stopServiceByName("lintrahost1", fake);
    EXPECT_THAT(fake.callsOf("OpenSCManager"),
                ElementsAre("OpenSCManager(,0x5)", "OpenSCManager(,0x5)", "OpenSCManager(,0x5)"));
    EXPECT_EQ(fake.count("EnumServicesStatus"), 6);  // a size probe and the listing each
}

TEST_F(ServiceUnitTest, AFailureToConnectIsRaisedByAllThree)
{
    fake.add("lintrahost1", "lintrahost1", scm::kStopped);
    fake.failAlways("OpenSCManager", platform::kErrorAccessDenied);
    const auto code = [](auto call) {
        try {
            call();
        } catch (const platform::OSError& e) {
            return e.code();
        }
        return -1;
    };
    EXPECT_EQ(code([&] { serviceStatusText("lintrahost1", fake); }), 5);
    EXPECT_EQ(code([&] { startServiceByName("lintrahost1", fake); }), 5);
    EXPECT_EQ(code([&] { stopServiceByName("lintrahost1", fake); }), 5);
    EXPECT_EQ(fake.count("StartService"), 0);
}

TEST_F(ServiceUnitTest, AFailedListingGivesAnEmptyListNotAnError)
{
    fake.add("lintrahost1", "lintrahost1", scm::kRunning, scm::kAcceptStop);
    fake.failNext("EnumServicesStatus", platform::kErrorMoreData, 2);  // the second call
    EXPECT_EQ(serviceStatusText("lintrahost1", fake), "nenainstalováno");
    fake.failNext("EnumServicesStatus", platform::kErrorMoreData, 2);
    EXPECT_EQ(stopServiceByName("lintrahost1", fake), "Service not found");
}

} // namespace
} // namespace lintra::servicectl
