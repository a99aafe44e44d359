// The Qt view of the main window on Qt's offscreen platform, over the window
// logic: the widgets at their places with their texts, what each widget's
// event starts (mouse releases, leaving the edit, the keyboard, completion),
// the message boxes, the log view's scrolling, the calls of the listener's
// threads through Qt's event queue, hiding in the tray.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "job/listener.h"
#include "platform/socket.h"
#include "tests/desktop/desktopsupport.h"
#include "tests/desktop/fakedesktop.h"
#include "tests/support/eventually.h"
#include "tests/support/testhost.h"
#include "tests/support/watchdog.h"

namespace lintra::testing {
namespace {

class QtDesk : public ::testing::Test, protected FakeDesktopParts {
protected:
    QtDesk() { offerTwoPrinters(); }
    ~QtDesk() override { desk.reset(); }

    QtDesktop& open(bool tray = false)
    {
        desk = std::make_unique<QtDesktop>(environment(), tray);
        return *desk;
    }
    std::string iniBytes() const { return folder.read("lintra.ini"); }
    std::uint16_t boundPort() const { return desk->window.listener().boundPorts().at(0); }
    QStringList logLines() const
    {
        const QString text = QtControls(desk->view).logView->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

    ModalCatcher catcher;
    std::unique_ptr<QtDesktop> desk;
};

TEST_F(QtDesk, WindowCarriesItsControlsWithTheirTexts)
{
    desktop::QtView& w = open().view;
    const QtControls c(w);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("lintradesk, ") + desktop::kWebAddress);
    EXPECT_EQ(w.size(), QSize(464, 261));
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    // The desktop's own font, no font of another system.
    EXPECT_EQ(w.font(), QApplication::font());

    ASSERT_EQ(c.pages->count(), 4);
    EXPECT_EQ(c.pages->tabText(0), QStringLiteral("nastavení"));
    EXPECT_EQ(c.pages->tabText(1), QStringLiteral("log"));
    EXPECT_EQ(c.pages->tabText(2), QStringLiteral("služba"));
    EXPECT_EQ(c.pages->tabText(3), QStringLiteral("tiskárny"));
    EXPECT_EQ(c.pages->widget(0), c.settingsPage);
    EXPECT_EQ(c.pages->widget(1), c.logPage);
    EXPECT_EQ(c.pages->widget(2), c.servicePage);
    EXPECT_EQ(c.pages->currentWidget(), c.settingsPage);
    // The tray icon exists from creation, its hint is the program's title,
    // and its menu offers the two items.
    EXPECT_EQ(c.trayIcon->toolTip(), QStringLiteral("lintradesk"));
    ASSERT_EQ(c.trayIcon->contextMenu(), c.trayMenu);
    EXPECT_EQ(c.openAction->text(), QStringLiteral("otevřít"));
    EXPECT_EQ(c.quitAction->text(), QStringLiteral("ukončit"));

