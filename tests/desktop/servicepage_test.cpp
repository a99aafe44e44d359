// The service page of the main window's logic against a recording view, the
// scriptable service manager and a recording program runner: the refresh
// table, start and stop, install and uninstall, the rights check, the
// failures, and a system without a service manager.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "desktop/logic/mainwindow.h"
#include "platform/errorcodes.h"
#include "platform/file.h"
#include "platform/oserror.h"
#include "tests/desktop/fakeview.h"
#include "tests/desktop/fakedesktop.h"
#include "tests/desktop/programfolder.h"
#include "tests/fakes/fakeshell.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakeservicecontrol.h"
#include "tests/fakes/fakespooler.h"

namespace lintra::testing {
namespace {

namespace scm = platform::scm;
using desktop::BoxIcon;
using desktop::Button;
using desktop::MainWindow;
using ::testing::ElementsAre;

const std::string kQuerying = "zjišťuje se stav služby";

class ServicePage : public ::testing::Test, protected FakeDesktopParts {
protected:
    ~ServicePage() override { form.reset(); }

    MainWindow& open()
    {
        form = std::make_unique<MainWindow>(view, environment());
        return *form;
    }
    FakeService& installed(std::uint32_t state, std::uint32_t accepted = scm::kAcceptStop)
    {
        return scm.add("lintrahost1", "lintrahost1", state, accepted);
    }
    void placeServiceProgram() const
    {
        std::filesystem::create_directories(folder.file("lintrahost"));
        folder.write(serviceProgramFile, "#!/bin/sh\n");
    }
#ifdef _WIN32
    static constexpr const char* serviceProgramFile = "lintrahost\\lintrahost.exe";
#else
    static constexpr const char* serviceProgramFile = "lintrahost/lintrahost";
#endif
    struct Page {
        std::string label, install, start;
        bool startEnabled;
        bool operator==(const Page&) const = default;
    };
    Page page() const
    {
        return {view.serviceState, view.captions.at(Button::Install), view.captions.at(Button::Service),
                view.enabled.at(Button::Service)};
    }
    bool othersEnabled() const
    {
        return view.enabled.at(Button::Refresh) && view.enabled.at(Button::Install);
    }

    FakeView view;
    std::unique_ptr<MainWindow> form;
};

std::string shown(const std::vector<FakeView::Box>& boxes)
{
    std::string text;
    for (const auto& b : boxes)
        text.append("[").append(b.caption).append(": ").append(b.text).append("] ");
    return text;
}

TEST_F(ServicePage, RefreshFollowsTheStatusWordRowByRow)
{
    MainWindow& w = open();
    // The state changes under the page from one refresh to the next; the
    // start button keeps the caption it had where the table says unchanged.
    const struct {
        std::optional<std::uint32_t> state;  // empty: not installed
        Page shown;
    } rows[] = {
        {std::nullopt, {"nenainstalováno", "instalovat", "start", false}},
        {scm::kStartPending, {"pending", "odinstalovat", "start", true}},
        {scm::kStopped, {"vypnuto", "odinstalovat", "spustit", true}},
        {scm::kRunning, {"spuštěno", "odinstalovat", "zastavit", true}},
        {scm::kStopPending, {"pending", "odinstalovat", "zastavit", true}},
        {std::nullopt, {"nenainstalováno", "instalovat", "zastavit", false}},
        {scm::kPaused, {"pozastaveno", "odinstalovat", "spustit", false}},
        {scm::kContinuePending, {"pending", "odinstalovat", "spustit", true}},
        {scm::kPausePending, {"pending", "odinstalovat", "spustit", true}},
    };
    FakeService* service = nullptr;
    for (const auto& row : rows) {
        if (row.state && !service)
            service = &installed(*row.state);
        if (service)
            service->status = serviceStatus(row.state ? *row.state : scm::kStopped);
        if (!row.state && service) {
            service->name = "other";  // gone from the listing under this name
        } else if (service) {
            service->name = "lintrahost1";
        }
        w.refreshButtonClicked();
        SCOPED_TRACE(row.shown.label);
        EXPECT_EQ(page(), row.shown);
        EXPECT_TRUE(othersEnabled());
    }
    EXPECT_TRUE(view.boxes.empty()) << shown(view.boxes);
}

// The link "stav" is there while the service runs (or is paused) and the
// "status" key gives a page; it opens that page's address in the browser.
TEST_F(ServicePage, TheStatusLinkOpensThePageOfTheServiceWhileItRuns)
{
    const struct {
        const char* statusLine;  // nullptr: no key
        std::uint32_t state;
        const char* opens;  // nullptr: the link is disabled
    } rows[] = {
        {nullptr, scm::kRunning, "http://127.0.0.1:9180/"},
        {nullptr, scm::kPaused, "http://127.0.0.1:9180/"},
        {nullptr, scm::kStopped, nullptr},
        {nullptr, scm::kStartPending, nullptr},
        {"status=0\r\n", scm::kRunning, nullptr},
        {"status=0.0.0.0:8080\r\n", scm::kRunning, "http://127.0.0.1:8080/"},
        {"status=[::]:81\r\n", scm::kRunning, "http://[::1]:81/"},
        {"status=localhost\r\n", scm::kRunning, nullptr},  // the service does not start with it
    };
    FakeService& service = installed(scm::kStopped);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.statusLine ? row.statusLine : "no key") + " state " +
                     std::to_string(row.state));
        folder.write("lintra.ini",
                     std::string("[setup]\r\nprinter=P\r\n") + (row.statusLine ? row.statusLine : ""));
        service.status = serviceStatus(row.state);
        browser.opened.clear();
        MainWindow& w = open();
        w.refreshButtonClicked();
        EXPECT_EQ(view.statusLinkEnabled, row.opens != nullptr);
        if (row.opens) {
            w.statusLinkClicked();
            EXPECT_THAT(browser.opened, ElementsAre(row.opens));
        }
        form.reset();
    }
    EXPECT_TRUE(view.boxes.empty()) << shown(view.boxes);

    // A browser that cannot be started is the standard error box.
    folder.write("lintra.ini", "[setup]\r\nprinter=P\r\n");
    service.status = serviceStatus(scm::kRunning);
    browser.failCode = 2;
    MainWindow& w = open();
    w.refreshButtonClicked();
    w.statusLinkClicked();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "cannot open http://127.0.0.1:9180/.");
}

