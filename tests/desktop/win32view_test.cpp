// The Win32 view over the window logic under Wine, in this process, with
// Wine's null graphics driver (no display; win32view_wine.sh sets it up): the
// window with every control and caption, what typing, leaving the port field,
// ticking the boxes, the buttons and the tabs do, the message boxes, closing;
// a job from the network printed byte for byte into a queue of the private
// CUPS scheduler with its line in the log; the service page against Wine's
// service manager with the real service program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "desktop/logic/mainwindow.h"
#include "desktop/win32/win32view.h"
#include "tests/desktop/win32driver.h"
#include "job/listener.h"
#include "platform/file.h"
#include "tests/cups/capture.h"
#include "tests/fakes/fakeshell.h"
#include "tests/desktop/fakedesktop.h"
#include "tests/desktop/programfolder.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakednssd.h"
#include "tests/fakes/fakeservicecontrol.h"
#include "tests/fakes/fakespooler.h"
#include "tests/support/eventually.h"
#include "tests/support/testhost.h"

namespace lintra::testing {
namespace {

namespace fs = std::filesystem;
using desktop::MainWindow;
using desktop::Place;
using desktop::Win32Control;
using desktop::Win32Driver;
using desktop::Win32View;
using ::testing::ElementsAre;

// Pumps the window's messages until the condition holds or the time is up.
bool waitFor(Win32Driver& drive, const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return eventuallyWith(
        condition, [&drive] { drive.pump(); }, timeout);
}

std::string shown(const std::vector<desktop::MessageBoxCatcher::Box>& boxes)
{
    std::string text;
    for (const auto& b : boxes)
        text += "[" + b.caption + ": " + b.text + "] ";
    return text;
}

// The window over its Win32 view with a recording spooler ("Kancelář" the
// default) in a program folder of its own.
class Win32Desk : public ::testing::Test, protected FakeDesktopParts {
protected:
    Win32Desk() { offerTwoPrinters(); }
    ~Win32Desk() override { window.reset(); }

    Win32Driver& open()
    {
        window = std::make_unique<MainWindow>(view, environment());
        view.show();
        EXPECT_TRUE(
            waitFor(drive, [&] { return drive.text(Win32Control::ServiceStateLabel) == "nenainstalováno"; }));
        return drive;
    }
    std::string iniBytes() const { return folder.read("lintra.ini"); }

