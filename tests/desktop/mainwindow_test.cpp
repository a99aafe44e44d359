// The main window driven through its widgets on Qt's offscreen platform, with
// a recording spooler, the real settings file in a folder of its own and the
// real listener on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <memory>
#include <thread>

#include "desktop/mainwindow.h"
#include "job/listener.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "tests/desktop/desktopsupport.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakeshell.h"
#include "tests/fakes/fakednssd.h"
#include "tests/fakes/fakescm.h"
#include "tests/fakes/fakespooler.h"
#include "tests/support/testhost.h"

namespace lintra::testing {
namespace {

using desktop::MainWindow;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kBom = "\xEF\xBB\xBF";

std::string iniFile(const std::string& port, const std::string& printer, const std::string& autoStart,
                    const std::string& atLogon)
{
    return kBom + "[setup]\r\nrawport=" + port + "\r\nprinter=" + printer +
           "\r\nautospustitchb=" + autoStart + "\r\npospustenichb=" + atLogon + "\r\n\r\n";
}

// A window over a recording spooler with two printers ("Kancelář" the
// default) in a program folder of its own.
class Desktop : public ::testing::Test {
protected:
    Desktop()
    {
        spooler.printers = {"lintra-raw", "Kancelář"};
        spooler.defaultName = "Kancelář";
    }
    ~Desktop() override { form.reset(); }

    MainWindow& open()
    {
        desktop::DesktopEnvironment env;
        env.spooler = &spooler;
        env.process = &folder;
        env.clock = &clock;
        env.files = files;
        env.scm = &scm;
        env.runner = &runner;
        env.autostart = &autostart;
        env.dnssd = &dnssd;
        env.trayAvailable = [this] { return trayAvailable; };
        form = std::make_unique<MainWindow>(std::move(env));
        return *form;
    }

    std::uint16_t boundPort() const { return form->listener.boundPorts().at(0); }

    std::string iniBytes() const { return folder.read("lintra.ini"); }

