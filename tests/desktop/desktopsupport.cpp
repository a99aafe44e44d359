/*
 * Gives the Qt tests one application object, access to the view's widgets, and a way to keep
 * events moving with nobody at the screen. The application is registered while the program loads
 * and exists before the first test body runs. Tests look widgets up through QtControls, send them
 * input and then wait with waitFor. Event processing, there or in a message box's own loop, also
 * fires the timer with which ModalCatcher closes boxes.
 */
#include "tests/desktop/desktopsupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/eventually.h"

namespace lintra::testing {

namespace {

// The test program's QApplication, made before the first test runs.
class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QApplication keeps references to argc and argv, so they must outlive it; plain locals of
        // SetUp would dangle.
        static int argc = 1;
        static char name[] = "desktop_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        // Tests close their windows, and the last one closing must not ask the application to
        // quit.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

// googletest owns and deletes the environment. Registering it in an initializer puts it in place
// before main runs the tests.
[[maybe_unused]] ::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

template <typename T>
T* named(const QObject& view, const char* name)
{
    // A missing widget is a non-fatal failure, since this runs in a constructor's initializers;
    // the caller then holds a null pointer.
    T* found = view.findChild<T*>(QLatin1String(name));
    if (!found)
        ADD_FAILURE() << "the view has no " << name;
    return found;
}

}  // namespace

QtControls::QtControls(const QObject& view)
    : pages(named<QTabWidget>(view, "pages")), settingsPage(named<QWidget>(view, "settingsPage")),
      logPage(named<QWidget>(view, "logPage")), servicePage(named<QWidget>(view, "servicePage")),
      printerLabel(named<QLabel>(view, "printerLabel")), printerBox(named<QComboBox>(view, "printerBox")),
      portLabel(named<QLabel>(view, "portLabel")), portEdit(named<QLineEdit>(view, "portEdit")),
      autoStartBox(named<QCheckBox>(view, "autoStartBox")),
      startWithSystemBox(named<QCheckBox>(view, "startWithSystemBox")),
      startButton(named<QPushButton>(view, "startButton")), startAction(named<QAction>(view, "startAction")),
      settingsNotice(named<QLabel>(view, "settingsNotice")), logView(named<QPlainTextEdit>(view, "logView")),
      serviceStateLabel(named<QLabel>(view, "serviceStateLabel")),
      refreshButton(named<QPushButton>(view, "refreshButton")),
      serviceButton(named<QPushButton>(view, "serviceButton")),
      installButton(named<QPushButton>(view, "installButton")), statusLink(named<QLabel>(view, "statusLink")),
      statusLine(named<QStatusBar>(view, "statusLine")), trayIcon(named<QSystemTrayIcon>(view, "trayIcon")),
      trayMenu(named<QMenu>(view, "trayMenu")), openAction(named<QAction>(view, "openAction")),
      quitAction(named<QAction>(view, "quitAction"))
{}

ModalCatcher::ModalCatcher()
{
    // A modal box blocks its caller in a nested event loop, where this timer still fires.
    connect(&timer_, &QTimer::timeout, this, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || (holdOpenUntil && !holdOpenUntil()))
            return;
        // Everything is noted before the click, which ends the box's loop and may let its owner
        // destroy it.
        const auto buttons = box->buttons();
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        boxes.push_back({box->windowTitle(), box->text(), box->icon(), buttons.size() == 1 && ok != nullptr});
        if (ok)
            ok->click();
        else
            box->reject();
    });
    timer_.start(10);
}

void typeText(QWidget* widget, const QString& text)
{
    // Goes by UTF-16 units: a character outside the basic plane, such as U+1F5A8, arrives as two
    // key presses.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &release);
    }
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return eventuallyWith(
        condition, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }, timeout);
}

std::string u8(const QString& s) { return s.toStdString(); }

}  // namespace lintra::testing
