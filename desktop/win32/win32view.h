// The Win32 view of the main window (Windows): a top-level window with a tab
// control of three pages, the controls at their design places, a status bar
// and the tray icon, forwarding their events to the window logic. Its Win32
// calls live in platform/win32/desktopview_win32.cpp, as every OS call does.
//
// Besides the view itself it offers what a test (or a screenshot) needs to
// drive the window as a user does: real window messages to its controls
// (WM_SETTEXT, WM_CHAR, BM_CLICK, TCM_SETCURFOCUS, ...) and a catcher that
// reads and closes the message boxes the window opens.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/logic/mainwindowview.h"

namespace lintra::desktop {

enum class Win32Control {
    Pages,
    PrinterLabel,
    PrinterBox,
    PortLabel,
    PortEdit,
    AutoStartBox,
    StartWithSystemBox,
    StartButton,
    LogView,
    ServiceStateLabel,
    RefreshButton,
    ServiceButton,
    InstallButton,
    StatusBar,
    SettingsNotice,
};

// A place in pixels: a control's inside its page (or the window's client
// area), or a window's client area.
struct Place {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Place&) const = default;
};

class Win32View final : public MainWindowView {
public:
    // Creates the window, hidden, with every control and the tray icon.
    Win32View();
    ~Win32View() override;
    Win32View(const Win32View&) = delete;
    Win32View& operator=(const Win32View&) = delete;

    // Shows the window as at the program's start.
    void show();
    // Runs the message loop until the window has closed; the exit code.
    int run();
    // Whether the window has closed (its close was not refused).
    bool closed() const;
    // Processes every pending message of the window's thread.
    void pump();

    // Driving the window with real messages.
    std::string text(Win32Control control) const;
    void setText(Win32Control control, const std::string& text);
    // Types the text into an edit (the printer box's edit for PrinterBox),
    // one character at a time.
    void type(Win32Control control, const std::string& text);
    void click(Win32Control control);
    // A press and release of the right mouse button on the control.
    void rightClick(Win32Control control);
    // The space bar pressed and released on the control, as a keyboard does.
    void pressSpace(Win32Control control);
    void focus(Win32Control control);
    // Opens the printer box's list and picks the entry, as a mouse would.
    void choosePrinter(int index);
    bool checked(Win32Control control) const;
    bool enabled(Win32Control control) const;
    bool visible(Win32Control control) const;
    bool hasVerticalScrollBar(Win32Control control) const;
    std::string className(Win32Control control) const;
    Place place(Win32Control control) const;
    std::vector<std::string> printerEntries() const;
    int pageCount() const;
    std::string pageCaption(int index) const;
    int currentPage() const;
    // TCM_SETCURFOCUS: the tab control changes the page and notifies.
    void choosePage(int index);
    std::string windowCaption() const;
    Place clientArea() const;
    bool hasMaximizeButton() const;
    bool windowVisible() const;
    bool windowMinimized() const;
    // WM_SYSCOMMAND SC_MINIMIZE, as the minimize button sends it.
    void minimize();
    // WM_CLOSE, as the close button sends it.
    void pressClose();
    // The tray icon's messages: a double-click, the context menu's items.
    void trayDoubleClick();
    void trayMenuOpen();
    void trayMenuQuit();
    bool trayShown() const;
    std::string trayTip() const;
    std::string lastBalloon() const;
    // The window handle, as a number (for screenshots and logs).
    unsigned long long nativeHandle() const;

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
    std::string caption(Button button) override;
    void setCaption(Button button, const std::string& caption) override;
    void setEnabled(Button button, bool enabled) override;
    void setServiceStateText(const std::string& text) override;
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

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Reads and closes (with OK) every message box that opens on the thread that
// made it (with everyProcess: in any program on the desktop), from a thread
// of its own, while it lives.
class MessageBoxCatcher {
public:
    struct Box {
        std::string caption;
        std::string text;
    };
    explicit MessageBoxCatcher(bool everyProcess = false);
    ~MessageBoxCatcher();
    MessageBoxCatcher(const MessageBoxCatcher&) = delete;
    MessageBoxCatcher& operator=(const MessageBoxCatcher&) = delete;
    std::vector<Box> boxes() const;
    void clear();
    // Boxes stay open until the condition holds (asked from the catcher's
    // thread), or 20 seconds have passed.
    void holdOpenUntil(std::function<bool()> condition);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace lintra::desktop