    // Each control at its design place once its page is shown (the pages'
    // layouts place them), with its caption from the start.
    struct Placed {
        QWidget* page;
        QWidget* widget;
        QString text;
        QRect geometry;  // y 0: the row is the layout's; size 0: the widget's own
    };
    const Placed placed[] = {
        {c.settingsPage, c.printerLabel, QStringLiteral("seznam tiskáren"), {3, 0, 0, 0}},
        {c.settingsPage, c.printerBox, QString(), {3, 32, 249, 23}},
        {c.settingsPage, c.portLabel, QStringLiteral("port"), {272, 0, 0, 0}},
        {c.settingsPage, c.portEdit, QString(), {272, 32, 121, 23}},
        {c.settingsPage, c.autoStartBox, QStringLiteral("automaticky spustit server"), {272, 0, 0, 0}},
        {c.settingsPage, c.startWithSystemBox, QStringLiteral("po spuštění windows"), {272, 120, 0, 0}},
        {c.settingsPage, c.startButton, QStringLiteral("start"), {3, 84, 75, 25}},
        {c.servicePage, c.serviceStateLabel, QStringLiteral("... zjišťuje se stav služby"), {136, 0, 0, 0}},
        {c.servicePage, c.refreshButton, QStringLiteral("aktualizovat"), {16, 20, 89, 25}},
        {c.servicePage, c.serviceButton, QStringLiteral("start"), {16, 51, 89, 25}},
        {c.servicePage, c.installButton, QStringLiteral("instalovat"), {16, 96, 89, 25}},
        {c.servicePage, c.statusLink, QStringLiteral("stav"), {136, 0, 0, 0}},
    };
    for (const Placed& p : placed) {
        SCOPED_TRACE(p.widget->objectName().toStdString());
        if (auto* label = qobject_cast<QLabel*>(p.widget)) {
            EXPECT_EQ(label->text(), p.text);
        }
        if (auto* button = qobject_cast<QAbstractButton*>(p.widget)) {
            EXPECT_EQ(button->text(), p.text);
        }
    }
    w.show();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    for (const Placed& p : placed) {
        SCOPED_TRACE(p.widget->objectName().toStdString());
        c.pages->setCurrentWidget(p.page);
        QApplication::processEvents();
        EXPECT_EQ(p.widget->x(), p.geometry.x());
        if (p.geometry.y() != 0) {
            EXPECT_EQ(p.widget->y(), p.geometry.y());
        }
        if (p.geometry.width() != 0) {
            EXPECT_EQ(p.widget->size(), p.geometry.size());
        }
        // Every control whole inside its page.
        EXPECT_TRUE(p.page->rect().contains(p.widget->geometry())) << p.widget->geometry().right();
    }
    c.pages->setCurrentWidget(c.settingsPage);
    QApplication::processEvents();
    // The captions sit on one line right above their edits, the first box
    // level with the start button, the state beside the refresh button.
    EXPECT_EQ(c.printerLabel->geometry().bottom(), c.portLabel->geometry().bottom());
    EXPECT_EQ(c.printerLabel->geometry().bottom() + 1, c.printerBox->y());
    EXPECT_LE(std::abs(c.autoStartBox->geometry().center().y() - c.startButton->geometry().center().y()), 1);
    c.pages->setCurrentWidget(c.servicePage);
    QApplication::processEvents();
    EXPECT_LE(
        std::abs(c.serviceStateLabel->geometry().center().y() - c.refreshButton->geometry().center().y()), 1);
    // A failed start's reason longer than the page wraps inside it.
    const QString stateBefore = c.serviceStateLabel->text();
    w.setServiceStateText(
        "vypnuto – spuštění selhalo: Service failed on start: Socket Error # 10048\r\n"
        "Address already in use. Only one usage of each socket address is normally permitted.");
    QApplication::processEvents();
    EXPECT_LE(c.serviceStateLabel->geometry().right(), c.servicePage->width() - 1);
    EXPECT_GT(c.serviceStateLabel->height(), 2 * c.serviceStateLabel->fontMetrics().height());
    c.serviceStateLabel->setText(stateBefore);
    c.pages->setCurrentWidget(c.settingsPage);

    EXPECT_TRUE(c.printerBox->isEditable());
    EXPECT_EQ(c.printerBox->currentText(), QStringLiteral("Kancelář"));
    EXPECT_EQ(c.portEdit->text(), QStringLiteral("9100"));
    EXPECT_EQ(c.startAction->text(), QStringLiteral("start"));
    EXPECT_EQ(c.statusLine->height(), 19);