    QStringList logLines() const
    {
        const QString text = form->logView->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

    FakeSpooler spooler;
    FakeClock clock;
    FakeScm scm;  // no service installed: the service page's refresh stays quiet
    FakeRunner runner;          // an administrator
    FakeAutostart autostart;    // the host's start-at-logon entries stay untouched
    FakeDnsSd dnssd;
    ProgramFolder folder;
    platform::FileSystem* files = nullptr;
    bool trayAvailable = false;
    ModalCatcher catcher;
    std::unique_ptr<MainWindow> form;
};

// ---------------------------------------------------------------------------
// Layout

TEST_F(Desktop, WindowCarriesItsControlsWithTheirTexts)
{
    MainWindow& w = open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("lintradesk, ") + desktop::kWebAddress);
    EXPECT_EQ(w.size(), QSize(464, 261));
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(w.font().family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(w.font().pointSize(), 9);

    ASSERT_EQ(w.pages->count(), 3);
    EXPECT_EQ(w.pages->tabText(0), QStringLiteral("nastavení"));
    EXPECT_EQ(w.pages->tabText(1), QStringLiteral("log"));
    EXPECT_EQ(w.pages->tabText(2), QStringLiteral("služba"));
    EXPECT_EQ(w.pages->widget(0), w.settingsPage);
    EXPECT_EQ(w.pages->widget(1), w.logPage);
    EXPECT_EQ(w.pages->widget(2), w.servicePage);
    EXPECT_EQ(w.pages->currentWidget(), w.settingsPage);

    struct Placed {
        QWidget* widget;
        QString text;
        QRect geometry;  // size 0: only the place is fixed
    };
    const Placed placed[] = {
        {w.printerLabel, QStringLiteral("seznam tiskáren"), {3, 16, 0, 0}},
        {w.printerBox, QString(), {3, 32, 249, 23}},
        {w.portLabel, QStringLiteral("port"), {272, 0, 0, 0}},
        {w.portEdit, QString(), {272, 32, 121, 23}},
        {w.autoStartBox, QStringLiteral("automaticky spustit server"), {272, 88, 0, 0}},
        {w.startWithSystemBox, QStringLiteral("po spuštění windows"), {272, 120, 0, 0}},
        {w.startButton, QStringLiteral("start"), {3, 84, 75, 25}},
        {w.serviceStateLabel, QStringLiteral("... zjišťuje se stav služby"), {136, 24, 0, 0}},
        {w.refreshButton, QStringLiteral("aktualizovat"), {16, 20, 89, 25}},
        {w.serviceButton, QStringLiteral("start"), {16, 51, 89, 25}},
        {w.installButton, QStringLiteral("instalovat"), {16, 96, 89, 25}},
    };
    for (const Placed& p : placed) {
        SCOPED_TRACE(p.widget->objectName().toStdString());
        EXPECT_EQ(p.widget->x(), p.geometry.x());
        if (p.geometry.y() != 0) {
            EXPECT_EQ(p.widget->y(), p.geometry.y());
        }
        if (p.geometry.width() != 0) {
            EXPECT_EQ(p.widget->size(), p.geometry.size());
        }
        if (auto* label = qobject_cast<QLabel*>(p.widget)) {
            EXPECT_EQ(label->text(), p.text);
        }
        if (auto* button = qobject_cast<QAbstractButton*>(p.widget)) {
            EXPECT_EQ(button->text(), p.text);
        }
    }
    // The port's caption sits above its edit.
    EXPECT_LT(w.portLabel->geometry().bottom(), w.portEdit->y());
    EXPECT_TRUE(w.printerBox->isEditable());
    EXPECT_EQ(w.startAction->text(), QStringLiteral("start"));
    EXPECT_EQ(w.statusLine->height(), 19);

    // The log view: editable plain text with word wrap and no scroll bars.
    EXPECT_FALSE(w.logView->isReadOnly());
    EXPECT_EQ(w.logView->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(w.logView->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(w.logView->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // The tray icon exists from creation, its hint is the program's title,
    // and its menu offers the two items.
    EXPECT_EQ(w.trayIcon->toolTip(), QStringLiteral("lintradesk"));
    ASSERT_EQ(w.trayIcon->contextMenu(), w.trayMenu);
    EXPECT_EQ(w.openAction->text(), QStringLiteral("otevřít"));
    EXPECT_EQ(w.quitAction->text(), QStringLiteral("ukončit"));

    // pages fills the client area above the status bar, logView its page.
    w.show();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    w.pages->setCurrentWidget(w.logPage);
    QApplication::processEvents();
    EXPECT_EQ(w.pages->geometry(), QRect(0, 0, w.width(), w.height() - 19));
    EXPECT_EQ(w.logView->geometry(), w.logPage->rect());
    EXPECT_TRUE(catcher.boxes.empty());
}

// ---------------------------------------------------------------------------
// Free helpers of the unit

TEST(DesktopUnit, ProgramTitleAndErrorText)
{
    EXPECT_EQ(desktop::programTitle("/opt/lintra/lintradesk"), QStringLiteral("lintradesk"));
    EXPECT_EQ(desktop::programTitle("/opt/LINTRA.desk.bin"), QStringLiteral("Lintra"));
    EXPECT_EQ(desktop::programTitle("/x.y/ŠKODA"), QStringLiteral("Škoda"));

    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"There is no default printer currently selected", "There is no default printer currently selected."},
        {"Address already in use.", "Address already in use."},
        {"Hotovo!", "Hotovo!"},          // '!' lies below '.'
        {"code 1", "code 1."},
        {"tisk na Kancelář", "tisk na Kancelář."},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::standardErrorText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown))
            << c.message;
}

TEST(DesktopUnit, LogFileTextByItsByteOrderMark)
{
    struct Case {
        const char* what;
        std::string bytes;
        QStringList lines;
    };
    const QString accents = QStringLiteral("Příliš žluťoučký kůň");
    const Case cases[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF" "P\xC5\x99\xC3\xAD" "li\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88\r\nb",
         {accents, "b"}},
        {"UTF-16 LE", std::string("\xFF\xFE" "a\0\x0D\0\x0A\0\x59\x01", 10), {"a", QStringLiteral("ř")}},
        {"UTF-16 BE", std::string("\xFE\xFF\0a\0\x0D\x01\x59", 8), {"a", QStringLiteral("ř")}},
        {"no mark: UTF-8 here", "a\xC3\xA1\nb\rc\r\n", {QStringLiteral("aá"), "b", "c"}},
        {"empty lines kept", "a\r\n\r\nb\n", {"a", "", "b"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::logFileLines(c.bytes), c.lines) << c.what;
    EXPECT_THROW(desktop::logFileLines("\xEF\xBB\xBF" "a\xC3"), platform::EncodingError);
}

TEST(DesktopUnit, PrinterListInTheSpoolersOrder)
{
    FakeSpooler spooler;
    spooler.printers = {"Zeta", "\\\\server\\Kancelář", "alfa"};
    QStringList list{"old"};
    desktop::fillPrinterList(list, spooler);
    EXPECT_EQ(list, (QStringList{"Zeta", QStringLiteral("\\\\server\\Kancelář"), "alfa"}));
    spooler.printers.clear();
    desktop::fillPrinterList(list, spooler);
    EXPECT_TRUE(list.isEmpty());
}

// ---------------------------------------------------------------------------
// Start-up and settings

TEST_F(Desktop, FirstStartSelectsTheDefaultPrinterAndTheFirstSaveCreatesTheFile)
{
    MainWindow& w = open();
    EXPECT_TRUE(catcher.boxes.empty());
    EXPECT_EQ(w.portEdit->text(), QStringLiteral("9100"));
    EXPECT_EQ(w.printerBox->count(), 2);
    EXPECT_EQ(w.printerBox->currentText(), QStringLiteral("Kancelář"));
    EXPECT_EQ(w.printerBox->currentIndex(), 1);
    EXPECT_FALSE(w.autoStartBox->isChecked());
    EXPECT_FALSE(w.startWithSystemBox->isChecked());
    EXPECT_EQ(w.startButton->text(), QStringLiteral("start"));
    // Filling the controls started no handler: nothing was saved.
    EXPECT_FALSE(folder.exists("lintra.ini"));

    w.show();
    w.close();
    EXPECT_EQ(iniBytes(), iniFile("9100", "Kancelář", "0", "0"));
    EXPECT_EQ(w.settingsObject(), nullptr);
}

TEST_F(Desktop, SavedPrinterIsMatchedIgnoringCase)
{
    struct Case {
        std::string saved;
        QString shown;  // also what the next save writes
    };
    const Case cases[] = {
        {"KANCELÁŘ", QStringLiteral("Kancelář")},
        {"Lintra-RAW", "lintra-raw"},
        {"Zmizelá", ""},      // no longer installed
        {"lintra", ""},       // a prefix is no match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        folder.write("lintra.ini", iniFile("9100", c.saved, "0", "0"));
        MainWindow& w = open();
        EXPECT_TRUE(catcher.boxes.empty());
        EXPECT_EQ(w.printerBox->currentText(), c.shown);
        EXPECT_EQ(w.printerBox->currentIndex(), c.shown.isEmpty() ? -1 : w.printerBox->findText(c.shown));
        w.close();
        EXPECT_EQ(iniBytes(), iniFile("9100", u8(c.shown), "0", "0"));
        form.reset();
    }
}

TEST_F(Desktop, PrintersWithoutADefaultEndTheStartUpWithTheErrorBox)
{
    spooler.defaultName = "HP-ve-skladu";  // not among the installed ones
    folder.write("lintra.ini", iniFile("9100", "", "1", "1"));
    folder.write("lintra.log", "old line\n");
    MainWindow& w = open();

    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].text, QStringLiteral("There is no default printer currently selected."));
    EXPECT_EQ(catcher.boxes[0].title, QStringLiteral("lintradesk"));
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(catcher.boxes[0].hasOkOnly);
    // The sequence ended there: no auto-start, no log file, boxes unread.
    EXPECT_EQ(w.printerBox->currentText(), QString());
    EXPECT_EQ(w.startButton->text(), QStringLiteral("start"));
    EXPECT_FALSE(w.listener.active());
    EXPECT_TRUE(w.logView->toPlainText().isEmpty());
    EXPECT_FALSE(w.autoStartBox->isChecked());
    EXPECT_EQ(w.portEdit->text(), QStringLiteral("9100"));
    // The window still opens.
    w.show();
    EXPECT_TRUE(w.isVisible());

