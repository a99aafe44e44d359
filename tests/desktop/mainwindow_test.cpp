// The main window's logic against a recording view, a recording spooler, the
// real settings file in a folder of its own and the real listener on
// loopback: start-up, the settings and their saving rules, start and stop,
// the log lines, the tray texts, minimize and restore, closing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "desktop/logic/mainwindow.h"
#include "job/listener.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "tests/fakes/fakeshell.h"
#include "tests/desktop/fakeview.h"
#include "tests/desktop/fakedesktop.h"
#include "tests/desktop/programfolder.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakednssd.h"
#include "tests/fakes/fakeservicecontrol.h"
#include "tests/fakes/fakespooler.h"
#include "tests/support/testhost.h"
#include "tests/support/watchdog.h"
#include "tests/support/freeport.h"

namespace lintra::testing {
namespace {

using desktop::BoxIcon;
using desktop::Button;
using desktop::MainWindow;
using ::testing::ElementsAre;

// The window over a recording view and a recording spooler with two printers
// ("Kancelář" the default) in a program folder of its own.
class Desktop : public ::testing::Test, protected FakeDesktopParts {
protected:
    Desktop() { offerTwoPrinters(); }
    ~Desktop() override { window.reset(); }

    MainWindow& open()
    {
        window.reset();
        desktop::DesktopEnvironment env = environment();
        env.clock = clockUsed;
        env.files = files;
        window = std::make_unique<MainWindow>(view, env);
        return *window;
    }

    std::uint16_t boundPort() const { return window->listener().boundPorts().at(0); }
    std::string iniBytes() const { return folder.read("lintra.ini"); }
    void clickStart() { window->startButtonClicked(); }

    platform::Clock* clockUsed = &clock;
    platform::FileSystem* files = nullptr;
    FakeView view;
    std::unique_ptr<MainWindow> window;
};

// ---------------------------------------------------------------------------
// Free helpers

TEST(DesktopUnit, ProgramTitleAndErrorText)
{
    EXPECT_EQ(desktop::programTitle("/opt/lintra/lintradesk"), "lintradesk");
    EXPECT_EQ(desktop::programTitle("/opt/LINTRA.desk.bin"), "Lintra");
    EXPECT_EQ(desktop::programTitle("/x.y/ŠKODA"), "Škoda");
#ifdef _WIN32
    EXPECT_EQ(desktop::programTitle("C:\\Program Files\\lintra\\LINTRADESK.EXE"), "Lintradesk");
#endif
    EXPECT_EQ(desktop::programTitle("/opt/ŘEŽ"), "Řež");

    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"There is no default printer currently selected", "There is no default printer currently selected."},
        {"Address already in use.", "Address already in use."},
        {"Hotovo!", "Hotovo!"},  // '!' lies below '.'
        {"code 1", "code 1."},
        {"tisk na Kancelář", "tisk na Kancelář."},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::standardErrorText(c.message), c.shown) << c.message;
}

TEST(DesktopUnit, LogFileTextByItsByteOrderMark)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"UTF-8 with mark",
         "\xEF\xBB\xBF"
         "P\xC5\x99\xC3\xAD"
         "li\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88\r\nb",
         {"Příliš žluťoučký kůň", "b"}},
        {"UTF-16 LE",
         std::string("\xFF\xFE"
                     "a\0\x0D\0\x0A\0\x59\x01",
                     10),
         {"a", "ř"}},
        {"UTF-16 BE", std::string("\xFE\xFF\0a\0\x0D\x01\x59", 8), {"a", "ř"}},
        {"empty lines kept", "a\r\n\r\nb\n", {"a", "", "b"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::logFileLines(c.bytes), c.lines) << c.what;
    EXPECT_THROW(desktop::logFileLines("\xEF\xBB\xBF"
                                       "a\xC3"),
                 platform::EncodingError);
    EXPECT_THROW(desktop::logFileLines(std::string("\xFF\xFE\x00\xD8", 4)), platform::EncodingError);
    EXPECT_THROW(desktop::logFileLines(std::string("\xFF\xFE"
                                                   "a\0b",
                                                   5)),
                 platform::EncodingError);

    // Without a mark: the system's 8-bit code page (Windows-1252 under Wine's
    // default locale, UTF-8 here), lines split alike.
#ifdef _WIN32
    EXPECT_EQ(desktop::logFileLines("a\xE1\nb\rc\r\n"), (std::vector<std::string>{"aá", "b", "c"}));
#else
    EXPECT_EQ(desktop::logFileLines("a\xC3\xA1\nb\rc\r\n"), (std::vector<std::string>{"aá", "b", "c"}));
    EXPECT_EQ(desktop::logFileLines("a\xE1"
                                    "b"),
              (std::vector<std::string>{"a\xEF\xBF\xBD"
                                        "b"}));
#endif
}

TEST(DesktopUnit, PrinterListInTheSpoolersOrder)
{
    FakeSpooler spooler;
    spooler.printers = {"Zeta", "\\\\server\\Kancelář", "alfa"};
    EXPECT_THAT(desktop::printerList(spooler), ElementsAre("Zeta", "\\\\server\\Kancelář", "alfa"));
    spooler.printers.clear();
    EXPECT_TRUE(desktop::printerList(spooler).empty());
}

