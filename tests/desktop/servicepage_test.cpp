// The service page of the main window on Qt's offscreen platform, against the
// scriptable service manager and a recording program runner: the refresh
// table, start and stop, install and uninstall, the rights check, the
// failures, and runHidden.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <memory>

#include "desktop/mainwindow.h"
#include "platform/oserror.h"
#include "tests/desktop/desktopsupport.h"
#include "tests/fakes/fakeshell.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakescm.h"
#include "tests/fakes/fakespooler.h"

namespace lintra::testing {
namespace {

namespace scm = platform::scm;
using desktop::MainWindow;
using ::testing::ElementsAre;

const QString kQuerying = QStringLiteral("zjišťuje se stav služby");

class ServicePage : public ::testing::Test {
protected:
    ~ServicePage() override { form.reset(); }

    MainWindow& open()
    {
        desktop::DesktopEnvironment env;
        env.spooler = &spooler;
        env.process = &folder;
        env.clock = &clock;
        env.scm = &fake;
        env.runner = &runner;
        env.autostart = &autostart;
        env.trayAvailable = [] { return false; };
        form = std::make_unique<MainWindow>(std::move(env));
        return *form;
    }
    FakeService& installed(std::uint32_t state, std::uint32_t accepted = scm::kAcceptStop)
    {
        return fake.add("lintrahost1", "lintrahost1", state, accepted);
    }
    void placeServiceProgram() const
    {
        std::filesystem::create_directories(folder.file("lintrahost"));
        folder.write("lintrahost/lintrahost", "#!/bin/sh\n");
    }
    struct Page {
        QString label, install, start;
        bool startEnabled;
        bool operator==(const Page&) const = default;
    };
    Page page() const
    {
        return {form->serviceStateLabel->text(), form->installButton->text(), form->serviceButton->text(),
                form->serviceButton->isEnabled()};
    }
    bool othersEnabled() const
    {
        return form->refreshButton->isEnabled() && form->installButton->isEnabled();
    }

    FakeSpooler spooler;
    FakeClock clock;
    FakeScm fake;
    FakeRunner runner;
    FakeAutostart autostart;
    ProgramFolder folder;
    ModalCatcher catcher;
    std::unique_ptr<MainWindow> form;
};

std::string shown(const std::vector<ModalCatcher::Box>& boxes)
{
    std::string text;
    for (const auto& b : boxes)
        text.append("[").append(u8(b.title)).append(": ").append(u8(b.text)).append("] ");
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
        {scm::kPaused, {"pozastaveno", "odinstalovat", "spustit", true}},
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
        w.refreshButton->click();
        SCOPED_TRACE(u8(row.shown.label));
        EXPECT_EQ(page(), row.shown);
        EXPECT_TRUE(othersEnabled());
    }
    EXPECT_TRUE(catcher.boxes.empty()) << shown(catcher.boxes);
}

TEST_F(ServicePage, ShowingTheWindowRefreshesThePage)
{
    installed(scm::kRunning);
    MainWindow& w = open();
    EXPECT_EQ(w.serviceStateLabel->text(), QStringLiteral("... zjišťuje se stav služby"));
    w.show();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    EXPECT_EQ(page(), (Page{"spuštěno", "odinstalovat", "zastavit", true}));
    fake.service("lintrahost1").status = serviceStatus(scm::kStopped);
    w.hide();
    w.show();
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", true}));
}

TEST_F(ServicePage, AFailingRefreshLeavesTheButtonsDisabledAndTheInterimLabel)
{
    installed(scm::kStopped);
    MainWindow& w = open();
    w.refreshButton->click();
    fake.failAlways("OpenSCManager", platform::kErrorAccessDenied);
    w.refreshButton->click();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, w.title());
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(u8(catcher.boxes[0].text), "System Error.  Code: 5.\nAccess is denied.");
    EXPECT_EQ(w.serviceStateLabel->text(), kQuerying);
    EXPECT_FALSE(w.refreshButton->isEnabled());
    EXPECT_FALSE(w.serviceButton->isEnabled());
    EXPECT_FALSE(w.installButton->isEnabled());
}

TEST_F(ServicePage, WithoutRightsEveryActionGivesOnlyTheRightsMessage)
{
    installed(scm::kStopped);
    placeServiceProgram();
    runner.admin = false;
    MainWindow& w = open();
    w.refreshButton->click();  // reading the state needs no rights
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", true}));
    fake.clearCalls();
    w.serviceButton->click();
    w.installButton->click();
    ASSERT_EQ(catcher.boxes.size(), 2u);
    for (const auto& box : catcher.boxes) {
        EXPECT_EQ(u8(box.title), "Chyba nedostatečné oprávnění.");
        EXPECT_EQ(u8(box.text), "Pro tuto funkci musí být program spuštěn s právy administrátora, "
                                "ukončete program, pravým tl. myši na ikoně programu zvolte "
                                "spustit jako správce...");
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_TRUE(box.hasOkOnly);
    }
    EXPECT_TRUE(fake.calls().empty()) << "no request and no refresh";
    EXPECT_TRUE(runner.commandLines.empty());
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", true}));
}