    form.reset();
    spooler.defaultName.reset();  // no default printer at all
    open();
    ASSERT_EQ(catcher.boxes.size(), 2u);
    EXPECT_EQ(catcher.boxes[1].text, QStringLiteral("There is no default printer currently selected."));
}

TEST_F(Desktop, NoPrinterInstalledAndNoneSavedIsNoError)
{
    spooler.printers.clear();
    spooler.defaultName.reset();
    MainWindow& w = open();
    EXPECT_TRUE(catcher.boxes.empty());
    EXPECT_EQ(w.printerBox->count(), 0);
    EXPECT_EQ(w.printerBox->currentText(), QString());
}

TEST_F(Desktop, SettingsAreLoadedIntoTheControls)
{
    // A free port plus 65536: the listener keeps the low 16 bits.
    job::Listener probe;
    probe.setActive(true);
    const std::uint16_t freePort = probe.boundPorts().at(0);
    probe.setActive(false);
    const std::string port = std::to_string(freePort + 65536);
    folder.write("lintra.ini", kBom + "[SETUP]\r\nRAWPORT= " + port + " \r\nprinter=lintra-raw\r\n"
                                      "autospustitchb=0x1\r\npospustenichb=true\r\n");
    MainWindow& w = open();
    EXPECT_EQ(w.portEdit->text(), QString::fromStdString(port));
    EXPECT_EQ(w.printerBox->currentText(), QStringLiteral("lintra-raw"));
    // "0x1" is a whole number other than 0, "true" is none.
    EXPECT_TRUE(w.autoStartBox->isChecked());
    EXPECT_FALSE(w.startWithSystemBox->isChecked());
    EXPECT_TRUE(w.listener.active());
    EXPECT_EQ(boundPort(), freePort);
    EXPECT_FALSE(folder.exists("lintra.log"));
}

TEST_F(Desktop, EachTriggerSavesAllFourSettings)
{
    MainWindow& w = open();
    w.show();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));