TEST(DesktopUnit, TextsAreCutInUtf16UnitsNeverInsideACharacter)
{
    EXPECT_EQ(desktop::cutToUtf16Units("abc", 3), "abc");
    EXPECT_EQ(desktop::cutToUtf16Units("žžž", 2), "žž");
    // U+1F5A8 (printer) takes two units: cut before it rather than in half.
    EXPECT_EQ(desktop::cutToUtf16Units("a\xF0\x9F\x96\xA8", 2), "a");
    EXPECT_EQ(desktop::cutToUtf16Units("a\xF0\x9F\x96\xA8", 3), "a\xF0\x9F\x96\xA8");
}

TEST(DesktopUnit, RunHiddenTrimsTheCommandLineAndPassesTheRunnersReport)
{
    FakeRunner runner;
    runner.onRun = [](const std::function<void()>&) {
        return std::optional(platform::ProgramReport{3, "out", "err"});
    };
    const auto report = desktop::runHidden(" \t\"/opt/a b/lintrahost\" /install\r\n\x01", runner, [] {});
    EXPECT_THAT(runner.commandLines, ElementsAre("\"/opt/a b/lintrahost\" /install"));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->exitCode, 3);
    EXPECT_EQ(report->output, "out");
}

// ---------------------------------------------------------------------------
// Start-up and settings

TEST_F(Desktop, FirstStartSelectsTheDefaultPrinterAndTheFirstChangeCreatesTheFile)
{
    MainWindow& w = open();
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.port, "9100");
    EXPECT_THAT(view.printers, ElementsAre("lintra-raw", "Kancelář"));
    EXPECT_EQ(view.printer, "Kancelář");
    EXPECT_EQ(view.selected, 1);
    EXPECT_FALSE(view.autoStart);
    EXPECT_FALSE(view.startWithSystem);
    EXPECT_EQ(view.captions[Button::Start], "start");
    EXPECT_EQ(view.settingsPageShown, 1);
    // Until the first update the tray's hint is the program's title.
    EXPECT_EQ(view.trayHint, "lintradesk");
    // Filling the controls started no handler: nothing was saved.
    EXPECT_FALSE(folder.exists("lintra.ini"));

    // A close without a change writes nothing.
    view.show();
    EXPECT_TRUE(view.close());
    EXPECT_FALSE(folder.exists("lintra.ini"));
    EXPECT_EQ(w.settingsObject(), nullptr);

    // The first change writes every key the file lacks, the preselected
    // printer among them.
    view.closed = false;
    MainWindow& again = open();
    view.autoStart = true;
    again.autoStartBoxClicked();
    EXPECT_EQ(iniBytes(), iniFile("9100", "Kancelář", "1", "0"));
}

TEST_F(Desktop, SavedPrinterIsMatchedIgnoringCase)
{
    struct Case {
        std::string saved;
        std::string shown;  // also what the next save writes
        int index;
    };
    const Case cases[] = {
        {"KANCELÁŘ", "Kancelář", 1},
        {"Lintra-RAW", "lintra-raw", 0},
        {"Zmizelá", "Zmizelá", -1},  // no longer installed: kept as typed text
        {"lintra", "lintra", -1},  // a prefix is no match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        folder.write("lintra.ini", iniFile("9100", c.saved, "0", "0"));
        view.closed = false;
        MainWindow& w = open();
        EXPECT_TRUE(view.boxes.empty());
        EXPECT_EQ(view.printer, c.shown);
        EXPECT_EQ(view.selected, c.index);
        // A save of another setting keeps the printer as the file has it.
        view.port = "9101";
        w.portEditExited();
        EXPECT_EQ(iniBytes(), iniFile("9101", c.saved, "0", "0"));
        EXPECT_TRUE(view.close());
        EXPECT_EQ(iniBytes(), iniFile("9101", c.saved, "0", "0"));
    }
}

// A saved printer that is no longer installed stays in the box; with
// auto-start its jobs end with the failure line, and no save empties it.
TEST_F(Desktop, JobToASavedPrinterThatIsGoneGetsTheFailureLine)
{
    folder.write("lintra.ini", iniFile("0", "Ghost", "1", "0"));
    MainWindow& w = open();
    EXPECT_TRUE(view.boxes.empty());
    ASSERT_TRUE(w.listener().active());
    EXPECT_EQ(view.printer, "Ghost");
    sendJob(boundPort(), bytesOf("lost?"));
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 1; }));
    EXPECT_EQ(view.log[0], "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na Ghost");
    view.autoStart = false;
    w.autoStartBoxClicked();
    EXPECT_TRUE(view.close());
    EXPECT_EQ(iniBytes(), iniFile("0", "Ghost", "0", "0"));
}

TEST_F(Desktop, PrintersWithoutADefaultEndTheStartUpWithTheErrorBox)
{
    spooler.defaultName = "HP-ve-skladu";  // not among the installed ones
    folder.write("lintra.ini", iniFile("9100", "", "1", "1"));
    folder.write("lintra.log", "old line\n");
    MainWindow& w = open();

    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "There is no default printer currently selected.");
    EXPECT_EQ(view.boxes[0].caption, "lintradesk");
    EXPECT_EQ(view.boxes[0].icon, BoxIcon::Error);
    // The sequence ended there: no auto-start, no log file; the check boxes
    // were still read, so closing keeps the user's start options.
    EXPECT_EQ(view.printer, "");
    EXPECT_EQ(view.captions[Button::Start], "start");
    EXPECT_FALSE(w.listener().active());
    EXPECT_TRUE(view.log.empty());
    EXPECT_TRUE(view.autoStart);
    EXPECT_TRUE(view.startWithSystem);
    EXPECT_EQ(view.port, "9100");
    EXPECT_EQ(view.settingsPageShown, 0);
    // The window still opens.
    view.show();
    EXPECT_TRUE(view.visible);
    EXPECT_TRUE(view.close());
    EXPECT_EQ(iniBytes(), iniFile("9100", "", "1", "1"));
    view.closed = false;

    spooler.defaultName.reset();  // no default printer at all
    open();
    ASSERT_EQ(view.boxes.size(), 2u);
    EXPECT_EQ(view.boxes[1].text, "There is no default printer currently selected.");
}