TEST_F(ServicePage, ShowingTheWindowRefreshesThePage)
{
    installed(scm::kRunning);
    MainWindow& w = open();
    EXPECT_EQ(view.serviceState, "... zjišťuje se stav služby");
    view.show();
    EXPECT_EQ(page(), (Page{"spuštěno", "odinstalovat", "zastavit", true}));
    scm.service("lintrahost1").status = serviceStatus(scm::kStopped);
    w.windowMinimized();
    w.trayIconDoubleClicked();
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", true}));
}

TEST_F(ServicePage, AFailingRefreshLeavesTheInterimLabelAndOnlyTheRefreshButtonEnabled)
{
    installed(scm::kStopped);
    MainWindow& w = open();
    w.refreshButtonClicked();
    scm.failAlways("FindService", platform::kErrorAccessDenied);
    w.refreshButtonClicked();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].caption, w.title());
    EXPECT_EQ(view.boxes[0].icon, BoxIcon::Error);
    EXPECT_EQ(view.boxes[0].text, platform::osErrorMessage(5) + ".");
    EXPECT_EQ(view.serviceState, kQuerying);
    EXPECT_TRUE(view.enabled[Button::Refresh]);
    EXPECT_FALSE(view.enabled[Button::Service]);
    EXPECT_FALSE(view.enabled[Button::Install]);
    // The user tries again once the manager answers.
    scm.clearFailures();
    w.refreshButtonClicked();
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", true}));
    EXPECT_EQ(view.boxes.size(), 1u);
}

TEST_F(ServicePage, WithoutRightsEveryActionGivesOnlyTheRightsMessage)
{
    installed(scm::kStopped);
    placeServiceProgram();
    runner.admin = false;
    MainWindow& w = open();
    w.refreshButtonClicked();  // reading the state needs no rights
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", true}));
    scm.clearCalls();
    w.serviceButtonClicked();
    w.installButtonClicked();
    ASSERT_EQ(view.boxes.size(), 2u);
    for (const auto& box : view.boxes) {
        EXPECT_EQ(box.caption, "Chyba nedostatečné oprávnění.");
        EXPECT_EQ(box.text,
                  "Pro tuto funkci musí být program spuštěn s právy administrátora, "
                  "ukončete program, pravým tl. myši na ikoně programu zvolte "
                  "spustit jako správce...");
        EXPECT_EQ(box.icon, BoxIcon::Error);
    }
    EXPECT_TRUE(scm.calls().empty()) << "no request and no refresh";
    EXPECT_TRUE(runner.commandLines.empty());
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", true}));
}