    // A left click ticks the box and saves.
    QTest::mouseClick(w.autoStartBox, Qt::LeftButton);
    EXPECT_TRUE(w.autoStartBox->isChecked());
    EXPECT_EQ(iniBytes(), iniFile("9100", "Kancelář", "1", "0"));

    // A right-button release leaves the box as it is and still saves: the
    // port text changed meanwhile without leaving its edit.
    w.portEdit->setText(QStringLiteral("abc"));
    QTest::mouseClick(w.startWithSystemBox, Qt::RightButton);
    EXPECT_FALSE(w.startWithSystemBox->isChecked());
    EXPECT_EQ(iniBytes(), iniFile("abc", "Kancelář", "1", "0"));

    // Toggling from the keyboard saves nothing by itself.
    w.startWithSystemBox->setFocus();
    QTest::keyClick(w.startWithSystemBox, Qt::Key_Space);
    EXPECT_TRUE(w.startWithSystemBox->isChecked());
    EXPECT_EQ(iniBytes(), iniFile("abc", "Kancelář", "1", "0"));

    // Leaving the port edit saves.
    w.portEdit->setText(QStringLiteral("9100 "));
    w.activateWindow();
    w.portEdit->setFocus();
    ASSERT_TRUE(waitFor([&] { return w.portEdit->hasFocus(); }));
    w.startButton->setFocus();
    ASSERT_TRUE(waitFor([&] { return w.startButton->hasFocus(); }));
    EXPECT_EQ(iniBytes(), iniFile("9100 ", "Kancelář", "1", "1"));

    // Choosing an entry saves once with the entry's text.
    w.printerBox->setCurrentIndex(0);
    EXPECT_EQ(iniBytes(), iniFile("9100 ", "lintra-raw", "1", "1"));
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST_F(Desktop, TypedPrinterIsSavedPerKeystrokeAndUsedUnchangedByTheNextJob)
{
    MainWindow& w = open();
    // A printer installed while the program runs is not listed, but its name
    // can be typed.
    const QString typed = QStringLiteral("Tiskárna ž/2");
    spooler.printers.push_back(u8(typed));
    EXPECT_EQ(w.printerBox->count(), 2);
    w.printerBox->lineEdit()->clear();
    typeText(w.printerBox->lineEdit(), typed);
    EXPECT_EQ(w.printerBox->currentText(), typed);
    EXPECT_EQ(iniBytes(), iniFile("9100", u8(typed), "0", "0"));

    w.portEdit->setText(QStringLiteral("0"));
    w.startButton->click();
    ASSERT_EQ(w.startButton->text(), QStringLiteral("stop"));
    sendJob(boundPort(), bytesOf("typed job"));
    ASSERT_TRUE(waitFor([&] { return logLines().size() == 1; }));
    EXPECT_EQ(logLines()[0], QStringLiteral("5.3.24 14:07:09 OK: [127.0.0.1] 9 bytů na Tiskárna ž/2"));
    EXPECT_THAT(spooler.documentsFor(u8(typed)), ElementsAre("typed job"));
}

TEST_F(Desktop, TypingInThePrinterBoxCompletesToAnEntry)
{
    MainWindow& w = open();
    w.show();
    QApplication::setActiveWindow(&w);
    w.printerBox->setFocus();
    ASSERT_TRUE(waitFor([&] { return w.printerBox->lineEdit()->hasFocus(); }));
    w.printerBox->lineEdit()->clear();
    typeText(w.printerBox->lineEdit(), QStringLiteral("lin"));
    EXPECT_EQ(w.printerBox->currentText(), QStringLiteral("lintra-raw"));
    EXPECT_EQ(iniBytes(), iniFile("9100", "lintra-raw", "0", "0"));
}

TEST_F(Desktop, SettingsFileThatCannotBeLoadedIsNeverOverwritten)
{
    const std::string legacy = "[setup]\r\nrawport=9101\r\nprinter=Kancel\xE1\xF8\r\n";  // cp1250
    folder.write("lintra.ini", legacy);
    folder.write("lintra.log", "old line\n");
    MainWindow& w = open();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].text, QString::fromUtf8(platform::kNoMappingText.data()) + u'.');
    EXPECT_EQ(w.settingsObject(), nullptr);
    EXPECT_TRUE(w.logView->toPlainText().isEmpty());

    w.show();
    QTest::mouseClick(w.autoStartBox, Qt::LeftButton);
    typeText(w.printerBox->lineEdit(), QStringLiteral("x"));
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(folder.read("lintra.ini"), legacy);
    EXPECT_EQ(catcher.boxes.size(), 1u);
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