TEST_F(Desktop, NoPrinterInstalledAndNoneSavedIsNoError)
{
    spooler.printers.clear();
    spooler.defaultName.reset();
    open();
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_TRUE(view.printers.empty());
    EXPECT_EQ(view.printer, "");
}

TEST_F(Desktop, SettingsAreLoadedIntoTheControls)
{
    // A free port plus 65536: the listener keeps the low 16 bits. Another
    // program may take the free port before the window starts on it: then
    // the next free one is tried.
    std::uint16_t port = 0;
    std::string text;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = freePort();
        text = std::to_string(port + 65536);
        folder.write("lintra.ini",
                     kBom + "[SETUP]\r\nRAWPORT= " + text +
                         " \r\nprinter=lintra-raw\r\n"
                         "autospustitchb=0x1\r\npospustenichb=true\r\n");
        view.boxes.clear();
        view.captions[Button::Start] = "start";
        open();
        if (window->listener().active())
            break;
    }
    MainWindow& w = *window;
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.port, text);
    EXPECT_EQ(view.printer, "lintra-raw");
    // "0x1" is a whole number other than 0, "true" is none.
    EXPECT_TRUE(view.autoStart);
    EXPECT_FALSE(view.startWithSystem);
    EXPECT_TRUE(w.listener().active());
    EXPECT_EQ(view.captions[Button::Start], "stop");
    EXPECT_EQ(boundPort(), port);
    EXPECT_FALSE(folder.exists("lintra.log"));
}

TEST_F(Desktop, EachTriggerSavesWhatChanged)
{
    MainWindow& w = open();
    view.show();
    view.autoStart = true;
    w.autoStartBoxClicked();
    EXPECT_EQ(iniBytes(), iniFile("9100", "Kancelář", "1", "0"));

    // A release that left the box as it was still saves: the port text
    // changed meanwhile without leaving its edit.
    view.port = "abc";
    w.startWithSystemBoxClicked();
    EXPECT_EQ(iniBytes(), iniFile("abc", "Kancelář", "1", "0"));

    view.port = "9100 ";
    view.startWithSystem = true;  // toggled from the keyboard: saved by the next save
    w.portEditExited();
    EXPECT_EQ(iniBytes(), iniFile("9100 ", "Kancelář", "1", "1"));

    // Choosing an entry saves once with the entry's text, over the file as it
    // is read now (which drops the port's trailing blank, as every reader of
    // the file does).
    view.choosePrinter(0);
    EXPECT_EQ(iniBytes(), iniFile("9100", "lintra-raw", "1", "1"));
    EXPECT_TRUE(view.boxes.empty());

    // Triggers that change nothing write nothing.
    folder.write("lintra.ini", "hand-made");
    w.portEditExited();
    w.autoStartBoxClicked();
    EXPECT_TRUE(view.close());
    EXPECT_EQ(iniBytes(), "hand-made");
}

// A save writes what the window changed over the file as it is now: what
// was written into it by hand meanwhile stays.
TEST_F(Desktop, SaveKeepsWhatWasWrittenIntoTheFileMeanwhile)
{
    folder.write("lintra.ini", iniFile("9100", "lintra-raw", "0", "0"));
    MainWindow& w = open();
    folder.write("lintra.ini",
                 kBom +
                     "[setup]\r\nrawport=9200\r\nprinter=Kancelář\r\nallow=10.0.0.1\r\n"
                     "[jiné]\r\nklíč=hodnota\r\n");
    view.autoStart = true;
    w.autoStartBoxClicked();
    EXPECT_EQ(iniBytes(),
              kBom +
                  "[setup]\r\nrawport=9200\r\nprinter=Kancelář\r\nallow=10.0.0.1\r\n"
                  "autospustitchb=1\r\npospustenichb=0\r\n\r\n[jiné]\r\nklíč=hodnota\r\n\r\n");
    // The window's own change of the port later still goes in; the printer
    // the window did not change stays as edited.
    view.port = "9300";
    w.portEditExited();
    EXPECT_TRUE(view.close());
    EXPECT_NE(iniBytes().find("rawport=9300\r\nprinter=Kancelář\r\nallow=10.0.0.1\r\n"), std::string::npos)
        << iniBytes();
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(Desktop, TypedPrinterIsSavedPerKeystrokeAndUsedUnchangedByTheNextJob)
{
    open();
    // A printer installed while the program runs is not listed, but its name
    // can be typed.
    const std::string typed = "Tiskárna ž/2";
    spooler.printers.push_back(typed);
    EXPECT_EQ(view.printers.size(), 2u);
    view.typePrinter("T");
    EXPECT_EQ(iniBytes(), iniFile("9100", "T", "0", "0"));
    view.typePrinter(typed);
    EXPECT_EQ(iniBytes(), iniFile("9100", typed, "0", "0"));

    view.port = "0";
    clickStart();
    ASSERT_EQ(view.captions[Button::Start], "stop");
    sendJob(boundPort(), bytesOf("typed job"));
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 1; }));
    EXPECT_EQ(view.log[0], "5.3.24 14:07:09 OK: [127.0.0.1] 9 bytů na Tiskárna ž/2");
    EXPECT_THAT(spooler.documentsFor(typed), ElementsAre("typed job"));
}