TEST_F(ServicePage, OneClickSendsAtMostOneRequestAndRefreshesASecondLater)
{
    installed(scm::kStopped);
    MainWindow& w = open();
    w.refreshButtonClicked();
    scm.clearCalls();
    const auto before = std::chrono::steady_clock::now();
    w.serviceButtonClicked();
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    EXPECT_EQ(scm.callsOf("StartService"), std::vector<std::string>{"StartService(lintrahost1)"});
    EXPECT_EQ(scm.count("StopService"), 0) << "the start does not turn the caption to a stop";
    EXPECT_EQ(page(), (Page{"spuštěno", "odinstalovat", "zastavit", true}));

    scm.clearCalls();
    w.serviceButtonClicked();
    EXPECT_EQ(scm.callsOf("StopService"), std::vector<std::string>{"StopService(lintrahost1)"});
    EXPECT_EQ(scm.count("StartService"), 0);
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", true}));
    EXPECT_TRUE(view.boxes.empty()) << shown(view.boxes);
}

TEST_F(ServicePage, RefusedRequestsAreShownAfterTheirFixedText)
{
    // The manager refuses the start of a stopped service.
    FakeService& s = installed(scm::kStopped, scm::kAcceptStop);
    MainWindow& w = open();
    w.refreshButtonClicked();
    scm.failNext("StartService", 1056);
    w.serviceButtonClicked();
    // A pending service whose listed status takes no stop.
    s.status = serviceStatus(scm::kRunning, scm::kAcceptStop);
    w.refreshButtonClicked();
    s.status = serviceStatus(scm::kStartPending, 0);
    w.serviceButtonClicked();
    ASSERT_EQ(view.boxes.size(), 2u) << shown(view.boxes);
    EXPECT_EQ(view.boxes[0].caption, "chyba");
    EXPECT_EQ(view.boxes[0].text, "Službu nelze spustit." + platform::osErrorMessage(1056));
    EXPECT_EQ(view.boxes[0].icon, BoxIcon::Error);
    EXPECT_EQ(view.boxes[1].caption, "chyba");
    EXPECT_EQ(view.boxes[1].text, "Službu nelze zastavit.Service cannot be Stopped");
    // The refresh still followed: the pending state keeps the caption.
    EXPECT_EQ(page(), (Page{"pending", "odinstalovat", "zastavit", true}));
}

TEST_F(ServicePage, TheDesignCaptionSendsNothingButStillRefreshes)
{
    FakeService& s = installed(scm::kStartPending);
    MainWindow& w = open();
    w.refreshButtonClicked();
    ASSERT_EQ(view.captions[Button::Service], "start");
    s.status = serviceStatus(scm::kRunning, scm::kAcceptStop);
    scm.clearCalls();
    w.serviceButtonClicked();
    EXPECT_EQ(scm.count("StartService") + scm.count("StopService"), 0);
    EXPECT_EQ(page(), (Page{"spuštěno", "odinstalovat", "zastavit", true}));
}

TEST_F(ServicePage, AServiceGoneSinceTheRefreshLeavesTheButtonDisabledAndNothingElse)
{
    FakeService& s = installed(scm::kStopped);
    MainWindow& w = open();
    w.refreshButtonClicked();
    s.name = "removed";
    scm.clearCalls();
    w.serviceButtonClicked();
    EXPECT_EQ(scm.count("StartService") + scm.count("StopService"), 0);
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", false}));
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(ServicePage, AServiceRemovedDuringAClickLeavesTheButtonDisabledAfterTheRefresh)
{
    FakeService& s = installed(scm::kStopped);
    MainWindow& w = open();
    w.refreshButtonClicked();
    // Uninstalled by someone else while the start request is under way.
    scm.afterRecord = [&s](const std::string& op) {
        if (op == "StartService")
            s.name = "removed";
    };
    w.serviceButtonClicked();
    EXPECT_EQ(scm.count("StartService"), 1);
    EXPECT_EQ(page().label, "nenainstalováno");
    EXPECT_EQ(view.captions[Button::Install], "instalovat");
    EXPECT_FALSE(view.enabled[Button::Service]);
    EXPECT_TRUE(othersEnabled());
}

TEST_F(ServicePage, AFailureToConnectInsideAStartLeavesTheButtonDisabled)
{
    installed(scm::kStopped);
    MainWindow& w = open();
    w.refreshButtonClicked();
    scm.failNext("FindService", platform::kErrorAccessDenied, 2);  // the start's own lookup
    w.serviceButtonClicked();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].caption, w.title());
    EXPECT_EQ(view.boxes[0].text, platform::osErrorMessage(5) + ".");
    EXPECT_FALSE(view.enabled[Button::Service]);
    EXPECT_EQ(scm.count("StartService"), 0);
}