    // The log view: editable plain text with word wrap and a vertical
    // scroll bar.
    EXPECT_FALSE(c.logView->isReadOnly());
    EXPECT_EQ(c.logView->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(c.logView->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(c.logView->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // pages fills the client area above the status bar, logView its page;
    // showing the window refreshes the service page.
    EXPECT_EQ(c.serviceStateLabel->text(), QStringLiteral("nenainstalováno"));
    c.pages->setCurrentWidget(c.logPage);
    QApplication::processEvents();
    EXPECT_EQ(c.pages->geometry(), QRect(0, 0, w.width(), w.height() - 19));
    EXPECT_EQ(c.logView->geometry(), c.logPage->rect());
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST_F(QtDesk, WidgetEventsStartTheirHandlers)
{
    desktop::QtView& w = open().view;
    const QtControls c(w);
    w.show();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));

    // A left click ticks the box and saves.
    QTest::mouseClick(c.autoStartBox, Qt::LeftButton);
    EXPECT_TRUE(c.autoStartBox->isChecked());
    EXPECT_EQ(iniBytes(), iniFile("9100", "Kancelář", "1", "0"));

    // A right-button release leaves the box as it is and still saves.
    c.portEdit->setText(QStringLiteral("abc"));
    QTest::mouseClick(c.startWithSystemBox, Qt::RightButton);
    EXPECT_FALSE(c.startWithSystemBox->isChecked());
    EXPECT_EQ(iniBytes(), iniFile("abc", "Kancelář", "1", "0"));
    EXPECT_THAT(autostart.calls, ::testing::ElementsAre("open(create)", "delete(lintradesk)", "close"));

    // Toggling from the keyboard runs the same handlers as the mouse: the
    // registry step and the save.
    autostart.calls.clear();
    const int checks = runner.adminChecks;
    c.startWithSystemBox->setFocus();
    QTest::keyClick(c.startWithSystemBox, Qt::Key_Space);
    EXPECT_TRUE(c.startWithSystemBox->isChecked());
    EXPECT_EQ(iniBytes(), iniFile("abc", "Kancelář", "1", "1"));
    EXPECT_THAT(autostart.calls, ::testing::ElementsAre("open", "write(lintradesk)", "close"));
    EXPECT_EQ(runner.adminChecks, checks + 1);
    c.autoStartBox->setFocus();
    QTest::keyClick(c.autoStartBox, Qt::Key_Space);
    EXPECT_FALSE(c.autoStartBox->isChecked());
    EXPECT_EQ(iniBytes(), iniFile("abc", "Kancelář", "0", "1"));
    // Other keys neither toggle nor save.
    QTest::keyClick(c.autoStartBox, Qt::Key_A);
    EXPECT_EQ(iniBytes(), iniFile("abc", "Kancelář", "0", "1"));

    // Leaving the port edit saves.
    c.portEdit->setText(QStringLiteral("9100 "));
    w.activateWindow();
    c.portEdit->setFocus();
    ASSERT_TRUE(waitFor([&] { return c.portEdit->hasFocus(); }));
    c.startButton->setFocus();
    ASSERT_TRUE(waitFor([&] { return c.startButton->hasFocus(); }));
    EXPECT_EQ(iniBytes(), iniFile("9100 ", "Kancelář", "0", "1"));

    // Choosing an entry saves once with the entry's text (over the file as
    // read now, which drops the port's trailing blank).
    c.printerBox->setCurrentIndex(0);
    EXPECT_EQ(iniBytes(), iniFile("9100", "lintra-raw", "0", "1"));

    // The start button starts the listener and flips its caption.
    c.portEdit->setText(QStringLiteral("0"));
    c.startButton->click();
    EXPECT_EQ(c.startButton->text(), QStringLiteral("stop"));
    EXPECT_TRUE(desk->window.listener().active());
    c.startButton->click();
    EXPECT_EQ(c.startButton->text(), QStringLiteral("start"));
    EXPECT_TRUE(catcher.boxes.empty());
}

// The link "stav" beside the start button: disabled until the service is
// found running, then a click on it opens the status page in the browser.
TEST_F(QtDesk, TheStatusLinkOpensTheRunningServicesPage)
{
    FakeService& service =
        scm.add("lintrahost1", "lintrahost1", platform::scm::kStopped, platform::scm::kAcceptStop);
    desktop::QtView& w = open().view;
    const QtControls c(w);
    EXPECT_FALSE(c.statusLink->isEnabled());
    w.show();
    c.pages->setCurrentWidget(c.servicePage);
    ASSERT_TRUE(waitFor([&] { return c.serviceStateLabel->text() == QStringLiteral("vypnuto"); }));
    EXPECT_FALSE(c.statusLink->isEnabled());
    QTest::mouseClick(c.statusLink, Qt::LeftButton, {}, QPoint(4, c.statusLink->height() / 2));
    EXPECT_TRUE(browser.opened.empty());

    service.status = serviceStatus(platform::scm::kRunning);
    c.refreshButton->click();
    ASSERT_TRUE(c.statusLink->isEnabled());
    EXPECT_EQ(c.statusLink->text(), QStringLiteral("<a href=\"status\">stav</a>"));
    QTest::mouseClick(c.statusLink, Qt::LeftButton, {}, QPoint(4, c.statusLink->height() / 2));
    EXPECT_THAT(browser.opened, ::testing::ElementsAre("http://127.0.0.1:9180/"));
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST_F(QtDesk, TypingInThePrinterBoxCompletesToAnEntryAndSavesPerKeystroke)
{
    desktop::QtView& w = open().view;
    const QtControls c(w);
    w.show();
    QApplication::setActiveWindow(&w);
    c.printerBox->setFocus();
    ASSERT_TRUE(waitFor([&] { return c.printerBox->lineEdit()->hasFocus(); }));
    c.printerBox->lineEdit()->clear();
    typeText(c.printerBox->lineEdit(), QStringLiteral("lin"));
    EXPECT_EQ(c.printerBox->currentText(), QStringLiteral("lintra-raw"));
    EXPECT_EQ(iniBytes(), iniFile("9100", "lintra-raw", "0", "0"));
    c.printerBox->lineEdit()->clear();
    typeText(c.printerBox->lineEdit(), QStringLiteral("Tiskárna ž"));
    EXPECT_EQ(iniBytes(), iniFile("9100", "Tiskárna ž", "0", "0"));
    // A text that matches an entry ignoring case stays as typed when the
    // editing ends, by Enter or by the focus leaving.
    c.printerBox->lineEdit()->clear();
    typeText(c.printerBox->lineEdit(), QStringLiteral("LINTRA-RAW"));
    QTest::keyClick(c.printerBox->lineEdit(), Qt::Key_Return);
    c.portEdit->setFocus();
    ASSERT_TRUE(waitFor([&] { return c.portEdit->hasFocus(); }));
    EXPECT_EQ(c.printerBox->currentText(), QStringLiteral("LINTRA-RAW"));
    EXPECT_EQ(iniBytes(), iniFile("9100", "LINTRA-RAW", "0", "0"));
}

// "tiskárny": the further printers listed, a port added with a printer
// completed in its box, a row chosen and removed; each change saves the file,
// and a row that cannot be served is the standard error box.
TEST_F(QtDesk, PrintersPageAddsAndRemovesPortsAndSaves)
{
    folder.write("lintra.ini",
                 kBom +
                     "[setup]\r\nrawport=9100\r\nprinter=Kancelář\r\n[port 9101]\r\nprinter=lintra-raw\r\n");
    desktop::QtView& w = open().view;
    const QtControls c(w);
    auto* page = w.findChild<QWidget*>(QStringLiteral("printersPage"));
    auto* list = w.findChild<QListWidget*>(QStringLiteral("portList"));
    auto* portField = w.findChild<QLineEdit*>(QStringLiteral("portPagePortEdit"));
    auto* printerBox = w.findChild<QComboBox*>(QStringLiteral("portPagePrinterBox"));
    auto* add = w.findChild<QPushButton*>(QStringLiteral("addPortButton"));
    auto* change = w.findChild<QPushButton*>(QStringLiteral("changePortButton"));
    auto* remove = w.findChild<QPushButton*>(QStringLiteral("removePortButton"));
    ASSERT_TRUE(page && list && portField && printerBox && add && change && remove);
    EXPECT_EQ(c.pages->widget(3), page);
    EXPECT_EQ(add->text(), QStringLiteral("přidat"));
    EXPECT_EQ(change->text(), QStringLiteral("změnit"));
    EXPECT_EQ(remove->text(), QStringLiteral("odebrat"));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("9101 – lintra-raw"));
    EXPECT_FALSE(change->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    ASSERT_EQ(printerBox->count(), 2);
    EXPECT_EQ(printerBox->itemText(1), QStringLiteral("Kancelář"));

    w.show();
    QApplication::setActiveWindow(&w);
    c.pages->setCurrentWidget(page);
    portField->setFocus();
    ASSERT_TRUE(waitFor([&] { return portField->hasFocus(); }));
    typeText(portField, QStringLiteral("9102"));
    printerBox->setFocus();
    ASSERT_TRUE(waitFor([&] { return printerBox->lineEdit()->hasFocus(); }));
    typeText(printerBox->lineEdit(), QStringLiteral("Kan"));
    EXPECT_EQ(printerBox->currentText(), QStringLiteral("Kancelář"));
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("9102 – Kancelář"));
    EXPECT_EQ(iniBytes(),
              kBom +
                  "[setup]\r\nrawport=9100\r\nprinter=Kancelář\r\n\r\n"
                  "[port 9101]\r\nprinter=lintra-raw\r\n\r\n[port 9102]\r\nprinter=Kancelář\r\n\r\n");

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(portField->text(), QStringLiteral("9101"));
    EXPECT_EQ(printerBox->currentText(), QStringLiteral("lintra-raw"));
    ASSERT_TRUE(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(iniBytes(),
              kBom +
                  "[setup]\r\nrawport=9100\r\nprinter=Kancelář\r\n\r\n"
                  "[port 9102]\r\nprinter=Kancelář\r\n\r\n");

    portField->setText(QStringLiteral("9100"));
    printerBox->setEditText(QStringLiteral("lintra-raw"));
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].text,
              QStringLiteral("lintra.ini [port 9100]: port 9100 is given twice (also in [setup])"));
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(list->count(), 1);
}

TEST_F(QtDesk, ErrorBoxesShowTheirLinesAndTheProgramsTitle)
{
    job::Listener other;
    other.setActive(true);
    QtDesktop& d = open();
    QtControls(d.view).portEdit->setText(QString::number(other.boundPorts().at(0)));
    QtControls(d.view).startButton->click();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].text, QStringLiteral("Socket Error # 10048\nAddress already in use."));
    EXPECT_EQ(catcher.boxes[0].title, QStringLiteral("lintradesk"));
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(catcher.boxes[0].hasOkOnly);
}

TEST_F(QtDesk, LogLinesAreAppendedAndScrolledTo)
{
    std::string log;
    for (int i = 0; i < 200; ++i)
        log += "loaded line " + std::to_string(i) + "\n";
    folder.write("lintra.log", log);
    desktop::QtView& w = open().view;
    const QtControls c(w);
    w.show();
    c.pages->setCurrentWidget(c.logPage);
    EXPECT_EQ(logLines().size(), 200);

    c.portEdit->setText(QStringLiteral("0"));
    c.startButton->click();
    sendJob(boundPort(), bytesOf("abc"));
    ASSERT_TRUE(waitFor([&] { return logLines().size() == 201; }));
    EXPECT_EQ(logLines().back(), QStringLiteral("5.3.24 14:07:09 OK: [127.0.0.1] 3 bytů na Kancelář"));
    QScrollBar* bar = c.logView->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(QtDesk, JobsAreServedWhileAMessageBoxIsOpen)
{
    desktop::QtView& w = open().view;
    const QtControls c(w);
    c.portEdit->setText(QStringLiteral("0"));
    c.startButton->click();
    const std::uint16_t port = boundPort();
    // The box stays open until the job's line is in the log view.
    catcher.holdOpenUntil = [&] { return logLines().size() == 1; };
    std::thread client([port] { sendJob(port, bytesOf("late")); });
    w.messageBox(desktop::BoxIcon::Information, "lintradesk", "a modal box");
    client.join();
    // Nothing processed since: the box's own loop ran the printer request
    // and the log step.
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_EQ(logLines().back(), QStringLiteral("5.3.24 14:07:09 OK: [127.0.0.1] 4 bytů na Kancelář"));
    EXPECT_THAT(spooler.documentsFor("Kancelář"), ::testing::ElementsAre("late"));
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].text, QStringLiteral("a modal box"));
}

