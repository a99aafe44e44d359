// What the Qt view's tests share: the QApplication of the test program, the
// window over its Qt view, its widgets by name, a catcher for the modal message boxes, and typing
// text the way a keyboard does.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/logic/mainwindow.h"
#include "desktop/qt/qtview.h"
#include "tests/desktop/programfolder.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;
class QWidget;

namespace lintra::testing {

// The window logic over its Qt view, the view made first so that the logic
// (and its listener) goes first.
struct QtDesktop {
    explicit QtDesktop(desktop::DesktopEnvironment environment = {}, bool tray = false)
        : view([tray] { return tray; }), window(view, std::move(environment))
    {}
    desktop::QtView view;
    desktop::MainWindow window;
};

// The Qt view's widgets, found by their object names as a user's tool would;
// a missing one fails the test.
struct QtControls {
    explicit QtControls(const QObject& view);
    QTabWidget* pages;
    QWidget* settingsPage;
    QWidget* logPage;
    QWidget* servicePage;
    QLabel* printerLabel;
    QComboBox* printerBox;
    QLabel* portLabel;
    QLineEdit* portEdit;
    QCheckBox* autoStartBox;
    QCheckBox* startWithSystemBox;
    QPushButton* startButton;
    QAction* startAction;
    QLabel* settingsNotice;
    QPlainTextEdit* logView;
    QLabel* serviceStateLabel;
    QPushButton* refreshButton;
    QPushButton* serviceButton;
    QPushButton* installButton;
    QLabel* statusLink;
    QStatusBar* statusLine;
    QSystemTrayIcon* trayIcon;
    QMenu* trayMenu;
    QAction* openAction;
    QAction* quitAction;
};

// Every modal message box that opens while the catcher lives is written down
// and closed with its OK button.
class ModalCatcher final : public QObject {
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        bool hasOkOnly;
    };
    ModalCatcher();
    std::vector<Box> boxes;
    // While set, a box stays open until it returns true.
    std::function<bool()> holdOpenUntil;

private:
    QTimer timer_;
};

// Types the text into the widget one character at a time as key presses and
// releases (any Unicode character, unlike QTest::keyClicks).
void typeText(QWidget* widget, const QString& text);

// Processes events until the condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

std::string u8(const QString& s);

}  // namespace lintra::testing