TEST_F(Desktop, FailedSaveIsShownAndClosingWaitsForASaveThatWorks)
{
    FailingSaves failing;
    files = &failing;
    MainWindow& w = open();
    w.show();
    failing.fail = true;
    QTest::mouseClick(w.autoStartBox, Qt::LeftButton);
    const QString expected = QStringLiteral("Cannot create file \"") +
                             QString::fromStdString(folder.file("lintra.ini").string()) +
                             QStringLiteral("\". Přístup byl odepřen.");
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].text, expected);
    EXPECT_TRUE(w.autoStartBox->isChecked());  // the control keeps what the user did

    // Closing: the save fails, the box shows it, the window stays.
    w.close();
    ASSERT_EQ(catcher.boxes.size(), 2u);
    EXPECT_EQ(catcher.boxes[1].text, expected);
    EXPECT_TRUE(w.isVisible());
    EXPECT_NE(w.settingsObject(), nullptr);

    failing.fail = false;
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(iniBytes(), iniFile("9100", "Kancelář", "1", "0"));
}

// ---------------------------------------------------------------------------
// Listener

TEST_F(Desktop, PortRuleOnTheEditsText)
{
    struct Case {
        const char* text;
        std::uint16_t port;
    };
    const Case cases[] = {{"abc", 9100}, {"", 9100}, {"9100 ", 9100}, {"70000", 4464},
                          {"-1", 65535}, {" $2390", 9104}, {"0x238C", 9100}, {"12a", 9100}};
    MainWindow& w = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Start on a port the system chooses, then stop with the case's text:
        // the port is handed to the listener whichever way the button goes.
        w.portEdit->setText(QStringLiteral("0"));
        w.startButton->click();
        ASSERT_EQ(w.startButton->text(), QStringLiteral("stop"));
        EXPECT_NE(boundPort(), 0);
        w.portEdit->setText(QString::fromUtf8(c.text));
        w.startButton->click();
        EXPECT_EQ(w.startButton->text(), QStringLiteral("start"));
        EXPECT_FALSE(w.listener.active());
        EXPECT_EQ(w.listener.port, c.port);
    }
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST_F(Desktop, StartAndStopFlipTheCaptionAndAChangedPortNeedsARestart)
{
    job::Listener probe;
    probe.setActive(true);  // port 0: two free ports from the system
    const std::uint16_t first = probe.boundPorts().at(0);
    probe.setActive(false);

    MainWindow& w = open();
    w.portEdit->setText(QString::number(first));
    w.startButton->click();
    EXPECT_EQ(w.startButton->text(), QStringLiteral("stop"));
    EXPECT_TRUE(w.listener.active());
    EXPECT_EQ(boundPort(), first);

    w.portEdit->setText(QStringLiteral("0"));  // no effect while it runs
    sendJob(first, bytesOf("x"));
    ASSERT_TRUE(waitFor([&] { return logLines().size() == 1; }));
    EXPECT_EQ(boundPort(), first);

    w.startButton->click();
    EXPECT_EQ(w.startButton->text(), QStringLiteral("start"));
    EXPECT_FALSE(w.listener.active());
    w.startButton->click();
    EXPECT_NE(boundPort(), first);
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST_F(Desktop, PortInUseShowsTheSocketErrorAndStaysStopped)
{
    job::Listener other;
    other.setActive(true);
    const std::uint16_t busy = other.boundPorts().at(0);

    MainWindow& w = open();
    w.portEdit->setText(QString::number(busy));
    w.startButton->click();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].text, QStringLiteral("Socket Error # 10048\nAddress already in use."));
    EXPECT_EQ(catcher.boxes[0].title, QStringLiteral("lintradesk"));
    EXPECT_EQ(w.startButton->text(), QStringLiteral("start"));
    EXPECT_FALSE(w.listener.active());
}