TEST_F(ServicePage, InstallAndUninstallRunTheQuotedServiceProgramAndRefresh)
{
    MainWindow& w = open();
    w.refreshButtonClicked();
    placeServiceProgram();
    const std::string program =
        std::string(platform::folderOfPath(folder.programFilePath())) + serviceProgramFile;
    // The run installs the service, as the real program would.
    runner.onRun = [&](const std::function<void()>&) -> std::optional<platform::ProgramReport> {
        installed(scm::kStopped);
        return std::nullopt;
    };
    w.installButtonClicked();
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", true}));
    runner.onRun = [&](const std::function<void()>&) -> std::optional<platform::ProgramReport> {
        scm.service("lintrahost1").name = "deleted";
        return std::nullopt;
    };
    w.installButtonClicked();
    EXPECT_EQ(page(), (Page{"nenainstalováno", "instalovat", "spustit", false}));
    EXPECT_THAT(runner.commandLines,
                ElementsAre("\"" + program + "\" /install", "\"" + program + "\" /uninstall"));
    EXPECT_TRUE(view.boxes.empty()) << shown(view.boxes);
}

// Linux: the service program reports on its standard output and error
// (Windows programs show boxes of their own).
#ifndef _WIN32
TEST_F(ServicePage, TheServiceProgramsReportIsShownInABoxOfTheDesktop)
{
    placeServiceProgram();
    MainWindow& w = open();
    w.refreshButtonClicked();
    const struct {
        platform::ProgramReport report;
        const char* text;
        BoxIcon icon;
    } cases[] = {
        {{0, "Service installed successfully\n", ""}, "Service installed successfully", BoxIcon::Information},
        {{1, "",
          "Service \"lintrahost1\" failed to install with error: \"System Error.  Code: 1073.\r\n"
          "The specified service already exists\"\n"},
         "Service \"lintrahost1\" failed to install with error: \"System Error.  Code: 1073.\r\n"
         "The specified service already exists\"",
         BoxIcon::Error},
        // A failure whose message is on standard output only is shown too,
        // as a failure; with both, standard error's is the failure's.
        {{1, "Service failed: the message on standard output\n", ""},
         "Service failed: the message on standard output",
         BoxIcon::Error},
        {{134, "half a line", ""}, "half a line", BoxIcon::Error},
        {{1, "progress\n", "the failure\n"}, "the failure", BoxIcon::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        view.boxes.clear();
        runner.onRun = [&](const std::function<void()>&) { return std::optional(c.report); };
        w.installButtonClicked();
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_EQ(view.boxes[0].caption, "lintrahost");
        EXPECT_EQ(view.boxes[0].text, c.text);
        EXPECT_EQ(view.boxes[0].icon, c.icon);
    }
    // Nothing reported (a silent run, or a Windows program with boxes of its own): no box.
    view.boxes.clear();
    runner.onRun = [&](const std::function<void()>&) { return std::optional(platform::ProgramReport{}); };
    w.installButtonClicked();
    EXPECT_TRUE(view.boxes.empty());
}

#endif

TEST_F(ServicePage, AMissingServiceProgramIsReportedAndNothingRuns)
{
    MainWindow& w = open();
    w.refreshButtonClicked();
    // A folder where the program file should be is no program either.
    std::filesystem::create_directories(folder.file(serviceProgramFile));
    w.installButtonClicked();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].caption, "chyba");
    EXPECT_EQ(view.boxes[0].text, "Služba nenalezena.");
    EXPECT_EQ(view.boxes[0].icon, BoxIcon::Error);
    EXPECT_TRUE(runner.commandLines.empty());
}

TEST_F(ServicePage, AServiceProgramThatCannotStartShowsTheSystemErrorWithoutARefresh)
{
    placeServiceProgram();
    MainWindow& w = open();
    w.refreshButtonClicked();
    runner.onRun = [](const std::function<void()>&) -> std::optional<platform::ProgramReport> {
        platform::raiseOSError(5);
    };
    scm.clearCalls();
    w.installButtonClicked();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].caption, w.title());
    EXPECT_EQ(view.boxes[0].text, platform::osErrorMessage(5) + ".");
    EXPECT_EQ(scm.count("FindService"), 0);
}

