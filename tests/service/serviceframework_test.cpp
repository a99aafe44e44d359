// The service framework against a recording service manager: the status
// reports of each control code, the checkpoint rule, failures, and install /
// uninstall with their messages.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "platform/oserror.h"
#include "platform/socket.h"
#include "service/serviceframework.h"
#include "tests/fakes/fakeservice.h"

using namespace lintra;
namespace scm = platform::scm;
using lintra::testing::FakeEventLog;
using lintra::testing::FakeInstaller;
using lintra::testing::FakeMessageBoxes;
using lintra::testing::FakeServiceHost;
using States = std::vector<std::uint32_t>;

namespace {

// Stands in for a real service. The flags choose how start() and stop() end, and a thrown
// exception is how the framework learns of a failure. Set the flags before Rig::start(), because
// another thread reads them from then on.
class ProbeService final : public service::Service {
public:
    using Service::Service;
    bool failStart = false;
    bool failStartOtherwise = false;  // with an error that is no socket's
    bool failStop = false;
    // Counts calls, not successes: a stop that throws is included. The tests read it once
    // serviceMain has returned.
    int stops = 0;
    std::string warning;
    bool start() override
    {
        // This flag is tested first, so it wins if both are set. The number in the exception must
        // come back in the stopped report as the service specific exit code.
        if (failStart)
            throw platform::SocketError(10048);
        if (failStartOtherwise)
            throw std::runtime_error("Cannot open file \"lintra.ini\"");
        return true;
    }
    std::string installWarning() override { return warning; }
    bool stop() override
    {
        ++stops;
        if (failStop)
            throw std::runtime_error("busy");
        return true;
    }
};

// The order of the members matters. The fakes come first because sys is built from them, and svc
// is built from sys. The future comes last so that it is destroyed first: the destructor of a
// std::async future waits for its thread, which still uses the members above. A test that calls
// start() must therefore also bring serviceMain to its end.
struct Rig {
    FakeServiceHost host;
    FakeInstaller installer;
    FakeEventLog eventLog;
    FakeMessageBoxes messages;
    service::ServicePlatform sys{host, installer, eventLog, messages};
    ProbeService svc{"lintrahost1", sys};
    std::future<void> running;