TEST_F(QtDesk, StopAnswersAPrinterRequestThatIsStillWaiting)
{
    QtDesktop& d = open();
    QtControls(d.view).portEdit->setText(QStringLiteral("0"));
    QtControls(d.view).startButton->click();
    auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, boundPort());
    client->sendAll(bytesOf("data"));
    // No events are processed here: the new worker waits for its printer on
    // the window's thread.
    ASSERT_TRUE(eventually([&] { return d.window.listener().connectionCount() != 0; }));
    ASSERT_EQ(d.window.listener().connectionCount(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    {
        const Watchdog watchdog(std::chrono::seconds(30),
                                "the stop did not return: it waits for a worker that waits for it\n");
        QtControls(d.view).startButton->click();
    }
    EXPECT_EQ(QtControls(d.view).startButton->text(), QStringLiteral("start"));
    EXPECT_EQ(d.window.listener().connectionCount(), 0u);
}

TEST_F(QtDesk, MinimizingHidesInTheTrayAndTheTrayBringsItBack)
{
    desktop::QtView& w = open(true).view;
    const QtControls c(w);
    w.show();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    EXPECT_EQ(c.trayIcon->toolTip(), QStringLiteral("Kancelář NEaktivní"));

    w.showMinimized();
    ASSERT_TRUE(waitFor([&] { return !w.isVisible(); }));
    EXPECT_TRUE(c.trayIcon->isVisible());
    emit c.trayIcon->activated(QSystemTrayIcon::DoubleClick);
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    EXPECT_FALSE(w.isMinimized());

    // A tray that reports single clicks only (StatusNotifierItem): two
    // clicks of one button count as a double-click, two of different ones
    // do not.
    for (const auto click :
         {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context}) {
        w.showMinimized();
        ASSERT_TRUE(waitFor([&] { return !w.isVisible(); }));
        emit c.trayIcon->activated(click == QSystemTrayIcon::Trigger ? QSystemTrayIcon::MiddleClick
                                                                     : QSystemTrayIcon::Trigger);
        emit c.trayIcon->activated(click);
        QTest::qWait(50);
        EXPECT_FALSE(w.isVisible()) << click;
        emit c.trayIcon->activated(click);
        ASSERT_TRUE(waitFor([&] { return w.isVisible(); })) << click;
    }

    // "otevřít" restores; "ukončit" ends the program (and saves what
    // changed).
    w.showMinimized();
    ASSERT_TRUE(waitFor([&] { return !w.isVisible(); }));
    c.openAction->trigger();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    c.portEdit->setText(QStringLiteral("9101"));
    QSignalSpy closed(&w, &desktop::QtView::closed);
    c.quitAction->trigger();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(iniBytes(), iniFile("9101", "Kancelář", "0", "0"));
    EXPECT_TRUE(catcher.boxes.empty());
}

// The same frame as the Win32 window: no maximize button, and a request to
// maximize (a window manager's title double-click) is taken back.
TEST_F(QtDesk, WindowCannotBeMaximized)
{
    desktop::QtView& w = open().view;
    const QtControls c(w);
    w.show();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    w.showMaximized();
    QTest::qWait(50);
    ASSERT_TRUE(waitFor([&] { return !(w.windowState() & Qt::WindowMaximized); }));
    EXPECT_EQ(w.size(), QSize(464, 261));
    w.showFullScreen();
    ASSERT_TRUE(waitFor([&] { return !(w.windowState() & Qt::WindowFullScreen); }));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(catcher.boxes.empty());
}

// A saved printer that is no longer installed is the box's typed text, and a
// settings file that can no longer be read is one notice below the controls.
TEST_F(QtDesk, GonePrinterIsTypedTextAndAFailedSaveIsANoticeOnThePage)
{
    folder.write("lintra.ini", iniFile("9100", "Ghost", "0", "0"));
    desktop::QtView& w = open().view;
    const QtControls c(w);
    EXPECT_EQ(c.printerBox->currentText(), QStringLiteral("Ghost"));
    EXPECT_EQ(c.printerBox->currentIndex(), -1);
    EXPECT_TRUE(c.settingsNotice->isHidden());

    std::filesystem::remove(folder.file("lintra.ini"));
    std::filesystem::create_directory(folder.file("lintra.ini"));  // neither read nor replaced
    w.show();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    QTest::mouseClick(c.autoStartBox, Qt::LeftButton);
    QTest::mouseClick(c.autoStartBox, Qt::LeftButton);
    EXPECT_TRUE(catcher.boxes.empty());
    EXPECT_FALSE(c.settingsNotice->isHidden());
    EXPECT_TRUE(c.settingsNotice->wordWrap());
    EXPECT_TRUE(c.settingsNotice->text().startsWith(QStringLiteral("Změny nastavení se neuloží: soubor „")))
        << u8(c.settingsNotice->text());
    EXPECT_GE(c.settingsNotice->y(), c.startWithSystemBox->geometry().bottom());
    EXPECT_LE(c.settingsNotice->geometry().right(), c.settingsPage->width());
}

TEST_F(QtDesk, WithoutATrayMinimizingKeepsTheWindow)
{
    desktop::QtView& w = open(false).view;
    const QtControls c(w);
    w.show();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    w.showMinimized();
    QTest::qWait(100);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(c.trayIcon->toolTip(), QStringLiteral("Kancelář NEaktivní"));
}

}  // namespace
}  // namespace lintra::testing