// While the service program runs the window keeps processing its events, but
// the page's buttons are disabled and a click that still arrives (or a
// showing of the window) starts nothing: the program runs once. A close
// meanwhile waits for the program, then the page is refreshed and the window
// closes (so no tray icon or process is left behind the program's box).
TEST_F(ServicePage, WhileTheServiceProgramRunsThePageIsBusyAndACloseWaitsForIt)
{
    placeServiceProgram();
    MainWindow& w = open();
    w.refreshButtonClicked();
    bool queuedRan = false;
    bool closedDuringTheWait = true;
    runner.onRun = [&](const std::function<void()>& whileWaiting) -> std::optional<platform::ProgramReport> {
        view.queueOnMainThread([&] { queuedRan = true; });
        for (int i = 0; i < 5 && !queuedRan; ++i)
            whileWaiting();
        EXPECT_FALSE(view.enabled[Button::Install]);
        EXPECT_FALSE(view.enabled[Button::Service]);
        EXPECT_FALSE(view.enabled[Button::Refresh]);
        w.installButtonClicked();
        w.serviceButtonClicked();
        w.refreshButtonClicked();
        w.windowShown();
        EXPECT_FALSE(view.enabled[Button::Install]) << "a refresh during the wait enabled the buttons";
        closedDuringTheWait = view.close();
        installed(scm::kStopped);
        return platform::ProgramReport{0, "Service installed successfully\n", ""};
    };
    w.installButtonClicked();
    EXPECT_TRUE(queuedRan);
    EXPECT_EQ(runner.commandLines.size(), 1u) << "the service program ran twice";
    EXPECT_EQ(scm.count("StartService") + scm.count("StopService"), 0);
    EXPECT_FALSE(closedDuringTheWait);
    ASSERT_EQ(view.boxes.size(), 1u) << shown(view.boxes);
    EXPECT_EQ(view.boxes[0].text, "Service installed successfully");
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", true}));
    EXPECT_TRUE(view.closed) << "the close asked for during the wait did not follow";

    // Idle again: the page serves the next click.
    form.reset();
    view.closed = false;
    MainWindow& again = open();
    runner.onRun = nullptr;
    again.refreshButtonClicked();
    again.installButtonClicked();
    EXPECT_EQ(runner.commandLines.size(), 2u);
    EXPECT_TRUE(othersEnabled());
}

// A start the service manager took, but the service itself failed (its port
// in use): the page says so and why, in the service's own words, at the
// click and at every refresh while it stays failed.
TEST_F(ServicePage, AStartThatFailedInTheServiceIsShownWithItsReason)
{
    FakeService& service = installed(scm::kStopped);
    service.onStart = {serviceStatus(scm::kStopped)};
    service.failureText = "Service failed on start: Socket Error # 10048\r\nAddress already in use.";
    MainWindow& w = open();
    w.refreshButtonClicked();
    view.boxes.clear();
    w.serviceButtonClicked();
    const std::string label =
        "vypnuto – spuštění selhalo: Service failed on start: Socket Error # 10048 Address already in use.";
    EXPECT_EQ(page(), (Page{label, "odinstalovat", "spustit", true}));
    ASSERT_EQ(view.boxes.size(), 1u) << shown(view.boxes);
    EXPECT_EQ(view.boxes[0].caption, "chyba");
    EXPECT_EQ(
        view.boxes[0].text,
        "Službu nelze spustit.Service failed on start: Socket Error # 10048\r\nAddress already in use.");
    w.refreshButtonClicked();
    EXPECT_EQ(view.serviceState, label);

    // Nothing failed: the plain word.
    service.failureText.clear();
    w.refreshButtonClicked();
    EXPECT_EQ(view.serviceState, "vypnuto");
}

TEST_F(ServicePage, WithoutAServiceManagerThePageSaysSoAndARefreshTriesAgain)
{
    // No service manager at all: the client cannot reach one (no systemd on
    // the bus).
    scm.failAlways("FindService", platform::kErrorRpcServerUnavailable);
    MainWindow& w = open();
    view.show();
    EXPECT_TRUE(view.boxes.empty()) << shown(view.boxes);
    EXPECT_EQ(view.serviceState, "správce služeb není k dispozici");
    EXPECT_FALSE(view.enabled[Button::Service]);
    EXPECT_FALSE(view.enabled[Button::Install]);
    EXPECT_TRUE(view.enabled[Button::Refresh]);

    // Once there is one, a refresh finds the service.
    scm.clearFailures();
    installed(scm::kRunning);
    w.refreshButtonClicked();
    EXPECT_EQ(page(), (Page{"spuštěno", "odinstalovat", "zastavit", true}));
    EXPECT_TRUE(othersEnabled());
    EXPECT_TRUE(view.boxes.empty()) << shown(view.boxes);
}

}  // namespace
}  // namespace lintra::testing