    void start()
    {
        // The async policy forces a real thread. A deferred call would run only when somebody
        // waits for it without a time limit, and wait_for in ended() would never see it ready.
        running = std::async(std::launch::async, [this] { svc.serviceMain({"LINTRAHOST1"}); });
    }
    // Sends the codes one by one, each once the previous one was handled.
    void send(std::initializer_list<std::uint32_t> codes)
    {
        for (const auto code : codes)
            host.send(code);
    }
    // The limit of ten seconds turns a serviceMain that hangs into a failed check. wait_for does
    // not use up the future, so the call can be repeated.
    bool ended() { return running.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
};

}  // namespace

// Drives one running service per table row and compares the whole list of reports, so an extra
// report fails as surely as a missing one.
TEST(ServiceFramework, ControlCodesAndTheirReports)
{
    struct Case {
        const char* name;
        // The last code must be one that ends the service, 1 or 5 here, or ended() runs into its
        // time limit.
        std::vector<std::uint32_t> codes;
        States after;  // the reports after start pending, start pending, running
        int stops;
    };
    // In the second row, 2 gives pause pending and paused, 3 gives continue pending and running, 4
    // only repeats the current state, hence the second running, and 1 gives the two stop reports.
    // That makes seven, after the three from the start.
    const Case cases[] = {
        {"stop", {1}, {scm::kStopPending, scm::kStopped}, 1},
        {"pause, continue, interrogate, stop",
         {2, 3, 4, 1},
         {scm::kPausePending, scm::kPaused, scm::kContinuePending, scm::kRunning, scm::kRunning,
          scm::kStopPending, scm::kStopped},
         1},
        {"stop while paused",
         {2, 1},
         {scm::kPausePending, scm::kPaused, scm::kStopPending, scm::kStopped},
         1},
        {"shutdown calls no stop handler", {5}, {scm::kStopPending, scm::kStopped}, 0},
        {"other codes do nothing", {200, 128, 1}, {scm::kStopPending, scm::kStopped}, 1},
    };
    for (const Case& c : cases) {
        // A fresh rig for each row keeps the reports and the stop count of one row out of the
        // next.
        Rig rig;
        rig.start();
        // The third report is running. Waiting for it makes sure that the codes meet a started
        // service, since none are accepted while start is pending.
        ASSERT_TRUE(rig.host.waitForReports(3)) << c.name;
        for (const auto code : c.codes)
            rig.host.send(code);
        // Only after the end is the list of reports complete and fit to compare.
        ASSERT_TRUE(rig.ended()) << c.name;
        States expected = {scm::kStartPending, scm::kStartPending, scm::kRunning};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(rig.host.states(), expected) << c.name;
        EXPECT_EQ(rig.svc.stops, c.stops) << c.name;
        EXPECT_TRUE(rig.eventLog.entries().empty()) << c.name;
    }
}

// One start and one stop give five reports: 0 and 1 start pending, 2 running, 3 stop pending, 4
// stopped. The indexes below rely on this order.
TEST(ServiceFramework, StatusFieldsAndCheckpointRule)
{
    Rig rig;
    rig.start();
    ASSERT_TRUE(rig.host.waitForReports(3));
    rig.send({1});
    ASSERT_TRUE(rig.ended());
    const auto s = rig.host.statuses();
    ASSERT_EQ(s.size(), 5u);
    for (const auto& st : s) {
        EXPECT_EQ(st.serviceType, 16u);
        EXPECT_EQ(st.waitHint, 5000u);
        EXPECT_EQ(st.win32ExitCode, 0u);
        EXPECT_EQ(st.serviceSpecificExitCode, 0u);
    }
    // None while start is pending, then stop + pause/continue + shutdown.
    EXPECT_EQ(s[0].controlsAccepted, 0u);
    EXPECT_EQ(s[1].controlsAccepted, 0u);
    // 7 is 1 + 2 + 4, one bit for each of the three kinds of control.
    EXPECT_EQ(s[2].controlsAccepted, 7u);
    // The second start-pending report in a row carries checkpoint 1.
    EXPECT_EQ(s[0].checkPoint, 0u);
    EXPECT_EQ(s[1].checkPoint, 1u);
    // Stop pending follows running, so it is the first report of its state and the count begins at
    // 0 again.
    EXPECT_EQ(s[3].checkPoint, 0u);
}

// A failed start is told three ways: the event log entry, the text left with
// the service manager, and the exit codes of the stopped report (the socket
// error number for a port that could not be bound), so the page can say why.
TEST(ServiceFramework, FailedStartIsLoggedAndReportedAsFailure)
{
    struct Case {
        bool socketError;
        std::string text;
        std::uint32_t specificCode;
    };
    // Both texts share the prefix and then carry the message of the exception. An error without a
    // socket number gets the specific code 1.
    const Case cases[] = {
        {true, "Service failed on start: Socket Error # 10048\r\nAddress already in use.", 10048},
        {false, "Service failed on start: Cannot open file \"lintra.ini\"", 1},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.svc.failStart = c.socketError;
        rig.svc.failStartOtherwise = !c.socketError;
        rig.start();
        // No control code is sent: after a failed start serviceMain returns by itself, and running
        // is never reported.
        ASSERT_TRUE(rig.ended());
        EXPECT_EQ(rig.host.states(), (States{scm::kStartPending, scm::kStartPending, scm::kStopped}));
        const auto entries = rig.eventLog.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].first, "lintrahost1");
        EXPECT_EQ(entries[0].second, c.text);
        EXPECT_EQ(rig.host.startFailures(), std::vector<std::string>{c.text});
        EXPECT_TRUE(rig.svc.startFailed());
        // This code is the same for both causes; the specific code on the next line tells them
        // apart.
        EXPECT_EQ(rig.host.statuses().back().win32ExitCode, 1066u);
        EXPECT_EQ(rig.host.statuses().back().serviceSpecificExitCode, c.specificCode);
    }
}

TEST(ServiceFramework, FailedStopReportsTheStateBeforeAndGoesOn)
{
    Rig rig;
    rig.svc.failStop = true;
    rig.start();
    ASSERT_TRUE(rig.host.waitForReports(3));
    // Code 2 pauses, 1 reports stop pending, fails and falls back to paused, not running. Code 5
    // then ends the service, because shutdown does not call the stop handler that would throw
    // again.
    rig.send({2, 1, 5});
    ASSERT_TRUE(rig.ended());
    EXPECT_EQ(rig.host.states(),
              (States{scm::kStartPending, scm::kStartPending, scm::kRunning, scm::kPausePending, scm::kPaused,
                      scm::kStopPending, scm::kPaused, scm::kStopPending, scm::kStopped}));
    const auto entries = rig.eventLog.entries();
    // A single entry also shows that shutdown made no second call to stop().
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second, "Service failed on stop: busy");
}