std::string pathText(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Fail closed: a file that cannot be read keeps the listener stopped (the box
// says why and names the file), and it is never written over; the user is
// told so once.
TEST_F(Desktop, SettingsFileThatCannotBeLoadedKeepsTheListenerStoppedAndIsNeverOverwritten)
{
    const std::string legacy = "[setup]\r\nrawport=0\r\nprinter=Kancel\xE1\xF8\r\nallow=127.0.0."
                               "2\r\nautospustitchb=1\r\n";  // cp1250
    folder.write("lintra.ini", legacy);
    folder.write("lintra.log", "old line\n");
    MainWindow& w = open();
    const std::string unreadable = "Soubor nastavení „" + pathText(folder.file("lintra.ini")) +
        "“ nelze načíst (" + std::string(platform::kNoMappingText) +
        "). Server se nespustí; opravte soubor a spusťte program znovu.";
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, unreadable);
    EXPECT_EQ(w.settingsObject(), nullptr);
    EXPECT_FALSE(w.listener().active());
    EXPECT_TRUE(view.log.empty());
    EXPECT_EQ(view.port, "9100");

    // "start" refuses with the same box: the allow list is unknown.
    view.show();
    clickStart();
    ASSERT_EQ(view.boxes.size(), 2u);
    EXPECT_EQ(view.boxes[1].text, unreadable);
    EXPECT_FALSE(w.listener().active());
    EXPECT_EQ(view.captions[Button::Start], "start");

    // Changes: one notice, no box, the file as it was.
    view.autoStart = true;
    w.autoStartBoxClicked();
    view.typePrinter("x");
    view.typePrinter("xy");
    EXPECT_TRUE(view.close());
    EXPECT_EQ(folder.read("lintra.ini"), legacy);
    EXPECT_EQ(view.boxes.size(), 2u);
    EXPECT_THAT(view.notices,
                ElementsAre("Změny nastavení se neuloží: soubor „" + pathText(folder.file("lintra.ini")) +
                            "“ nelze načíst (" + std::string(platform::kNoMappingText) +
                            "), a proto se nepřepíše."));
}

// A file system whose saves can be made to fail.
class FailingSaves final : public platform::FileSystem {
public:
    bool fail = false;
    std::optional<std::string> readFile(const std::string& path) override
    {
        return platform::systemFileSystem().readFile(path);
    }
    void replaceFile(const std::string& path, std::string_view bytes) override
    {
        if (fail)
            throw platform::FileError(path, "Přístup byl odepřen");
        platform::systemFileSystem().replaceFile(path, bytes);
    }
};

#ifdef _WIN32
const std::string kWhoMayChange = "Změnit ho může člen skupiny Operátoři tisku nebo správce.";
#else
const std::string kWhoMayChange = "Změnit ho může člen skupiny lpadmin nebo root.";
#endif

// A file that cannot be written: one notice in the window, not a box per
// keystroke or per close; a save that works again takes the notice away.
TEST_F(Desktop, FailedSavesAreOneNoticeThatASaveThatWorksTakesAway)
{
    FailingSaves failing;
    files = &failing;
    MainWindow& w = open();
    view.show();
    failing.fail = true;
    view.typePrinter("K");
    view.typePrinter("Ka");
    view.autoStart = true;
    w.autoStartBoxClicked();
    const std::string notice = "Nastavení je jen pro čtení: soubor „" + pathText(folder.file("lintra.ini")) +
        "“ nelze zapsat (Přístup byl odepřen). " + kWhoMayChange;
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_THAT(view.notices, ElementsAre(notice));
    EXPECT_EQ(w.settingsNotice(), notice);
    EXPECT_TRUE(view.autoStart);  // the control keeps what the user did

    // The notice has been shown: the close ends the window without saving.
    EXPECT_TRUE(view.close());
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_FALSE(folder.exists("lintra.ini"));

    // A later run whose save works again clears the notice.
    view.closed = false;
    failing.fail = false;
    MainWindow& again = open();
    failing.fail = true;
    view.port = "9101";
    again.portEditExited();
    failing.fail = false;
    again.portEditExited();
    EXPECT_THAT(view.notices, ElementsAre(notice, notice, ""));
    EXPECT_EQ(iniBytes(), iniFile("9101", "Kancelář", "0", "0"));
}

TEST_F(Desktop, CloseWhoseSaveFailsStaysOnceToShowTheNotice)
{
    FailingSaves failing;
    files = &failing;
    folder.write("lintra.ini", iniFile("9100", "lintra-raw", "0", "0"));
    MainWindow& w = open();
    view.show();
    failing.fail = true;
    view.port = "9101";

    // The first close tells it and the window stays.
    EXPECT_FALSE(view.close());
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.notices.size(), 1u);
    EXPECT_TRUE(view.visible);
    // The second close ends the window; the file is as it was.
    EXPECT_TRUE(view.close());
    EXPECT_EQ(view.notices.size(), 1u);
    EXPECT_FALSE(view.visible);
    EXPECT_EQ(w.settingsObject(), nullptr);
    EXPECT_EQ(iniBytes(), iniFile("9100", "lintra-raw", "0", "0"));

    // Nothing changed: nothing to save, and the close just ends.
    view.closed = false;
    open();
    view.show();
    EXPECT_TRUE(view.close());
    EXPECT_EQ(view.notices.size(), 1u);
}