TEST_F(Desktop, AutoStartOnABusyPortSkipsTheLogFile)
{
    job::Listener other;
    other.setActive(true);
    const std::uint16_t busy = other.boundPorts().at(0);
    folder.write("lintra.ini", iniFile(std::to_string(busy), "lintra-raw", "1", "0"));
    folder.write("lintra.log", "\xEF\xBB\xBF" "5.3.24 OK: [::1] 1 byt\xC5\xAF na x\r\n");

    MainWindow& w = open();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].text, QStringLiteral("Socket Error # 10048\nAddress already in use."));
    EXPECT_EQ(w.startButton->text(), QStringLiteral("start"));
    EXPECT_TRUE(w.logView->toPlainText().isEmpty());
    w.show();
    EXPECT_EQ(w.trayIcon->toolTip(), QStringLiteral("lintra-raw NEaktivní"));

    // Once the port is free, the next start of the program runs and loads it.
    other.setActive(false);
    form.reset();
    MainWindow& again = open();
    EXPECT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(again.startButton->text(), QStringLiteral("stop"));
    EXPECT_EQ(again.logView->toPlainText(), QStringLiteral("5.3.24 OK: [::1] 1 bytů na x"));
}

TEST_F(Desktop, LogLinesAreAppendedAsNewLastLinesAndScrolledTo)
{
    std::string log;
    for (int i = 0; i < 200; ++i)
        log += "loaded line " + std::to_string(i) + "\n";
    folder.write("lintra.log", log);
    MainWindow& w = open();
    w.show();
    w.pages->setCurrentWidget(w.logPage);
    EXPECT_EQ(logLines().size(), 200);
    EXPECT_EQ(logLines()[0], QStringLiteral("loaded line 0"));

    w.portEdit->setText(QStringLiteral("0"));
    w.startButton->click();
    sendJob(boundPort(), bytesOf("abc"));
    ASSERT_TRUE(waitFor([&] { return logLines().size() == 201; }));
    EXPECT_EQ(logLines().back(), QStringLiteral("5.3.24 14:07:09 OK: [127.0.0.1] 3 bytů na Kancelář"));
    QScrollBar* bar = w.logView->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // A printer that cannot be opened gives the failure line.
    spooler.failOpen = true;
    sendJob(boundPort(), bytesOf("abc"));
    ASSERT_TRUE(waitFor([&] { return logLines().size() == 202; }));
    EXPECT_EQ(logLines().back(), QStringLiteral("5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na Kancelář"));
}

TEST_F(Desktop, LogFileThatCannotBeReadLeavesTheViewEmpty)
{
    folder.write("lintra.log", "\xEF\xBB\xBF" "bad \xC3\x28");
    MainWindow& w = open();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].text, QString::fromUtf8(platform::kNoMappingText.data()) + u'.');
    EXPECT_TRUE(w.logView->toPlainText().isEmpty());
}

// Counts the calls that other threads hand to the window (a worker's printer
// request, a queued log step); each is counted before it runs.
class CallsInto final : public QObject {
public:
    explicit CallsInto(QObject* target) : target_(target) { target->installEventFilter(this); }
    ~CallsInto() override
    {
        if (target_)
            target_->removeEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }

private:
    QPointer<QObject> target_;
};

TEST_F(Desktop, ChangingThePrinterDuringAJobKeepsThatJobsPrinter)
{
    MainWindow& w = open();
    const CallsInto calls(&w);
    w.portEdit->setText(QStringLiteral("0"));
    w.startButton->click();
    auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, boundPort());
    client->sendAll(bytesOf("first half "));
    // The worker's printer request has been answered by the window.
    ASSERT_TRUE(waitFor([&] { return calls.count > 0; }));

    w.printerBox->setCurrentIndex(0);  // "lintra-raw"
    client->sendAll(bytesOf("second half"));
    client->close();
    ASSERT_TRUE(waitFor([&] { return logLines().size() == 1; }));
    EXPECT_EQ(logLines()[0], QStringLiteral("5.3.24 14:07:09 OK: [127.0.0.1] 22 bytů na Kancelář"));
    EXPECT_THAT(spooler.documentsFor("Kancelář"), ElementsAre("first half second half"));
    EXPECT_TRUE(spooler.documentsFor("lintra-raw").empty());
}