// Without a registered control handler there is no state report at all, just one log entry, and
// serviceMain returns without any code being sent.
TEST(ServiceFramework, FailedRegistrationMeansNoRun)
{
    Rig rig;
    rig.host.failRegister = true;
    rig.start();
    ASSERT_TRUE(rig.ended());
    EXPECT_TRUE(rig.host.states().empty());
    ASSERT_EQ(rig.eventLog.entries().size(), 1u);
    EXPECT_EQ(rig.eventLog.entries()[0].second, platform::systemErrorText(6));
}

TEST(ServiceApplication, InstallAndUninstallMessages)
{
    using platform::MessageKind;
    struct Case {
        const char* name;
        // The runs of a row share one installer, so a later run finds what an earlier one
        // registered.
        std::vector<std::vector<std::string>> runs;  // successive command lines
        int openManagerError;
        // Lists just the boxes that appear. /silent drops the success messages but keeps the
        // errors, so three silent runs with one failure leave one box.
        std::vector<std::pair<MessageKind, std::string>> boxes;
        std::vector<int> exitCodes;
    };
    // The system texts are fetched from the platform, so the rows do not depend on its wording.
    const std::string exists = platform::osErrorMessage(1073);
    const std::string missing = platform::osErrorMessage(1060);
    const std::string denied = platform::osErrorMessage(5);
    // The silent row also mixes dash and slash, upper and lower case, and the order of the
    // switches. In the row after it, the successful second run proves that the first one
    // installed.
    const Case cases[] = {
        {"install twice",
         {{"/install"}, {"/install"}},
         0,
         {{MessageKind::Information, "Service installed successfully"},
          {MessageKind::Error, "Service \"lintrahost1\" failed to install with error: \"" + exists + "\""}},
         {0, 1}},
        {"silent install, then silent uninstall twice",
         {{"/install", "/silent"}, {"-SILENT", "-uninstall"}, {"/silent", "/uninstall"}},
         0,
         {{MessageKind::Error,
           "Service \"lintrahost1\" failed to uninstall with error: \"" + missing + "\""}},
         {0, 0, 1}},
        {"install wins over uninstall",
         {{"/uninstall", "/install"}, {"/uninstall"}},
         0,
         {{MessageKind::Information, "Service installed successfully"},
          {MessageKind::Information, "Service uninstalled successfully"}},
         {0, 0}},
        {"no rights", {{"/install"}}, 5, {{MessageKind::Error, denied}}, {1}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.installer.openManagerError = c.openManagerError;
        service::ServiceApplication app("/opt/my printers/lintrahost/lintrahost", rig.sys);
        app.setService(rig.svc);
        std::vector<int> codes;
        for (const auto& args : c.runs)
            codes.push_back(app.run(args));
        EXPECT_EQ(codes, c.exitCodes) << c.name;
        // Stops the test on a mismatch, because the loop below indexes both lists with the same
        // counter.
        ASSERT_EQ(rig.messages.boxes.size(), c.boxes.size()) << c.name;
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(rig.messages.boxes[i].kind, c.boxes[i].first) << c.name;
            EXPECT_EQ(rig.messages.boxes[i].text, c.boxes[i].second) << c.name;
        }
        // Checked in every row, so the paths that fail must close their handles too.
        EXPECT_EQ(rig.installer.openHandles, 0) << c.name << ": handles left open";
        if (c.openManagerError != 0) {
            EXPECT_EQ(rig.messages.boxes[0].caption, "Application Error");
        }
    }
}