// ---------------------------------------------------------------------------
// Listener

TEST_F(Desktop, PortRuleOnTheEditsText)
{
    struct Case {
        const char* text;
        std::uint16_t port;
    };
    const Case cases[] = {{"abc", 9100}, {"", 9100},       {"9100 ", 9100},  {"70000", 4464},
                          {"-1", 65535}, {" $2390", 9104}, {"0x238C", 9100}, {"12a", 9100}};
    MainWindow& w = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Start on a port the system chooses, then stop with the case's text:
        // the port is handed to the listener whichever way the button goes.
        view.port = "0";
        clickStart();
        ASSERT_EQ(view.captions[Button::Start], "stop");
        EXPECT_NE(boundPort(), 0);
        view.port = c.text;
        clickStart();
        EXPECT_EQ(view.captions[Button::Start], "start");
        EXPECT_FALSE(w.listener().active());
        EXPECT_EQ(w.listener().port, c.port);
    }
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(Desktop, StartAndStopFlipTheCaptionAndAChangedPortNeedsARestart)
{
    const std::uint16_t first = freePort();
    MainWindow& w = open();
    view.port = std::to_string(first);
    clickStart();
    EXPECT_EQ(view.captions[Button::Start], "stop");
    EXPECT_TRUE(w.listener().active());
    EXPECT_EQ(boundPort(), first);

    view.port = "0";  // no effect while it runs
    sendJob(first, bytesOf("x"));
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 1; }));
    EXPECT_EQ(boundPort(), first);

    clickStart();
    EXPECT_EQ(view.captions[Button::Start], "start");
    EXPECT_FALSE(w.listener().active());
    clickStart();
    EXPECT_NE(boundPort(), first);
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(Desktop, PortInUseShowsTheSocketErrorAndStaysStopped)
{
    job::Listener other;
    other.setActive(true);
    const std::uint16_t busy = other.boundPorts().at(0);

    MainWindow& w = open();
    view.port = std::to_string(busy);
    clickStart();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "Socket Error # 10048\r\nAddress already in use.");
    EXPECT_EQ(view.boxes[0].caption, "lintradesk");
    EXPECT_EQ(view.captions[Button::Start], "start");
    EXPECT_FALSE(w.listener().active());
}

TEST_F(Desktop, AutoStartOnABusyPortSkipsTheLogFile)
{
    job::Listener other;
    other.setActive(true);
    const std::uint16_t busy = other.boundPorts().at(0);
    folder.write("lintra.ini", iniFile(std::to_string(busy), "lintra-raw", "1", "0"));
    folder.write("lintra.log",
                 "\xEF\xBB\xBF"
                 "5.3.24 OK: [::1] 1 byt\xC5\xAF na x\r\n");

    open();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "Socket Error # 10048\r\nAddress already in use.");
    EXPECT_EQ(view.captions[Button::Start], "start");
    EXPECT_TRUE(view.log.empty());
    view.show();
    EXPECT_EQ(view.trayHint, "lintra-raw NEaktivní");

    // Once the port is free, the next start of the program runs and loads it.
    other.setActive(false);
    view.captions[Button::Start] = "start";
    open();
    EXPECT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.captions[Button::Start], "stop");
    EXPECT_THAT(view.log, ElementsAre("5.3.24 OK: [::1] 1 bytů na x"));
}

TEST_F(Desktop, LogLinesAreAppendedAsNewLastLines)
{
    std::string log;
    for (int i = 0; i < 200; ++i)
        log += "loaded line " + std::to_string(i) + "\n";
    folder.write("lintra.log", log);
    open();
    view.show();
    ASSERT_EQ(view.log.size(), 200u);
    EXPECT_EQ(view.log[0], "loaded line 0");

    view.port = "0";
    clickStart();
    sendJob(boundPort(), bytesOf("abc"));
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 201; }));
    EXPECT_EQ(view.log.back(), "5.3.24 14:07:09 OK: [127.0.0.1] 3 bytů na Kancelář");

    // A printer that cannot be opened gives the failure line.
    spooler.failOpen = true;
    sendJob(boundPort(), bytesOf("abc"));
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 202; }));
    EXPECT_EQ(view.log.back(), "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na Kancelář");
}

TEST_F(Desktop, LogFileThatCannotBeReadLeavesTheViewEmpty)
{
    folder.write("lintra.log",
                 "\xEF\xBB\xBF"
                 "bad \xC3\x28");
    open();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, std::string(platform::kNoMappingText) + '.');
    EXPECT_TRUE(view.log.empty());
}

TEST_F(Desktop, AFolderNamedLikeTheLogFileIsPassedOver)
{
    std::filesystem::create_directories(folder.file("lintra.log"));
    open();
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_TRUE(view.log.empty());
}