    desktop::MessageBoxCatcher catcher;
    Win32View view;
    Win32Driver drive{view};
    std::unique_ptr<MainWindow> window;
};

TEST_F(Win32Desk, WindowIsBuiltWithEveryControlAndCaption)
{
    Win32Driver& w = open();
    EXPECT_EQ(w.windowCaption(), "lintradesk, lintra.example.org");
    EXPECT_EQ(w.clientArea(), (Place{0, 0, 464, 261}));
    EXPECT_FALSE(w.hasMaximizeButton());
    EXPECT_TRUE(w.windowVisible());

    ASSERT_EQ(w.pageCount(), 4);
    EXPECT_EQ(w.pageCaption(0), "nastavení");
    EXPECT_EQ(w.pageCaption(1), "log");
    EXPECT_EQ(w.pageCaption(2), "služba");
    EXPECT_EQ(w.pageCaption(3), "tiskárny");
    EXPECT_EQ(w.currentPage(), 0);
    EXPECT_EQ(w.className(Win32Control::Pages), "SysTabControl32");

    struct Placed {
        Win32Control control;
        const char* cls;
        const char* text;
        Place place;  // width 0: only the place is fixed
    };
    const Placed placed[] = {
        {Win32Control::PrinterLabel, "Static", "seznam tiskáren", {3, 16, 0, 0}},
        {Win32Control::PrinterBox, "ComboBox", "Kancelář", {3, 32, 249, 23}},
        {Win32Control::PortLabel, "Static", "port", {272, 16, 0, 0}},
        {Win32Control::PortEdit, "Edit", "9100", {272, 32, 121, 23}},
        {Win32Control::AutoStartBox, "Button", "automaticky spustit server", {272, 88, 0, 0}},
        {Win32Control::StartWithSystemBox, "Button", "po spuštění windows", {272, 120, 0, 0}},
        {Win32Control::StartButton, "Button", "start", {3, 84, 75, 25}},
        {Win32Control::ServiceStateLabel, "Static", "nenainstalováno", {136, 24, 0, 0}},
        {Win32Control::RefreshButton, "Button", "aktualizovat", {16, 20, 89, 25}},
        {Win32Control::ServiceButton, "Button", "start", {16, 51, 89, 25}},
        {Win32Control::InstallButton, "Button", "instalovat", {16, 96, 89, 25}},
        {Win32Control::StatusLink, "SysLink", "<a>stav</a>", {136, 55, 0, 0}},
        {Win32Control::PortList, "ListBox", "", {3, 8, 170, 160}},
        {Win32Control::PortPagePortLabel, "Static", "port", {185, 8, 0, 0}},
        {Win32Control::PortPagePortEdit, "Edit", "", {185, 24, 121, 23}},
        {Win32Control::PortPagePrinterLabel, "Static", "tiskárna", {185, 56, 0, 0}},
        {Win32Control::PortPagePrinterBox, "ComboBox", "", {185, 72, 249, 23}},
        {Win32Control::AddPortButton, "Button", "přidat", {185, 112, 75, 25}},
        {Win32Control::ChangePortButton, "Button", "změnit", {268, 112, 75, 25}},
        {Win32Control::RemovePortButton, "Button", "odebrat", {351, 112, 75, 25}},
    };
    for (const Placed& p : placed) {
        SCOPED_TRACE(p.text);
        EXPECT_EQ(w.className(p.control), p.cls);
        EXPECT_EQ(w.text(p.control), p.text);
        const Place at = w.place(p.control);
        EXPECT_EQ(at.x, p.place.x);
        EXPECT_EQ(at.y, p.place.y);
        if (p.place.width != 0) {
            EXPECT_EQ(at.width, p.place.width);
            EXPECT_EQ(at.height, p.place.height);
        }
    }
    EXPECT_THAT(w.printerEntries(), ElementsAre("lintra-raw", "Kancelář"));
    EXPECT_THAT(w.printerEntries(Win32Control::PortPagePrinterBox), ElementsAre("lintra-raw", "Kancelář"));
    EXPECT_FALSE(w.enabled(Win32Control::ChangePortButton));
    EXPECT_FALSE(w.enabled(Win32Control::RemovePortButton));
    EXPECT_FALSE(w.checked(Win32Control::AutoStartBox));
    EXPECT_FALSE(w.checked(Win32Control::StartWithSystemBox));
    EXPECT_FALSE(w.enabled(Win32Control::ServiceButton));

    // The status bar along the bottom edge, 19 pixels high; the tab control
    // above it; the log view fills its page.
    const Place status = w.place(Win32Control::StatusBar);
    EXPECT_EQ(status.height, 19);
    EXPECT_EQ(status.y + status.height, 261);
    EXPECT_EQ(w.place(Win32Control::Pages), (Place{0, 0, 464, 261 - 19}));
    w.choosePage(1);
    const Place log = w.place(Win32Control::LogView);
    EXPECT_EQ(log.x, 0);
    EXPECT_EQ(log.y, 0);
    EXPECT_GT(log.width, 440);
    EXPECT_GT(log.height, 180);
    EXPECT_TRUE(w.hasVerticalScrollBar(Win32Control::LogView));
    // The settings page's notice waits hidden below the controls.
    EXPECT_FALSE(w.visible(Win32Control::SettingsNotice));
    EXPECT_EQ(w.place(Win32Control::SettingsNotice), (Place{3, 150, 452, 60}));
    EXPECT_TRUE(catcher.boxes().empty()) << shown(catcher.boxes());
}

// The link "stav" beside the start button: disabled until the service is
// found running, then a click on it opens the status page in the browser.
TEST_F(Win32Desk, TheStatusLinkOpensTheRunningServicesPage)
{
    FakeService& service =
        scm.add("lintrahost1", "lintrahost1", platform::scm::kStopped, platform::scm::kAcceptStop);
    window = std::make_unique<MainWindow>(view, environment());
    view.show();
    drive.choosePage(2);
    ASSERT_TRUE(waitFor(drive, [&] { return drive.text(Win32Control::ServiceStateLabel) == "vypnuto"; }));
    EXPECT_FALSE(drive.enabled(Win32Control::StatusLink));
    drive.clickLink(Win32Control::StatusLink);
    EXPECT_TRUE(browser.opened.empty());

    service.status = serviceStatus(platform::scm::kRunning);
    drive.click(Win32Control::RefreshButton);
    ASSERT_TRUE(drive.enabled(Win32Control::StatusLink));
    drive.clickLink(Win32Control::StatusLink);
    EXPECT_THAT(browser.opened, ::testing::ElementsAre("http://127.0.0.1:9180/"));
    EXPECT_TRUE(catcher.boxes().empty()) << shown(catcher.boxes());
}

TEST_F(Win32Desk, TabsChangeThePageThroughTheirNotification)
{
    Win32Driver& w = open();
    w.choosePage(2);
    EXPECT_EQ(w.currentPage(), 2);
    EXPECT_TRUE(w.visible(Win32Control::InstallButton));
    EXPECT_FALSE(w.visible(Win32Control::StartButton));
    w.choosePage(1);
    EXPECT_EQ(w.currentPage(), 1);
    EXPECT_TRUE(w.visible(Win32Control::LogView));
    w.choosePage(3);
    EXPECT_EQ(w.currentPage(), 3);
    EXPECT_TRUE(w.visible(Win32Control::PortList));
    EXPECT_FALSE(w.visible(Win32Control::InstallButton));
    w.choosePage(0);
    EXPECT_EQ(w.currentPage(), 0);
    EXPECT_TRUE(w.visible(Win32Control::PortEdit));
}

// "tiskárny": a port added with its printer completed in the box, a row
// chosen and removed; each change saves the file; a row that cannot be
// served is the standard error box.
TEST_F(Win32Desk, ThePrintersPageAddsAndRemovesPortsAndSaves)
{
    folder.write("lintra.ini",
                 kBom +
                     "[setup]\r\nrawport=9100\r\nprinter=Kancelář\r\n[port 9101]\r\nprinter=lintra-raw\r\n");
    Win32Driver& w = open();
    w.choosePage(3);
    EXPECT_THAT(w.portRows(), ElementsAre("9101 – lintra-raw"));
    w.type(Win32Control::PortPagePortEdit, "9102");
    w.type(Win32Control::PortPagePrinterBox, "Kan");
    EXPECT_EQ(w.text(Win32Control::PortPagePrinterBox), "Kancelář");
    w.click(Win32Control::AddPortButton);
    EXPECT_THAT(w.portRows(), ElementsAre("9101 – lintra-raw", "9102 – Kancelář"));
    EXPECT_EQ(iniBytes(),
              kBom +
                  "[setup]\r\nrawport=9100\r\nprinter=Kancelář\r\n\r\n"
                  "[port 9101]\r\nprinter=lintra-raw\r\n\r\n[port 9102]\r\nprinter=Kancelář\r\n\r\n");
    EXPECT_EQ(w.text(Win32Control::PortPagePortEdit), "");

    w.choosePortRow(0);
    EXPECT_EQ(w.text(Win32Control::PortPagePortEdit), "9101");
    EXPECT_EQ(w.text(Win32Control::PortPagePrinterBox), "lintra-raw");
    ASSERT_TRUE(w.enabled(Win32Control::RemovePortButton));
    w.click(Win32Control::RemovePortButton);
    EXPECT_THAT(w.portRows(), ElementsAre("9102 – Kancelář"));
    EXPECT_EQ(iniBytes(),
              kBom +
                  "[setup]\r\nrawport=9100\r\nprinter=Kancelář\r\n\r\n"
                  "[port 9102]\r\nprinter=Kancelář\r\n\r\n");

    w.setText(Win32Control::PortPagePortEdit, "70000");
    w.setText(Win32Control::PortPagePrinterBox, "lintra-raw");
    w.click(Win32Control::AddPortButton);
    ASSERT_TRUE(waitFor(w, [&] { return !catcher.boxes().empty(); }));
    EXPECT_EQ(catcher.boxes()[0].caption, "lintradesk");
    EXPECT_EQ(catcher.boxes()[0].text, "lintra.ini [port 70000]: \"70000\" is no TCP port (1-65535)");
    EXPECT_THAT(w.portRows(), ElementsAre("9102 – Kancelář"));
}

TEST_F(Win32Desk, TypingAPortAndLeavingTheFieldSavesIt)
{
    Win32Driver& w = open();
    w.focus(Win32Control::PortEdit);
    w.setText(Win32Control::PortEdit, "");
    w.type(Win32Control::PortEdit, "9101");
    EXPECT_FALSE(folder.exists("lintra.ini")) << "typing alone saves nothing";
    w.focus(Win32Control::StartButton);
    EXPECT_EQ(iniBytes(), iniFile("9101", "Kancelář", "0", "0"));
}

TEST_F(Win32Desk, TickingTheBoxesSavesAndRegistersTheStart)
{
    Win32Driver& w = open();
    w.click(Win32Control::AutoStartBox);
    EXPECT_TRUE(w.checked(Win32Control::AutoStartBox));
    EXPECT_EQ(iniBytes(), iniFile("9100", "Kancelář", "1", "0"));

    w.click(Win32Control::StartWithSystemBox);
    EXPECT_TRUE(w.checked(Win32Control::StartWithSystemBox));
    EXPECT_EQ(iniBytes(), iniFile("9100", "Kancelář", "1", "1"));
    EXPECT_EQ(autostart.entries.at("lintradesk"), folder.programFilePath());

    // Without rights: the message; the box stays ticked as the entry does.
    runner.admin = false;
    w.click(Win32Control::StartWithSystemBox);
    ASSERT_TRUE(waitFor(w, [&] { return !catcher.boxes().empty(); }));
    EXPECT_EQ(catcher.boxes()[0].caption, "chyba");
    EXPECT_EQ(catcher.boxes()[0].text, "Pro zapnutí této funkce musí být program spuštěn jako administrátor");
    EXPECT_TRUE(w.checked(Win32Control::StartWithSystemBox));
    EXPECT_EQ(iniBytes(), iniFile("9100", "Kancelář", "1", "1"));
}

TEST_F(Win32Desk, AnyMouseButtonsReleaseAndTheSpaceBarStartTheBoxesHandler)
{
    Win32Driver& w = open();
    w.click(Win32Control::StartWithSystemBox);
    autostart.entries.clear();  // removed by other means
    // A right-button release leaves the box ticked and writes the value again.
    w.rightClick(Win32Control::StartWithSystemBox);
    EXPECT_TRUE(w.checked(Win32Control::StartWithSystemBox));
    EXPECT_EQ(autostart.entries.count("lintradesk"), 1u);

    // The space bar toggles the box and runs the same handler as the mouse:
    // the registry step and the save.
    autostart.calls.clear();
    const int checks = runner.adminChecks;
    w.pressSpace(Win32Control::StartWithSystemBox);
    EXPECT_FALSE(w.checked(Win32Control::StartWithSystemBox));
    EXPECT_THAT(autostart.calls, ElementsAre("open(create)", "delete(lintradesk)", "close"));
    EXPECT_EQ(runner.adminChecks, checks + 1);
    EXPECT_EQ(iniBytes(), iniFile("9100", "Kancelář", "0", "0"));
    w.pressSpace(Win32Control::AutoStartBox);
    EXPECT_TRUE(w.checked(Win32Control::AutoStartBox));
    EXPECT_EQ(iniBytes(), iniFile("9100", "Kancelář", "1", "0"));
    EXPECT_TRUE(catcher.boxes().empty()) << shown(catcher.boxes());
}

TEST_F(Win32Desk, ThePrinterBoxSavesPerKeystrokeAndCompletesToAnEntry)
{
    Win32Driver& w = open();
    w.setText(Win32Control::PrinterBox, "");
    w.type(Win32Control::PrinterBox, "lin");
    EXPECT_EQ(w.text(Win32Control::PrinterBox), "lintra-raw");
    EXPECT_EQ(iniBytes(), iniFile("9100", "lintra-raw", "0", "0"));
    w.setText(Win32Control::PrinterBox, "");
    w.type(Win32Control::PrinterBox, "Tiskárna ž");
    EXPECT_EQ(iniBytes(), iniFile("9100", "Tiskárna ž", "0", "0"));
    // What was typed keeps its case; the focus leaving changes nothing.
    w.setText(Win32Control::PrinterBox, "");
    w.type(Win32Control::PrinterBox, "LINTRA-RAW");
    EXPECT_EQ(w.text(Win32Control::PrinterBox), "LINTRA-RAW");
    w.setText(Win32Control::PrinterBox, "");
    w.type(Win32Control::PrinterBox, "KAN");
    EXPECT_EQ(w.text(Win32Control::PrinterBox), "KANcelář");
    w.click(Win32Control::AutoStartBox);
    EXPECT_EQ(w.text(Win32Control::PrinterBox), "KANcelář");
    EXPECT_EQ(iniBytes(), iniFile("9100", "KANcelář", "1", "0"));
    w.click(Win32Control::AutoStartBox);
    w.choosePrinter(1);
    EXPECT_EQ(iniBytes(), iniFile("9100", "Kancelář", "0", "0"));
}

TEST_F(Win32Desk, TheStartButtonStartsAndStopsTheListener)
{
    folder.write("lintra.log",
                 kBom + "4.3.24 9:12:44 OK: [192.168.1.20] 5 bytů na Kancelář\r\nstarý řádek\r\n");
    Win32Driver& w = open();
    EXPECT_EQ(w.text(Win32Control::LogView),
              "4.3.24 9:12:44 OK: [192.168.1.20] 5 bytů na Kancelář\r\nstarý řádek");
    w.setText(Win32Control::PortEdit, "0");
    w.click(Win32Control::StartButton);
    EXPECT_EQ(w.text(Win32Control::StartButton), "stop");
    ASSERT_TRUE(window->listener().active());
    const std::uint16_t port = window->listener().boundPorts().at(0);

    // A job's printer comes from the box through the window's queue, its
    // line goes into the log view.
    const std::string before = w.text(Win32Control::LogView);
    std::thread client([port] { sendJob(port, bytesOf("abc")); });
    ASSERT_TRUE(waitFor(w, [&] { return w.text(Win32Control::LogView) != before; }));
    client.join();
    EXPECT_EQ(w.text(Win32Control::LogView),
              before + "\r\n5.3.24 14:07:09 OK: [127.0.0.1] 3 bytů na Kancelář");
    EXPECT_THAT(spooler.documentsFor("Kancelář"), ElementsAre("abc"));

    w.click(Win32Control::StartButton);
    EXPECT_EQ(w.text(Win32Control::StartButton), "start");
    EXPECT_FALSE(window->listener().active());
}

TEST_F(Win32Desk, TheListenersCallsAreAnsweredWhileAModalBoxIsOpen)
{
    Win32Driver& w = open();
    w.setText(Win32Control::PortEdit, "0");
    w.click(Win32Control::StartButton);
    const std::uint16_t port = window->listener().boundPorts().at(0);
    const std::string line = "5.3.24 14:07:09 OK: [127.0.0.1] 4 bytů na Kancelář";
    // The box stays open until the job's line is in the log view.
    catcher.holdOpenUntil([&] { return w.text(Win32Control::LogView) == line; });
    std::thread client([port] { sendJob(port, bytesOf("late")); });
    view.messageBox(desktop::BoxIcon::Information, "lintradesk", "a modal box");
    client.join();
    // Nothing pumped since: the box's own loop ran the printer request and
    // the log step.
    EXPECT_EQ(w.text(Win32Control::LogView), line);
    EXPECT_THAT(spooler.documentsFor("Kancelář"), ElementsAre("late"));
    ASSERT_EQ(catcher.boxes().size(), 1u);
    EXPECT_EQ(catcher.boxes()[0].text, "a modal box");
}

TEST_F(Win32Desk, AnErrorBoxShowsTheMessageWithTheProgramsTitle)
{
    job::Listener other;
    other.setActive(true);
    Win32Driver& w = open();
    w.setText(Win32Control::PortEdit, std::to_string(other.boundPorts().at(0)));
    w.click(Win32Control::StartButton);
    ASSERT_EQ(catcher.boxes().size(), 1u);
    EXPECT_EQ(catcher.boxes()[0].caption, "lintradesk");
    EXPECT_EQ(catcher.boxes()[0].text, "Socket Error # 10048\r\nAddress already in use.");
    EXPECT_EQ(w.text(Win32Control::StartButton), "start");
}

TEST_F(Win32Desk, WithoutATrayMinimizingLeavesTheWindowOnTheTaskbar)
{
    // The null driver has no tray: Shell_NotifyIconW fails.
    Win32Driver& w = open();
    EXPECT_FALSE(w.trayShown());
    w.minimize();
    ASSERT_TRUE(waitFor(w, [&] { return w.trayTip() == "Kancelář NEaktivní"; }));
    EXPECT_TRUE(w.windowVisible());
    EXPECT_TRUE(w.windowMinimized());
    EXPECT_EQ(w.lastBalloon(), "");
}

TEST_F(Win32Desk, ClosingSavesTheSettings)
{
    Win32Driver& w = open();
    w.setText(Win32Control::PortEdit, "9200");
    w.pressClose();
    EXPECT_TRUE(w.closed());
    EXPECT_FALSE(w.windowVisible());
    EXPECT_EQ(iniBytes(), iniFile("9200", "Kancelář", "0", "0"));
    EXPECT_EQ(window->settingsObject(), nullptr);
}

TEST_F(Win32Desk, TheTraysMenuEndsTheProgram)
{
    Win32Driver& w = open();
    w.trayMenuQuit();
    EXPECT_TRUE(w.closed());
    EXPECT_FALSE(folder.exists("lintra.ini")) << "nothing changed, nothing written";
}

// A saved printer that is no longer installed is the box's typed text, and a
// settings file that can no longer be read is one notice below the controls.
TEST_F(Win32Desk, GonePrinterIsTypedTextAndAFailedSaveIsANoticeOnThePage)
{
    folder.write("lintra.ini", iniFile("9100", "Ghost", "0", "0"));
    Win32Driver& w = open();
    EXPECT_EQ(w.text(Win32Control::PrinterBox), "Ghost");
    fs::remove(folder.file("lintra.ini"));
    fs::create_directory(folder.file("lintra.ini"));  // neither read nor replaced
    w.click(Win32Control::AutoStartBox);
    w.click(Win32Control::AutoStartBox);
    EXPECT_TRUE(catcher.boxes().empty()) << shown(catcher.boxes());
    EXPECT_TRUE(w.visible(Win32Control::SettingsNotice));
    EXPECT_EQ(w.text(Win32Control::SettingsNotice).rfind("Změny nastavení se neuloží: soubor „", 0), 0u)
        << w.text(Win32Control::SettingsNotice);
}

// ---------------------------------------------------------------------------
// The real spooler: Wine's, in front of the private CUPS scheduler.

TEST(Win32DeskCups, AJobFromTheNetworkLandsInTheQueueAndItsLineInTheLog)
{
    ProgramFolder folder;
    FakeServiceControl scm;
    FakeDnsSd dnssd;
    desktop::MessageBoxCatcher catcher;
    Win32View view;
    Win32Driver drive(view);
    desktop::DesktopEnvironment env;
    env.process = &folder;
    env.scm = &scm;
    env.dnssd = &dnssd;
    MainWindow window(view, env);
    view.show();
    ASSERT_TRUE(catcher.boxes().empty()) << shown(catcher.boxes());
    EXPECT_THAT(drive.printerEntries(), ::testing::IsSupersetOf({"Kancelář", "lintra-raw"}));

    drive.setText(Win32Control::PrinterBox, "");
    drive.type(Win32Control::PrinterBox, "Kancelář");
    drive.setText(Win32Control::PortEdit, "0");
    drive.click(Win32Control::StartButton);
    ASSERT_EQ(drive.text(Win32Control::StartButton), "stop");
    const std::uint16_t port = window.listener().boundPorts().at(0);

    CaptureFolder capture("kancelar");
    std::string job = "\x1B"
                      "E\x01\xFF"
                      "Příliš žluťoučký kůň\r\n\x0C";
    job.append(std::string("\0\x1B%-12345X", 10));
    for (int i = 0; i < 40000; ++i)
        job += static_cast<char>((i * 7) & 0xFF);
    std::thread client([&] {
        std::vector<std::byte> data(job.size());
        std::memcpy(data.data(), job.data(), job.size());
        sendJob(port, data);
    });
    ASSERT_TRUE(waitFor(
        drive, [&] { return !drive.text(Win32Control::LogView).empty(); }, std::chrono::seconds(60)));
    client.join();
    EXPECT_TRUE(capture.waitForDocument("RAW Network Print", job));
    EXPECT_THAT(drive.text(Win32Control::LogView),
                ::testing::EndsWith(" OK: [127.0.0.1] " + std::to_string(job.size()) + " bytů na Kancelář"));
    drive.pressClose();
    EXPECT_TRUE(drive.closed());
    EXPECT_TRUE(catcher.boxes().empty()) << shown(catcher.boxes());
}

TEST_F(Win32Desk, TheTraysMenuOpensFromTheKeyboard)
{
    Win32Driver& w = open();
    // Enter or space on the icon, and Shift+F10 or the menu key.
    EXPECT_THAT(w.trayKeySelect(), ElementsAre("otevřít", "ukončit"));
    EXPECT_THAT(w.trayContextMenuKey(), ElementsAre("otevřít", "ukončit"));
    EXPECT_TRUE(w.windowVisible());
}

// ---------------------------------------------------------------------------
// The window at the DPI of the prefix (LINTRA_TEST_DPI, set by
// win32dpi_wine.sh through Wine's LogPixels; 96 without it).

TEST(Win32ViewAtDpi, NoControlOverlapsAnotherOrLeavesTheClientArea)
{
    const char* asked = std::getenv("LINTRA_TEST_DPI");
    const int dpi = asked ? std::atoi(asked) : 96;
    // Rounded to the nearest pixel, as Windows scales.
    const auto scaled = [&](int pixels) { return (pixels * dpi + 48) / 96; };
    Win32View view;
    Win32Driver drive(view);
    // The notice shown, as the longest text it may carry.
    view.setSettingsNotice(desktop::kReadOnlyNotice);
    view.show();
    drive.pump();
    ASSERT_EQ(view.dpi(), static_cast<unsigned>(dpi)) << "the prefix's LogPixels did not reach the window";
    const Place client = drive.clientArea();
    EXPECT_EQ(client, (Place{0, 0, scaled(464), scaled(261)}));

    const auto inside = [](const Place& inner, const Place& outer) {
        return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
            inner.y + inner.height <= outer.y + outer.height;
    };
    const auto overlap = [](const Place& a, const Place& b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    };
    const std::vector<std::vector<Win32Control>> pages = {
        {Win32Control::PrinterLabel, Win32Control::PrinterBox, Win32Control::PortLabel,
         Win32Control::PortEdit, Win32Control::AutoStartBox, Win32Control::StartWithSystemBox,
         Win32Control::StartButton, Win32Control::SettingsNotice},
        {Win32Control::LogView},
        {Win32Control::ServiceStateLabel, Win32Control::RefreshButton, Win32Control::ServiceButton,
         Win32Control::InstallButton, Win32Control::StatusLink},
        {Win32Control::PortList, Win32Control::PortPagePortLabel, Win32Control::PortPagePortEdit,
         Win32Control::PortPagePrinterLabel, Win32Control::PortPagePrinterBox, Win32Control::AddPortButton,
         Win32Control::ChangePortButton, Win32Control::RemovePortButton},
    };
    const Place tabs = drive.placeInWindow(Win32Control::Pages);
    const Place status = drive.placeInWindow(Win32Control::StatusBar);
    EXPECT_TRUE(inside(tabs, client));
    EXPECT_TRUE(inside(status, client));
    EXPECT_FALSE(overlap(tabs, status));
    // The controls with a caption: its text fits, beside the check box's
    // glyph (13 pixels and a gap at the design size) where there is one.
    const std::map<Win32Control, int> besideText = {{Win32Control::AutoStartBox, scaled(17)},
                                                    {Win32Control::StartWithSystemBox, scaled(17)}};
    for (std::size_t page = 0; page < pages.size(); ++page) {
        drive.choosePage(static_cast<int>(page));
        drive.pump();
        for (std::size_t i = 0; i < pages[page].size(); ++i) {
            const Win32Control c = pages[page][i];
            const Place at = drive.placeInWindow(c);
            SCOPED_TRACE("page " + std::to_string(page) + ", control " + std::to_string(static_cast<int>(c)) +
                         " at " + std::to_string(at.x) + "," + std::to_string(at.y) + " " +
                         std::to_string(at.width) + "x" + std::to_string(at.height));
            EXPECT_TRUE(drive.visible(c));
            EXPECT_TRUE(inside(at, tabs));
            for (std::size_t j = i + 1; j < pages[page].size(); ++j)
                EXPECT_FALSE(overlap(at, drive.placeInWindow(pages[page][j])))
                    << "overlaps control " << static_cast<int>(pages[page][j]);
            if (c == Win32Control::LogView || c == Win32Control::PrinterBox || c == Win32Control::PortEdit ||
                c == Win32Control::SettingsNotice || c == Win32Control::PortList ||
                c == Win32Control::PortPagePortEdit || c == Win32Control::PortPagePrinterBox)
                continue;  // no caption, or wrapped text
            const Place text = drive.textExtent(c);
            const auto glyph = besideText.find(c);
            EXPECT_LE(text.width + (glyph == besideText.end() ? 0 : glyph->second), at.width)
                << drive.text(c);
            EXPECT_LE(text.height, at.height) << drive.text(c);
        }
    }
}

// ---------------------------------------------------------------------------
// The service page against Wine's service manager with the real service
// program beside the desktop's folder.

TEST(Win32DeskService, InstallStartStopUninstall)
{
    const char* built = std::getenv("LINTRA_LINTRAHOST");
    ASSERT_NE(built, nullptr) << "LINTRA_LINTRAHOST names the built service program";
    ProgramFolder folder;
    fs::create_directories(folder.file("lintrahost"));
    fs::copy_file(built, folder.file("lintrahost") / "lintrahost.exe");
    // The service reads this at its start: port 0, a free one the system
    // picks, as the machine may run a print server on 9100 (the test does not
    // connect to the service); its status page likewise.
    folder.write("lintra.ini", iniFile("0", "lintra-raw", "0", "0") + "status=127.0.0.1:0\r\n");
    FakeSpooler spooler;
    spooler.printers = {"lintra-raw"};
    spooler.defaultName = "lintra-raw";
    // The service program's own boxes open in its process.
    desktop::MessageBoxCatcher catcher(true);
    Win32View view;
    Win32Driver drive(view);
    desktop::DesktopEnvironment env;
    env.process = &folder;
    env.spooler = &spooler;
    MainWindow window(view, env);
    view.show();
    ASSERT_TRUE(
        waitFor(drive, [&] { return drive.text(Win32Control::ServiceStateLabel) == "nenainstalováno"; }))
        << drive.text(Win32Control::ServiceStateLabel) << shown(catcher.boxes());
    EXPECT_EQ(drive.text(Win32Control::InstallButton), "instalovat");
    EXPECT_FALSE(drive.enabled(Win32Control::ServiceButton));

    const auto page = [&] {
        return drive.text(Win32Control::ServiceStateLabel) + " | " + drive.text(Win32Control::InstallButton) +
            " | " + drive.text(Win32Control::ServiceButton);
    };
    const auto settled = [&] {
        for (int i = 0; i < 100 && drive.text(Win32Control::ServiceStateLabel) == "pending"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            drive.click(Win32Control::RefreshButton);
        }
        return page();
    };

    drive.click(Win32Control::InstallButton);
    EXPECT_EQ(page(), "vypnuto | odinstalovat | spustit");
    ASSERT_EQ(catcher.boxes().size(), 1u) << shown(catcher.boxes());
    // The folder's lintra.ini names a printer: no warning after the success.
    EXPECT_EQ(catcher.boxes()[0].text, "Service installed successfully");

    drive.click(Win32Control::ServiceButton);
    EXPECT_EQ(settled(), "spuštěno | odinstalovat | zastavit");
    drive.click(Win32Control::ServiceButton);
    EXPECT_EQ(settled(), "vypnuto | odinstalovat | spustit");

    drive.click(Win32Control::InstallButton);
    EXPECT_EQ(page(), "nenainstalováno | instalovat | spustit");
    ASSERT_EQ(catcher.boxes().size(), 2u) << shown(catcher.boxes());
    EXPECT_EQ(catcher.boxes()[1].text, "Service uninstalled successfully");
    EXPECT_TRUE(drive.enabled(Win32Control::InstallButton));
    drive.pressClose();
}

}  // namespace
}  // namespace lintra::testing