TEST_F(ServicePage, OneClickSendsAtMostOneRequestAndRefreshesASecondLater)
{
    installed(scm::kStopped);
    MainWindow& w = open();
    w.refreshButton->click();
    fake.clearCalls();
    const auto before = std::chrono::steady_clock::now();
    w.serviceButton->click();
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    EXPECT_EQ(fake.callsOf("StartService"), std::vector<std::string>{"StartService(lintrahost1,0)"});
    EXPECT_EQ(fake.count("ControlService"), 0) << "the start does not turn the caption to a stop";
    EXPECT_EQ(page(), (Page{"spuštěno", "odinstalovat", "zastavit", true}));

    fake.clearCalls();
    w.serviceButton->click();
    EXPECT_EQ(fake.callsOf("ControlService"), std::vector<std::string>{"ControlService(lintrahost1,1)"});
    EXPECT_EQ(fake.count("StartService"), 0);
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", true}));
    EXPECT_TRUE(catcher.boxes.empty()) << shown(catcher.boxes);
}

TEST_F(ServicePage, RefusedRequestsAreShownAfterTheirFixedText)
{
    // A paused service offers "spustit"; the manager refuses the start.
    FakeService& s = installed(scm::kPaused, scm::kAcceptStop | scm::kAcceptPauseContinue);
    MainWindow& w = open();
    w.refreshButton->click();
    w.serviceButton->click();
    // A pending service whose listed status takes no stop.
    s.status = serviceStatus(scm::kRunning, scm::kAcceptStop);
    w.refreshButton->click();
    s.status = serviceStatus(scm::kStartPending, 0);
    w.serviceButton->click();
    ASSERT_EQ(catcher.boxes.size(), 2u) << shown(catcher.boxes);
    EXPECT_EQ(u8(catcher.boxes[0].title), "chyba");
    EXPECT_EQ(u8(catcher.boxes[0].text),
              "Službu nelze spustit.System Error.  Code: 1056.\nAn instance of the service is already running");
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(u8(catcher.boxes[1].title), "chyba");
    EXPECT_EQ(u8(catcher.boxes[1].text), "Službu nelze zastavit.Service cannot be Stopped");
    // The refresh still followed: the pending state keeps the caption.
    EXPECT_EQ(page(), (Page{"pending", "odinstalovat", "zastavit", true}));
}

TEST_F(ServicePage, TheDesignCaptionSendsNothingButStillRefreshes)
{
    FakeService& s = installed(scm::kStartPending);
    MainWindow& w = open();
    w.refreshButton->click();
    ASSERT_EQ(w.serviceButton->text(), QStringLiteral("start"));
    s.status = serviceStatus(scm::kRunning, scm::kAcceptStop);
    fake.clearCalls();
    w.serviceButton->click();
    EXPECT_EQ(fake.count("StartService") + fake.count("ControlService"), 0);
    EXPECT_EQ(page(), (Page{"spuštěno", "odinstalovat", "zastavit", true}));
}

TEST_F(ServicePage, AServiceGoneSinceTheRefreshLeavesTheButtonDisabledAndNothingElse)
{
    FakeService& s = installed(scm::kStopped);
    MainWindow& w = open();
    w.refreshButton->click();
    s.name = "removed";
    fake.clearCalls();
    w.serviceButton->click();
    EXPECT_EQ(fake.count("StartService") + fake.count("ControlService"), 0);
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", false}));
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST_F(ServicePage, AFailureToConnectInsideAStartLeavesTheButtonDisabled)
{
    installed(scm::kStopped);
    MainWindow& w = open();
    w.refreshButton->click();
    fake.failNext("OpenSCManager", platform::kErrorAccessDenied, 2);  // the start's own connection
    w.serviceButton->click();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, w.title());
    EXPECT_EQ(u8(catcher.boxes[0].text), "System Error.  Code: 5.\nAccess is denied.");
    EXPECT_FALSE(w.serviceButton->isEnabled());
    EXPECT_EQ(fake.count("StartService"), 0);
}