TEST_F(Desktop, ChangingThePrinterDuringAJobKeepsThatJobsPrinter)
{
    MainWindow& w = open();
    view.port = "0";
    clickStart();
    auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, boundPort());
    client->sendAll(bytesOf("first half "));
    // The worker's printer request has been answered on the window's thread.
    ASSERT_TRUE(view.waitFor([&] { return view.calledIn > 0; }));

    view.choosePrinter(0);  // "lintra-raw"
    client->sendAll(bytesOf("second half"));
    client->close();
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 1; }));
    EXPECT_EQ(view.log[0], "5.3.24 14:07:09 OK: [127.0.0.1] 22 bytů na Kancelář");
    EXPECT_THAT(spooler.documentsFor("Kancelář"), ElementsAre("first half second half"));
    EXPECT_TRUE(spooler.documentsFor("lintra-raw").empty());
    (void)w;
}

TEST_F(Desktop, StopAnswersAPrinterRequestThatIsStillWaiting)
{
    MainWindow& w = open();
    view.port = "0";
    clickStart();
    auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, boundPort());
    client->sendAll(bytesOf("data"));
    // Nothing is pumped here: the new worker waits for its printer on the
    // window's thread.
    ASSERT_TRUE(eventually([&] { return view.pendingCalls() != 0; }));
    ASSERT_EQ(view.pendingCalls(), 1u);

    {
        const Watchdog watchdog(std::chrono::seconds(30),
                                "the stop did not return: it waits for a worker that waits for it\n");
        clickStart();
    }
    EXPECT_EQ(view.captions[Button::Start], "start");
    EXPECT_EQ(w.listener().connectionCount(), 0u);
}

// A clock that counts how often a log step asked it for the time.
class CountingClock final : public platform::Clock {
public:
    std::atomic<int> reads{0};
    platform::LocalDateTime now() override
    {
        ++reads;
        return {};
    }
    std::string shortDateText(const platform::LocalDateTime&) override { return "d"; }
    std::string longTimeText(const platform::LocalDateTime&) override { return "t"; }
};

TEST_F(Desktop, EventsWhileAShownWindowIsDestroyedReachNoHandler)
{
    open();
    view.show();
    view.port = "0";
    clickStart();
    auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, boundPort());
    ASSERT_TRUE(view.waitFor([&] { return window->listener().connectionCount() == 1; }));
    // The printer box loses the focus while the window goes: the stop keeps
    // processing the view's events.
    int delivered = 0;
    view.queueOnMainThread([&] {
        if (MainWindow* w = view.boundWindow()) {
            ++delivered;
            w->printerBoxChanged();
        }
    });
    window.reset();
    view.pump();
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(view.boundWindow(), nullptr);
}

TEST_F(Desktop, LogStepQueuedForADestroyedWindowIsDropped)
{
    CountingClock counting;
    clockUsed = &counting;
    MainWindow& w = open();
    view.port = "0";
    clickStart();
    auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, boundPort());
    client->sendAll(bytesOf("late"));
    ASSERT_TRUE(view.waitFor([&] { return view.calledIn > 0; }));  // the printer request is answered
    client->close();
    // Without pumping: the job is spooled and its step queued.
    ASSERT_TRUE(eventually([&] { return w.listener().connectionCount() == 0; }));
    ASSERT_THAT(spooler.documentsFor("Kancelář"), ElementsAre("late"));

    window.reset();
    view.pump();
    EXPECT_EQ(counting.reads, 0);
    EXPECT_TRUE(view.log.empty());
}

// ---------------------------------------------------------------------------
// Tray, minimize, restore

