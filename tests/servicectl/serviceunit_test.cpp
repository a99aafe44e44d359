// The service page's calls against the scriptable service manager: status
// words, lookups, requests without waiting, failures as result texts.
#include "servicectl/serviceunit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errorcodes.h"
#include "platform/oserror.h"
#include "tests/fakes/fakeservicecontrol.h"

namespace lintra::servicectl {
namespace {

namespace scm = platform::scm;
using ::testing::ElementsAre;
using testing::FakeServiceControl;

// GoogleTest builds a new fixture for each test, so services, recorded calls and planned failures
// never carry over from one test to the next.
class ServiceUnitTest : public ::testing::Test {
protected:
    FakeServiceControl fake;
};

TEST_F(ServiceUnitTest, StatusWordForEveryStateAndForAMissingService)
{
    // Four of these seven states share the word "pending", so the word alone does not tell a start
    // from a stop, a pause or a continue.
    const struct {
        std::uint32_t state;
        const char* word;
    } cases[] = {
        {scm::kStopped, "vypnuto"},    {scm::kStartPending, "pending"},    {scm::kStopPending, "pending"},
        {scm::kRunning, "spuštěno"},   {scm::kContinuePending, "pending"}, {scm::kPausePending, "pending"},
        {scm::kPaused, "pozastaveno"},
    };
    // A second service in another state: an answer taken from the wrong entry would show as
    // "spuštěno" while lintrahost1 is stopped.
    fake.add("Spooler", "Print Spooler", scm::kRunning, scm::kAcceptStop);
    // The reference leads to the fake's own entry, so setting s.status in the loop changes what
    // the next lookup finds.
    testing::FakeService& s = fake.add("lintrahost1", "lintrahost1", scm::kStopped);
    for (const auto& c : cases) {
        s.status = testing::serviceStatus(c.state);
        EXPECT_EQ(serviceStatusText("lintrahost1", fake), c.word) << "state " << c.state;
    }
    // A lookup that succeeds but finds nothing gives a word of its own, not an error.
    EXPECT_EQ(serviceStatusText("lintrahost2", fake), "nenainstalováno");
    // Each word asks about its one service only.
    EXPECT_THAT(fake.callsOf("FindService"),
                ::testing::Each(::testing::StartsWith("FindService(lintrahost")));
    // Seven table rows and the missing service make 8 calls. The count covers calls of any kind,
    // so one word costs one lookup and nothing more.
    EXPECT_EQ(fake.calls().size(), std::size(cases) + 1);
}

TEST_F(ServiceUnitTest, AnUnknownStateCodeIsRaised)
{
    // The states run from 1 to 7, so 9 has no word; the call must raise instead of passing it off
    // as one of the known states.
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
    // The lookup itself ignores the case, but the status word also needs the exact spelling. Start
    // and stop accept the service under either spelling.
    EXPECT_EQ(serviceStatusText("LintraHost1", fake), "nenainstalováno");
    EXPECT_EQ(startServiceByName("LintraHost1", fake), "");
    // The request names the service as the manager spells it.
    EXPECT_EQ(fake.callsOf("StartService"), std::vector<std::string>{"StartService(lintrahost1)"});
    // Without a scripted start the fake is running at once and accepts a stop, which the next
    // request depends on.
    EXPECT_EQ(serviceStatusText("lintrahost1", fake), "spuštěno");
    EXPECT_EQ(stopServiceByName("LINTRAHOST1", fake), "");
    EXPECT_EQ(fake.callsOf("StopService"), std::vector<std::string>{"StopService(lintrahost1)"});
    EXPECT_EQ(serviceStatusText("lintrahost1", fake), "vypnuto");
}

TEST_F(ServiceUnitTest, AnAccentedLetterInAnotherCaseIsNotFound)
{
    fake.add("služba", "služba", scm::kStopped);
    // Only ASCII letters are matched without regard to case. Here Ž stands against ž and the name
    // differs; in the next line ž is the same and just S, L, U, B and A change.
    EXPECT_EQ(startServiceByName("SLUŽBA", fake), "Service not found");
    EXPECT_EQ(startServiceByName("SLUžBA", fake), "");
}

TEST_F(ServiceUnitTest, AnEmptyNameIsNoService)
{
    fake.add("lintrahost1", "lintrahost1", scm::kRunning, scm::kAcceptStop);
    EXPECT_EQ(serviceStatusText("", fake), "nenainstalováno");
    EXPECT_EQ(startServiceByName("", fake), "Service not found");
    EXPECT_EQ(stopServiceByName("", fake), "Service not found");
    // A running service that accepts a stop is registered, so a request sent by mistake for the
    // empty name would have had a target.
    EXPECT_EQ(fake.count("StartService") + fake.count("StopService"), 0);
}

TEST_F(ServiceUnitTest, AStopThatTheFoundStatusDoesNotAcceptSendsNothing)
{
    // The last argument is the set of accepted controls. With 0 the stop is refused from the
    // status just found, before the manager is asked.
    fake.add("lintrahost1", "lintrahost1", scm::kStartPending, 0);
    EXPECT_EQ(stopServiceByName("lintrahost1", fake), "Service cannot be Stopped");
    EXPECT_EQ(fake.count("StopService"), 0);
}

TEST_F(ServiceUnitTest, RefusedRequestsGiveTheOsErrorText)
{
    fake.add("lintrahost1", "lintrahost1", scm::kRunning, scm::kAcceptStop);
    EXPECT_EQ(startServiceByName("lintrahost1", fake),
              platform::osErrorMessage(platform::kErrorServiceAlreadyRunning));
    // The comparison above would hold for any wording of osErrorMessage; this one fixes how the
    // text begins for code 1056.
    EXPECT_THAT(platform::osErrorMessage(1056), ::testing::StartsWith("System Error.  Code: 1056.\r\n"));
    fake.failNext("StartService", platform::kErrorAccessDenied);
    // Stopped again, so that the refusal for a running service cannot be the one that comes back;
    // the text must stem from the planned code 5.
    fake.service("lintrahost1").status = testing::serviceStatus(scm::kStopped);
    EXPECT_EQ(startServiceByName("lintrahost1", fake), platform::osErrorMessage(5));
    // The stop must be accepted here, or it would be refused before StopService is called and the
    // planned 1062 would never be met.
    fake.service("lintrahost1").status = testing::serviceStatus(scm::kRunning, scm::kAcceptStop);
    fake.failNext("StopService", platform::kErrorServiceNotActive);
    EXPECT_EQ(stopServiceByName("lintrahost1", fake), platform::osErrorMessage(1062));
}

TEST_F(ServiceUnitTest, RequestsDoNotWaitForTheNewState)
{
    testing::FakeService& s = fake.add("lintrahost1", "lintrahost1", scm::kStopped);
    // The statuses that follow a start, in order. The first lookup afterwards sees the pending one
    // and the second the running one, so a start that looked again by itself would use up a step
    // and add to the recorded calls.
    s.onStart = {testing::serviceStatus(scm::kStartPending), testing::serviceStatus(scm::kRunning)};
    EXPECT_EQ(startServiceByName("lintrahost1", fake), "");
    EXPECT_THAT(fake.calls(), ElementsAre("FindService(lintrahost1)", "StartService(lintrahost1)"));
    EXPECT_EQ(serviceStatusText("lintrahost1", fake), "pending");
    EXPECT_EQ(serviceStatusText("lintrahost1", fake), "spuštěno");
}

TEST_F(ServiceUnitTest, AFailedLookupIsRaisedByAllThreeWithItsCode)
{
    fake.add("lintrahost1", "lintrahost1", scm::kStopped);
    // The failure has to last, because the three calls below each make their own lookup.
    fake.failAlways("FindService", platform::kErrorRpcServerUnavailable);
    // Turns the raised error into its code, so that the three calls can be compared in one line
    // each; -1 means that nothing was raised.
    const auto code = [](auto call) {
        try {
            call();
        } catch (const platform::OSError& e) {
            return e.code();
        }
        return -1;
    };
    EXPECT_EQ(code([&] { serviceStatusText("lintrahost1", fake); }), 1722);
    EXPECT_EQ(code([&] { startServiceByName("lintrahost1", fake); }), 1722);
    EXPECT_EQ(code([&] { stopServiceByName("lintrahost1", fake); }), 1722);
    EXPECT_EQ(fake.count("StartService") + fake.count("StopService"), 0);
}

TEST_F(ServiceUnitTest, TheFailureTextIsTheManagersAndEmptyWhenItCannotBeAsked)
{
    fake.add("lintrahost1", "lintrahost1", scm::kStopped).failureText = "port obsazen";
    EXPECT_EQ(serviceFailureText("lintrahost1", fake), "port obsazen");
    // Unlike a failed lookup, this failure is not raised: the caller gets an empty text and cannot
    // tell it from a service without a failure text.
    fake.failNext("FailureText", platform::kErrorAccessDenied);
    EXPECT_EQ(serviceFailureText("lintrahost1", fake), "");
}

}  // namespace
}  // namespace lintra::servicectl