// /install refuses a folder the service could not start from before anything
// is registered; /uninstall stops a running service before it removes it; a
// warning of the service rides with the success message.
TEST(ServiceApplication, RefusedFolderStopBeforeRemovalAndTheWarning)
{
    using platform::LocationProblem;
    using platform::MessageKind;
    // Each problem is paired with its full message. The folder in the problem is the one the
    // message blames, while the program folder is the path given to the application without its
    // last part: /tmp/x/lintrahost.
    const std::pair<LocationProblem, std::string> refusals[] = {
        {{LocationProblem::Kind::PrivateFolder, "/tmp", {}},
         "Service \"lintrahost1\" cannot be installed from /tmp/x/lintrahost: the service gets a private, "
         "empty "
         "/tmp of its own and would not find its program there. Move the program folder (with lintra.ini "
         "beside it) to a lasting place such as /opt/lintra and run /install from there."},
        {{LocationProblem::Kind::NotReachable, "/root", {}},
         "Service \"lintrahost1\" cannot be installed from /tmp/x/lintrahost: the service account lintrahost "
         "cannot reach its program, /root is closed to it. Move the program folder (with lintra.ini beside "
         "it) to a place such as /opt/lintra, or let the account lintrahost traverse every folder on the way "
         "and read and run the program, and run /install again."},
    };
    for (const auto& [problem, text] : refusals) {
        Rig rig;
        rig.svc.accountName = "lintrahost";
        rig.installer.locationProblem = problem;
        service::ServiceApplication app("/tmp/x/lintrahost/lintrahost", rig.sys);
        app.setService(rig.svc);
        // Shown with /silent too: it is a failure.
        EXPECT_EQ(app.run({"/install", "/silent"}), 1);
        ASSERT_EQ(rig.messages.boxes.size(), 1u);
        EXPECT_EQ(rig.messages.boxes[0].kind, MessageKind::Error);
        EXPECT_EQ(rig.messages.boxes[0].text, text);
        // An empty call list proves that the refusal came before the service manager was asked to
        // create anything.
        EXPECT_TRUE(rig.installer.calls.empty());
        EXPECT_EQ(rig.installer.openHandles, 0);
    }
    {
        Rig rig;
        rig.svc.warning = "Warning: no printer.";
        service::ServiceApplication app("/opt/lintra/lintrahost/lintrahost", rig.sys);
        app.setService(rig.svc);
        EXPECT_EQ(app.run({"/install"}), 0);
        // Marks the service as running, so that the uninstall has something to stop; the expected
        // calls then show stop before delete.
        rig.installer.running = {"lintrahost1"};
        EXPECT_EQ(app.run({"/uninstall"}), 0);
        EXPECT_EQ(rig.installer.calls,
                  (std::vector<std::string>{"create lintrahost1", "stop lintrahost1", "delete lintrahost1"}));
        ASSERT_EQ(rig.messages.boxes.size(), 2u);
        EXPECT_EQ(rig.messages.boxes[0].text, "Service installed successfully\nWarning: no printer.");
        EXPECT_EQ(rig.messages.boxes[1].text, "Service uninstalled successfully");

        // A stop that fails keeps the registration, with the failure message.
        EXPECT_EQ(app.run({"/install", "/silent"}), 0);
        rig.installer.stopError = 1053;
        EXPECT_EQ(app.run({"/uninstall"}), 1);
        EXPECT_EQ(rig.messages.boxes.back().text,
                  "Service \"lintrahost1\" failed to uninstall with error: \"" +
                      platform::osErrorMessage(1053) + "\"");
        // The entry must survive the failed stop, so that a later uninstall can still find the
        // service.
        EXPECT_EQ(rig.installer.services.count("lintrahost1"), 1u);
        EXPECT_EQ(rig.installer.openHandles, 0);
    }
}

TEST(ServiceApplication, RegisteredDefinition)
{
    Rig rig;
    service::ServiceApplication app("/opt/my printers/lintrahost/lintrahost", rig.sys);
    app.setService(rig.svc);
    ASSERT_EQ(app.run({"/install", "/silent"}), 0);
    const auto& d = rig.installer.services.at("lintrahost1");
    EXPECT_EQ(d.displayName, "lintrahost1");
    // The quotes are part of the stored value. Without them, the space in the path could be taken
    // for the end of the program name. The second rig below shows that a path without spaces is
    // stored bare.
    EXPECT_EQ(d.binaryPathName, "\"/opt/my printers/lintrahost/lintrahost\"");
    EXPECT_EQ(d.serviceType, 16u);
    EXPECT_EQ(d.startType, 2u);
    EXPECT_EQ(d.errorControl, 1u);

    Rig plain;
    service::ServiceApplication app2("/opt/lintra/lintrahost/lintrahost", plain.sys);
    app2.setService(plain.svc);
    ASSERT_EQ(app2.run({"/install", "/silent"}), 0);
    EXPECT_EQ(plain.installer.services.at("lintrahost1").binaryPathName, "/opt/lintra/lintrahost/lintrahost");
}

// A run without switches goes to the service dispatcher. When that fails, the error goes to the
// event log and not to a message box.
TEST(ServiceApplication, StartedByHandLogsTheDispatchersError)
{
    Rig rig;
    rig.host.dispatcherError = 1063;
    service::ServiceApplication app("/opt/lintra/lintrahost/lintrahost", rig.sys);
    app.setService(rig.svc);
    EXPECT_NE(app.run({}), 0);
    const auto entries = rig.eventLog.entries();
    ASSERT_EQ(entries.size(), 1u);
    // Filed under lintrahost, unlike a failure inside the service, which is logged under the
    // service name lintrahost1.
    EXPECT_EQ(entries[0].first, "lintrahost");
    EXPECT_EQ(entries[0].second, platform::systemErrorText(1063));
    EXPECT_TRUE(rig.messages.boxes.empty());
}