TEST_F(Desktop, StopAnswersAPrinterRequestThatIsStillWaiting)
{
    MainWindow& w = open();
    w.portEdit->setText(QStringLiteral("0"));
    w.startButton->click();
    auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, boundPort());
    client->sendAll(bytesOf("data"));
    // No events are processed here: the new worker waits for its printer on
    // the window's thread.
    for (int i = 0; i < 2000 && w.listener.connectionCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(w.listener.connectionCount(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::atomic<bool> stopped{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 3000 && !stopped; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!stopped) {
            std::fputs("the stop did not return: it waits for a worker that waits for it\n", stderr);
            std::abort();
        }
    });
    w.startButton->click();
    stopped = true;
    watchdog.join();
    EXPECT_EQ(w.startButton->text(), QStringLiteral("start"));
    EXPECT_EQ(w.listener.connectionCount(), 0u);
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

TEST_F(Desktop, LogStepQueuedForADestroyedWindowIsDropped)
{
    CountingClock counting;
    desktop::DesktopEnvironment env;
    env.spooler = &spooler;
    env.process = &folder;
    env.clock = &counting;
    env.scm = &scm;
    env.dnssd = &dnssd;
    form = std::make_unique<MainWindow>(std::move(env));
    const CallsInto calls(form.get());
    form->portEdit->setText(QStringLiteral("0"));
    form->startButton->click();
    auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, boundPort());
    client->sendAll(bytesOf("late"));
    ASSERT_TRUE(waitFor([&] { return calls.count > 0; }));  // the printer request is answered
    client->close();
    // Without processing events: the job is spooled and its step queued.
    for (int i = 0; i < 2000 && form->listener.connectionCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(form->listener.connectionCount(), 0u);
    ASSERT_THAT(spooler.documentsFor("Kancelář"), ElementsAre("late"));

    form.reset();
    QTest::qWait(100);
    EXPECT_EQ(counting.reads, 0);
}

// ---------------------------------------------------------------------------
// Tray

TEST_F(Desktop, TrayHintKeepsTheEarlierWordUntilTheNextShowOrMinimize)
{
    trayAvailable = true;
    MainWindow& w = open();
    w.show();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    EXPECT_EQ(w.trayIcon->toolTip(), QStringLiteral("Kancelář NEaktivní"));

    w.portEdit->setText(QStringLiteral("0"));
    w.startButton->click();
    ASSERT_TRUE(w.listener.active());
    EXPECT_EQ(w.trayIcon->toolTip(), QStringLiteral("Kancelář NEaktivní"));

    // Minimizing hides the window and shows the hint in the balloon.
    w.showMinimized();
    ASSERT_TRUE(waitFor([&] { return !w.isVisible(); }));
    EXPECT_EQ(w.trayIcon->toolTip(), QStringLiteral("Kancelář aktivní"));
    EXPECT_EQ(w.balloonText(), QStringLiteral("Kancelář aktivní"));
    EXPECT_TRUE(w.trayIcon->isVisible());
    EXPECT_TRUE(w.listener.active());  // the listener keeps running

    // The stop while hidden is not reflected until the window is shown again.
    w.startButton->click();
    EXPECT_EQ(w.trayIcon->toolTip(), QStringLiteral("Kancelář aktivní"));
    w.trayIconDoubleClicked();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    EXPECT_FALSE(w.isMinimized());
    EXPECT_EQ(w.trayIcon->toolTip(), QStringLiteral("Kancelář NEaktivní"));

    // "otevřít" restores as well; "ukončit" ends the program from the tray
    // (and saves).
    w.showMinimized();
    ASSERT_TRUE(waitFor([&] { return !w.isVisible(); }));
    w.openAction->trigger();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    w.showMinimized();
    ASSERT_TRUE(waitFor([&] { return !w.isVisible(); }));
    QSignalSpy closed(&w, &MainWindow::closed);
    w.quitAction->trigger();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(w.settingsObject(), nullptr);
    EXPECT_EQ(iniBytes(), iniFile("0", "Kancelář", "0", "0"));
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST_F(Desktop, LongHintsAreCutToWhatTheTrayKeeps)
{
    trayAvailable = true;
    MainWindow& w = open();
    w.printerBox->lineEdit()->setText(QString(300, u'ž'));
    w.updateTrayTexts();
    EXPECT_EQ(w.trayIcon->toolTip(), QString(127, u'ž'));
    EXPECT_EQ(w.balloonText(), QString(255, u'ž'));
    w.printerBox->lineEdit()->setText(QString(120, u'a'));
    w.updateTrayTexts();
    EXPECT_EQ(w.trayIcon->toolTip(), QString(120, u'a') + QStringLiteral(" NEakti"));
    EXPECT_EQ(w.balloonText(), QString(120, u'a') + QStringLiteral(" NEaktivní"));
}

TEST_F(Desktop, WithoutATrayMinimizingKeepsTheWindow)
{
    trayAvailable = false;
    MainWindow& w = open();
    w.show();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    w.showMinimized();
    QTest::qWait(100);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.trayIcon->toolTip(), QStringLiteral("Kancelář NEaktivní"));
}

// ---------------------------------------------------------------------------
// Announcement on the local network

TEST_F(Desktop, TheRunningListenerIsAnnouncedRenewedForANewPrinterAndWithdrawnAtStop)
{
    spooler.makesAndModels = {{"Kancelář", "HP LaserJet 4000"}};
    MainWindow& w = open();
    w.portEdit->setText(QStringLiteral("0"));
    w.startButton->click();
    ASSERT_TRUE(dnssd.waitForCalls(1));
    const std::string port = std::to_string(boundPort());
    EXPECT_EQ(dnssd.calls()[0], "announce(Kancelář on pc1,_pdl-datastream._tcp," + port +
                                    ",txtvers=1,qtotal=1,ty=HP LaserJet 4000,note=pc1,pdl=application/octet-stream)");

    w.printerBox->setCurrentIndex(w.printerBox->findText(QStringLiteral("lintra-raw")));
    ASSERT_TRUE(dnssd.waitForCalls(3));
    EXPECT_EQ(dnssd.calls()[1], "withdraw(Kancelář on pc1)");
    EXPECT_EQ(dnssd.calls()[2], "announce(lintra-raw on pc1,_pdl-datastream._tcp," + port +
                                    ",txtvers=1,qtotal=1,ty=lintra-raw,note=pc1,pdl=application/octet-stream)");

    w.startButton->click();
    // Withdrawn by the time the click has been handled.
    EXPECT_EQ(dnssd.live(), 0);
    EXPECT_EQ(dnssd.calls().size(), 4u);
    EXPECT_EQ(dnssd.calls()[3], "withdraw(lintra-raw on pc1)");
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST_F(Desktop, TheDnssdKeyAtZeroAnnouncesNothingAndEverySaveKeepsIt)
{
    folder.write("lintra.ini", kBom + "[setup]\r\nrawport=0\r\nprinter=Kancelář\r\ndnssd=0\r\n");
    MainWindow& w = open();
    w.startButton->click();
    sendJob(boundPort(), bytesOf("abc"));
    ASSERT_TRUE(waitFor([&] { return logLines().size() == 1; }));
    w.portEditExited();
    w.autoStartBox->setChecked(true);
    w.autoStartBoxClicked();
    w.close();
    EXPECT_TRUE(dnssd.calls().empty());
    EXPECT_THAT(iniBytes(), HasSubstr("\r\ndnssd=0\r\n"));
    EXPECT_THAT(iniBytes(), HasSubstr("\r\nautospustitchb=1\r\n"));
}

TEST_F(Desktop, AnAnnouncementThatFailsIsOneLineOnTheLogPageAndJobsStillPrint)
{
    dnssd.failure = "avahi: Not permitted";
    MainWindow& w = open();
    w.portEdit->setText(QStringLiteral("0"));
    w.startButton->click();
    ASSERT_TRUE(waitFor([&] { return logLines().size() == 1; }));
    EXPECT_EQ(logLines()[0], QStringLiteral("5.3.24 14:07:09 DNS-SD: avahi: Not permitted"));
    sendJob(boundPort(), bytesOf("abc"));
    ASSERT_TRUE(waitFor([&] { return logLines().size() == 2; }));
    EXPECT_EQ(logLines()[1], QStringLiteral("5.3.24 14:07:09 OK: [127.0.0.1] 3 bytů na Kancelář"));
    EXPECT_TRUE(catcher.boxes.empty());
}

// The allow list from the settings: a malformed entry keeps the listener
// stopped with the standard error box; a save keeps the key.
TEST_F(Desktop, AllowListIsReadAtStartAndKeptBySaves)
{
    folder.write("lintra.ini", "[setup]\r\nrawport=0\r\nprinter=lintra-raw\r\nallow=10.0.0.0/33\r\n");
    MainWindow& w = open();
    w.startButton->click();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].text,
              QStringLiteral("The \"allow\" entry \"10.0.0.0/33\" is not an IPv4 or IPv6 address or network."));
    EXPECT_EQ(w.startButton->text(), QStringLiteral("start"));
    EXPECT_FALSE(w.listener.active());

    w.autoStartBox->click();
    EXPECT_NE(iniBytes().find("allow=10.0.0.0/33\r\n"), std::string::npos) << iniBytes();
}

// A client the list leaves out gets the failure line and nothing is printed.
TEST_F(Desktop, ClientNotInTheAllowListIsRefused)
{
    folder.write("lintra.ini", "[setup]\r\nrawport=0\r\nprinter=lintra-raw\r\nallow=192.0.2.0/24\r\n");
    MainWindow& w = open();
    w.startButton->click();
    ASSERT_TRUE(w.listener.active());
    try {
        sendJob(boundPort(), bytesOf("refused"));
    } catch (const platform::SocketError&) {
        // the listener may reset the connection while the bytes go out
    }
    ASSERT_TRUE(waitFor([&] { return logLines().size() == 1; }));
    EXPECT_EQ(logLines().back(), QStringLiteral("5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na lintra-raw"));
    EXPECT_TRUE(spooler.calls().empty());
}

} // namespace
} // namespace lintra::testing