TEST_F(ServicePage, InstallAndUninstallRunTheQuotedServiceProgramAndRefresh)
{
    MainWindow& w = open();
    w.refreshButton->click();
    placeServiceProgram();
    const std::string program = folder.file("lintrahost/lintrahost").string();
    // The run installs the service, as the real program would.
    runner.onRun = [&](const std::function<void()>&) -> std::optional<platform::ProgramReport> {
        installed(scm::kStopped);
        return std::nullopt;
    };
    w.installButton->click();
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", true}));
    runner.onRun = [&](const std::function<void()>&) -> std::optional<platform::ProgramReport> {
        fake.service("lintrahost1").name = "deleted";
        return std::nullopt;
    };
    w.installButton->click();
    EXPECT_EQ(page(), (Page{"nenainstalováno", "instalovat", "spustit", false}));
    EXPECT_THAT(runner.commandLines,
                ElementsAre("\"" + program + "\" /install", "\"" + program + "\" /uninstall"));
    EXPECT_TRUE(catcher.boxes.empty()) << shown(catcher.boxes);
}

TEST_F(ServicePage, TheServiceProgramsReportIsShownInABoxOfTheDesktop)
{
    placeServiceProgram();
    MainWindow& w = open();
    w.refreshButton->click();
    const struct {
        platform::ProgramReport report;
        const char* text;
        QMessageBox::Icon icon;
    } cases[] = {
        {{0, "Service installed successfully\n", ""}, "Service installed successfully",
         QMessageBox::Information},
        {{1, "", "Service \"lintrahost1\" failed to install with error: \"System Error.  Code: 1073.\r\n"
                 "The specified service already exists\"\n"},
         "Service \"lintrahost1\" failed to install with error: \"System Error.  Code: 1073.\n"
         "The specified service already exists\"",
         QMessageBox::Critical},
    };
    for (const auto& c : cases) {
        catcher.boxes.clear();
        runner.onRun = [&](const std::function<void()>&) { return std::optional(c.report); };
        w.installButton->click();
        ASSERT_EQ(catcher.boxes.size(), 1u);
        EXPECT_EQ(u8(catcher.boxes[0].title), "lintrahost");
        EXPECT_EQ(u8(catcher.boxes[0].text), c.text);
        EXPECT_EQ(catcher.boxes[0].icon, c.icon);
    }
    // Nothing reported (a silent run, or a Windows program with boxes of its own): no box.
    catcher.boxes.clear();
    runner.onRun = [&](const std::function<void()>&) { return std::optional(platform::ProgramReport{}); };
    w.installButton->click();
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST_F(ServicePage, AMissingServiceProgramIsReportedAndNothingRuns)
{
    MainWindow& w = open();
    w.refreshButton->click();
    // A folder where the program file should be is no program either.
    std::filesystem::create_directories(folder.file("lintrahost/lintrahost"));
    w.installButton->click();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(u8(catcher.boxes[0].title), "chyba");
    EXPECT_EQ(u8(catcher.boxes[0].text), "Služba nenalezena.");
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(runner.commandLines.empty());
}

TEST_F(ServicePage, AServiceProgramThatCannotStartShowsTheSystemErrorWithoutARefresh)
{
    placeServiceProgram();
    MainWindow& w = open();
    w.refreshButton->click();
    runner.onRun = [](const std::function<void()>&) -> std::optional<platform::ProgramReport> {
        platform::raiseOSError(5);
    };
    fake.clearCalls();
    w.installButton->click();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, w.title());
    EXPECT_EQ(u8(catcher.boxes[0].text), "System Error.  Code: 5.\nAccess is denied.");
    EXPECT_EQ(fake.count("OpenSCManager"), 0);
}

TEST_F(ServicePage, TheWindowKeepsProcessingEventsWhileTheServiceProgramRuns)
{
    placeServiceProgram();
    MainWindow& w = open();
    w.refreshButton->click();
    bool timerRan = false;
    runner.onRun = [&](const std::function<void()>& whileWaiting) -> std::optional<platform::ProgramReport> {
        QTimer::singleShot(0, [&] { timerRan = true; });
        // The buttons stay enabled meanwhile.
        EXPECT_TRUE(w.installButton->isEnabled());
        for (int i = 0; i < 5 && !timerRan; ++i)
            whileWaiting();
        return std::nullopt;
    };
    w.installButton->click();
    EXPECT_TRUE(timerRan);
}

TEST(RunHidden, TrimsTheCommandLineAndPassesTheRunnersReport)
{
    FakeRunner runner;
    runner.onRun = [](const std::function<void()>&) {
        return std::optional(platform::ProgramReport{3, "out", "err"});
    };
    const auto report = desktop::runHidden(" \t\"/opt/a b/lintrahost\" /install\r\n\x01", runner);
    EXPECT_THAT(runner.commandLines, ElementsAre("\"/opt/a b/lintrahost\" /install"));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->exitCode, 3);
    EXPECT_EQ(report->output, "out");
}

} // namespace
} // namespace lintra::testing
