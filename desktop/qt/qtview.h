// The Qt view of the main window (Linux): the widgets of the four pages, the
// status bar and the tray icon, forwarding their events to the window logic.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

#include "desktop/logic/mainwindowview.h"

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace lintra::desktop {

// A check box that reports the release of any mouse button over it, and the
// release of the space bar that toggles it from the keyboard, after the box
// has handled the release itself: mouse and keyboard start the same handler.
class MouseUpCheckBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;
signals:
    void mouseUp();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

// A one-line edit that reports when the focus moves on to another control of
// the window (not when the window itself loses the focus).
class ExitEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
signals:
    void exited();

protected:
    void focusOutEvent(QFocusEvent* event) override;
};

// Watches the window for the moment it becomes minimized, and takes a
// maximization back at once: like the Win32 window, this one has no maximized
// state (its controls keep their design places).
class MinimizeWatcher : public QObject {
    Q_OBJECT
public:
    explicit MinimizeWatcher(QWidget* window);
signals:
    void minimized();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Reads the mouse on the icon Qt docks in an X11 (XEmbed) tray. Left to
// itself, that icon reports a double-click for the left button only and
// opens its context menu at the first right press, so a second right click
// lands in the menu. Here a double-click with any button is reported, and the
// menu opens only once the double-click time has passed without a second
// right press.
class EmbeddedTrayMouse : public QObject {
    Q_OBJECT
public:
    EmbeddedTrayMouse(QMenu* menu, QObject* parent);
    // Whether the icon is an embedded one (it has had a mouse event).
    bool seen() const { return seen_; }
signals:
    void doubleClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu* menu_;
    QTimer menuTimer_;
    QPoint menuAt_;
    bool seen_ = false;
};

// The window's widgets are its own: tests and tools reach them by object name
// (findChild), as Qt's own tools do.
class QtView : public QWidget, public MainWindowView {
    Q_OBJECT
public:
    // trayAvailable: whether the desktop offers a tray to hide in; empty: ask Qt.
    explicit QtView(std::function<bool()> trayAvailable = {});
    ~QtView() override;
    QtView(const QtView&) = delete;
    QtView& operator=(const QtView&) = delete;

    // MainWindowView
    void setPrinterEntries(const std::vector<std::string>& names) override;
    void selectPrinter(int index) override;
    void setPrinterText(const std::string& text) override;
    std::string printerText() override;
    std::string portText() override;
    void setPortText(const std::string& text) override;
    bool autoStartChecked() override;
    void setAutoStartChecked(bool checked) override;
    bool startWithSystemChecked() override;
    void setStartWithSystemChecked(bool checked) override;
    void showSettingsPage() override;
    void setSettingsNotice(const std::string& text) override;
    void setPortRows(const std::vector<std::string>& rows) override;
    int selectedPortRow() override;
    void setPortPrinterEntries(const std::vector<std::string>& names) override;
    std::string portPagePortText() override;
    void setPortPagePortText(const std::string& text) override;
    std::string portPagePrinterText() override;
    void setPortPagePrinterText(const std::string& text) override;
    std::string caption(Button button) override;
    void setCaption(Button button, const std::string& caption) override;
    using QWidget::setEnabled;
    void setEnabled(Button button, bool enabled) override;
    void setServiceStateText(const std::string& text) override;
    void setStatusLinkEnabled(bool enabled) override;
    void setLogLines(const std::vector<std::string>& lines) override;
    void appendLogLine(const std::string& line) override;
    void messageBox(BoxIcon icon, const std::string& caption, const std::string& text) override;
    bool hasTray() override;
    void setTrayHint(const std::string& hint) override;
    void showBalloon(const std::string& text) override;
    void hideToTray() override;
    void restoreWindow() override;
    void closeWindow() override;
    void callOnMainThread(const std::function<void()>& call) override;
    void queueOnMainThread(std::function<void()> call) override;
    void processEvents(bool userInput) override;

signals:
    // The window has closed; the program ends.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // The window's parts, each made by one builder; the widgets they make are
    // children of the window and are kept below for the view's calls.
    void createActions();
    QWidget* createSettingsPage();
    QWidget* createLogPage();
    QWidget* createServicePage();
    QWidget* createPrintersPage();
    void createTrayIcon();
    void connectHandlers();
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    void centreOnDesktop();
    QPushButton* button(Button which) const;
    // Forwards an event to the bound window logic, if any.
    template <typename F>
    void toWindow(F&& event);

    std::function<bool()> trayAvailable_;
    // The last single click a tray without double-clicks reported, by reason.
    QSystemTrayIcon::ActivationReason lastClick_ = QSystemTrayIcon::Unknown;
    std::chrono::steady_clock::time_point lastClickAt_{};
    bool placedByFrame_ = false;

    QTabWidget* pages_ = nullptr;
    QWidget* settingsPage_ = nullptr;
    // "nastavení"
    QComboBox* printerBox_ = nullptr;
    ExitEdit* portEdit_ = nullptr;
    MouseUpCheckBox* autoStartBox_ = nullptr;
    MouseUpCheckBox* startWithSystemBox_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QAction* startAction_ = nullptr;
    QLabel* settingsNotice_ = nullptr;
    // "log"
    QPlainTextEdit* logView_ = nullptr;
    // "služba"
    QLabel* serviceStateLabel_ = nullptr;
    QLabel* statusLink_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QPushButton* serviceButton_ = nullptr;
    QPushButton* installButton_ = nullptr;
    // "tiskárny"
    QListWidget* portList_ = nullptr;
    QLineEdit* portPagePortEdit_ = nullptr;
    QComboBox* portPagePrinterBox_ = nullptr;
    QPushButton* addPortButton_ = nullptr;
    QPushButton* changePortButton_ = nullptr;
    QPushButton* removePortButton_ = nullptr;
    // The tray icon and its menu.
    QSystemTrayIcon* trayIcon_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QAction* openAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    MinimizeWatcher* minimizeWatcher_ = nullptr;
    EmbeddedTrayMouse* embeddedTrayMouse_ = nullptr;
};

}  // namespace lintra::desktop