TEST_F(Desktop, TrayHintFollowsTheListener)
{
    MainWindow& w = open();
    view.show();
    EXPECT_EQ(view.trayHint, "Kancelář NEaktivní");

    view.port = "0";
    clickStart();
    ASSERT_TRUE(w.listener().active());
    EXPECT_EQ(view.trayHint, "Kancelář aktivní");

    // Minimizing hides the window and shows the hint in the balloon.
    w.windowMinimized();
    EXPECT_FALSE(view.visible);
    EXPECT_EQ(view.trayHint, "Kancelář aktivní");
    EXPECT_THAT(view.balloons, ElementsAre("Kancelář aktivní"));
    EXPECT_TRUE(w.listener().active());  // the listener keeps running

    // A stop while hidden shows at once.
    clickStart();
    EXPECT_EQ(view.trayHint, "Kancelář NEaktivní");
    w.trayIconDoubleClicked();
    EXPECT_TRUE(view.visible);
    EXPECT_EQ(view.trayHint, "Kancelář NEaktivní");

    // "otevřít" restores as well; "ukončit" ends the program from the tray
    // (and saves).
    w.windowMinimized();
    EXPECT_FALSE(view.visible);
    w.openActionTriggered();
    EXPECT_TRUE(view.visible);
    w.windowMinimized();
    w.quitActionTriggered();
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(w.settingsObject(), nullptr);
    EXPECT_EQ(iniBytes(), iniFile("0", "Kancelář", "0", "0"));
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(Desktop, LongHintsAreCutToWhatTheTrayKeeps)
{
    MainWindow& w = open();
    std::string long300;
    for (int i = 0; i < 300; ++i)
        long300 += "ž";
    view.printer = long300;
    w.updateTrayTexts();
    EXPECT_EQ(view.trayHint, long300.substr(0, 127 * 2));
    EXPECT_EQ(w.balloonText(), long300.substr(0, 255 * 2));
    view.printer = std::string(120, 'a');
    w.updateTrayTexts();
    EXPECT_EQ(view.trayHint, std::string(120, 'a') + " NEakti");
    EXPECT_EQ(w.balloonText(), std::string(120, 'a') + " NEaktivní");
}

TEST_F(Desktop, WithoutATrayMinimizingKeepsTheWindow)
{
    view.tray = false;
    MainWindow& w = open();
    view.show();
    w.windowMinimized();
    EXPECT_TRUE(view.visible);
    EXPECT_TRUE(view.balloons.empty());
    EXPECT_EQ(view.trayHint, "Kancelář NEaktivní");
}

// ---------------------------------------------------------------------------
// Announcement on the local network

TEST_F(Desktop, TheRunningListenerIsAnnouncedRenewedForANewPrinterAndWithdrawnAtStop)
{
    spooler.makesAndModels = {{"Kancelář", "HP LaserJet 4000"}};
    MainWindow& w = open();
    view.port = "0";
    clickStart();
    ASSERT_TRUE(dnssd.waitForCalls(1));
    const std::string port = std::to_string(boundPort());
    EXPECT_EQ(dnssd.calls()[0],
              "announce(Kancelář on pc1,_pdl-datastream._tcp," + port +
                  ",txtvers=1,qtotal=1,ty=HP LaserJet 4000,note=pc1,pdl=application/octet-stream)");

    view.choosePrinter(0);  // "lintra-raw"
    ASSERT_TRUE(dnssd.waitForCalls(3));
    EXPECT_EQ(dnssd.calls()[1], "withdraw(Kancelář on pc1)");
    EXPECT_EQ(dnssd.calls()[2],
              "announce(lintra-raw on pc1,_pdl-datastream._tcp," + port +
                  ",txtvers=1,qtotal=1,ty=lintra-raw,note=pc1,pdl=application/octet-stream)");

    clickStart();
    // Withdrawn by the time the click has been handled.
    EXPECT_EQ(dnssd.live(), 0);
    EXPECT_EQ(dnssd.calls().size(), 4u);
    EXPECT_EQ(dnssd.calls()[3], "withdraw(lintra-raw on pc1)");
    EXPECT_TRUE(view.boxes.empty());
    (void)w;
}

TEST_F(Desktop, TheDnssdKeyAtZeroAnnouncesNothingAndEverySaveKeepsIt)
{
    folder.write("lintra.ini", kBom + "[setup]\r\nrawport=0\r\nprinter=Kancelář\r\ndnssd=0\r\n");
    MainWindow& w = open();
    clickStart();
    sendJob(boundPort(), bytesOf("abc"));
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 1; }));
    w.portEditExited();
    view.autoStart = true;
    w.autoStartBoxClicked();
    EXPECT_TRUE(view.close());
    EXPECT_TRUE(dnssd.calls().empty());
    EXPECT_NE(iniBytes().find("\r\ndnssd=0\r\n"), std::string::npos) << iniBytes();
    EXPECT_NE(iniBytes().find("\r\nautospustitchb=1\r\n"), std::string::npos) << iniBytes();
}

TEST_F(Desktop, AnAnnouncementThatFailsIsOneLineOnTheLogPageAndJobsStillPrint)
{
    dnssd.failure = "avahi: Not permitted";
    open();
    view.port = "0";
    clickStart();
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 1; }));
    EXPECT_EQ(view.log[0], "5.3.24 14:07:09 DNS-SD: avahi: Not permitted");
    sendJob(boundPort(), bytesOf("abc"));
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 2; }));
    EXPECT_EQ(view.log[1], "5.3.24 14:07:09 OK: [127.0.0.1] 3 bytů na Kancelář");
    EXPECT_TRUE(view.boxes.empty());
}

// The allow list from the settings: a malformed entry keeps the listener
// stopped with the standard error box; a save keeps the key.
TEST_F(Desktop, AllowListIsReadAtStartAndKeptBySaves)
{
    folder.write("lintra.ini", "[setup]\r\nrawport=0\r\nprinter=lintra-raw\r\nallow=10.0.0.0/33\r\n");
    MainWindow& w = open();
    clickStart();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text,
              "The \"allow\" entry \"10.0.0.0/33\" is not an IPv4 or IPv6 address or network.");
    EXPECT_EQ(view.captions[Button::Start], "start");
    EXPECT_FALSE(w.listener().active());

    view.autoStart = true;
    w.autoStartBoxClicked();
    EXPECT_NE(iniBytes().find("allow=10.0.0.0/33\r\n"), std::string::npos) << iniBytes();
}

// A target typed into the printer box (not in the spooler's list) takes the
// job itself, a copy goes to the copy= folder, and the announcement names the
// target as written; the spooler is not asked.
TEST_F(Desktop, ATypedTargetPrintsThereKeepsACopyAndIsAnnouncedAsWritten)
{
    const std::filesystem::path jobs = folder.file("jobs");
    const std::filesystem::path copies = folder.file("copies");
    std::filesystem::create_directory(jobs);
    std::filesystem::create_directory(copies);
    folder.write("lintra.ini",
                 "[setup]\r\nrawport=0\r\nprinter=lintra-raw\r\ncopy=" + pathText(copies) + "\r\n");
    open();
    const std::string target = "file:" + pathText(jobs);
    view.typePrinter(target);
    clickStart();
    ASSERT_EQ(view.captions[Button::Start], "stop");
    sendJob(boundPort(), bytesOf("typed target"));
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 1; }));
    EXPECT_EQ(view.log[0], "5.3.24 14:07:09 OK: [127.0.0.1] 12 bytů na " + target);
    EXPECT_EQ(folder.read("jobs/20240305-140709-1-127.0.0.1.prn"), "typed target");
    EXPECT_EQ(folder.read("copies/20240305-140709-2-127.0.0.1.prn"), "typed target");
    EXPECT_TRUE(spooler.calls().empty());
    ASSERT_TRUE(dnssd.waitForCalls(1));
    EXPECT_NE(dnssd.calls()[0].find(",ty=" + target + ","), std::string::npos) << dnssd.calls()[0];
    EXPECT_NE(iniBytes().find("copy=" + pathText(copies) + "\r\n"), std::string::npos) << iniBytes();
}

// Each [port N] printer may be a target too, and keeps its copies where its
// own copy= says, else where [setup]'s does (a copy is named when it is
// whole, after the print it goes with).
TEST_F(Desktop, EachPortPrintsToItsTargetAndKeepsItsCopiesInItsOwnFolder)
{
    for (const char* name : {"jobs", "copies", "own"})
        std::filesystem::create_directory(folder.file(name));
    const std::uint16_t second = freePort();
    std::uint16_t third = freePort();
    while (third == second)
        third = freePort();
    const std::string target = "file:" + pathText(folder.file("jobs"));
    folder.write("lintra.ini",
                 "[setup]\r\nrawport=0\r\nprinter=lintra-raw\r\ncopy=" + pathText(folder.file("copies")) +
                     "\r\n[port " + std::to_string(second) + "]\r\nprinter=" + target + "\r\n[port " +
                     std::to_string(third) +
                     "]\r\nprinter=lintra-raw\r\ncopy=" + pathText(folder.file("own")) + "\r\n");
    open();
    clickStart();
    ASSERT_EQ(view.captions[Button::Start], "stop");
    sendJob(second, bytesOf("to the folder"));
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 1; }));
    sendJob(third, bytesOf("own copy"));
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 2; }));
    EXPECT_EQ(view.log[0], "5.3.24 14:07:09 OK: [127.0.0.1] 13 bytů na " + target);
    EXPECT_EQ(folder.read("jobs/20240305-140709-1-127.0.0.1.prn"), "to the folder");
    EXPECT_EQ(folder.read("copies/20240305-140709-2-127.0.0.1.prn"), "to the folder");
    EXPECT_EQ(folder.read("own/20240305-140709-3-127.0.0.1.prn"), "own copy");
    EXPECT_EQ(spooler.documentsFor("lintra-raw"), std::vector<std::string>{"own copy"});
    for (const char* name : {"jobs", "copies", "own"})
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file(name)),
                                std::filesystem::directory_iterator()),
                  1)
            << name;
}

// A job of a port with a copy= of its own that had to wait in the spool
// folder keeps its copy in that port's folder when it prints at last: one a
// former run left there (tried as the window opens) and one that waits behind
// it in this run.
TEST_F(Desktop, AWaitingJobOfAPortKeepsItsCopyInThatPortsFolder)
{
    for (const char* name : {"copies", "own"})
        std::filesystem::create_directory(folder.file(name));
    const std::uint16_t second = freePort();
    folder.write("lintra.ini",
                 "[setup]\r\nrawport=0\r\nprinter=lintra-raw\r\ncopy=" + pathText(folder.file("copies")) +
                     "\r\nspool=" + pathText(folder.file("spool")) + "\r\n[port " + std::to_string(second) +
                     "]\r\nprinter=Kancelář\r\ncopy=" + pathText(folder.file("own")) + "\r\n");
    spooler.openFailurePasses = true;
    spooler.failOpen = true;
    open();
    clickStart();
    ASSERT_EQ(view.captions[Button::Start], "stop");
    sendJob(second, bytesOf("left by a former run"));
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 1; }));
    EXPECT_EQ(view.log[0], "5.3.24 14:07:09 Čeká: [127.0.0.1] 20 bytů na Kancelář (refused by the test)");

    clickStart();  // stopped, and the program ends
    open();  // the program anew, over the same folder
    clickStart();
    ASSERT_EQ(view.captions[Button::Start], "stop");
    sendJob(second, bytesOf("waited behind it"));
    spooler.failOpen = false;
    ASSERT_TRUE(view.waitFor([&] { return spooler.documentsFor("Kancelář").size() == 2; }));
    EXPECT_EQ(spooler.documentsFor("Kancelář"),
              (std::vector<std::string>{"left by a former run", "waited behind it"}));
    // A copy is named once it is whole, right after its print.
    EXPECT_TRUE(view.waitFor(
        [&] { return folder.read("own/20240305-140709-2-127.0.0.1.prn") == "waited behind it"; }));
    EXPECT_EQ(folder.read("own/20240305-140709-1-127.0.0.1.prn"), "left by a former run");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file("own")),
                            std::filesystem::directory_iterator()),
              2);
    EXPECT_TRUE(std::filesystem::is_empty(folder.file("copies")));
}

// A client the list leaves out gets the failure line and nothing is printed.
TEST_F(Desktop, ClientNotInTheAllowListIsRefused)
{
    folder.write("lintra.ini", "[setup]\r\nrawport=0\r\nprinter=lintra-raw\r\nallow=192.0.2.0/24\r\n");
    MainWindow& w = open();
    clickStart();
    ASSERT_TRUE(w.listener().active());
    try {
        sendJob(boundPort(), bytesOf("refused"));
    } catch (const platform::SocketError&) {
        // the listener may reset the connection while the bytes go out
    }
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 1; }));
    EXPECT_EQ(view.log.back(), "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na lintra-raw");
    EXPECT_TRUE(spooler.calls().empty());
}

}  // namespace
}  // namespace lintra::testing
