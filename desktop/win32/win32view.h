// The Win32 view of the main window (Windows): a top-level window with a tab
// control of four pages, the controls at their design places, a status bar
// and the tray icon, forwarding their events to the window logic. Like the Qt
// view in desktop/qt/, it calls its toolkit (user32, comctl32, shell32) itself.
//
// The tests drive it as a user does through its window handles
// (tests/desktop/win32driver.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "desktop/logic/mainwindowview.h"

namespace lintra::desktop {

// The tray icon's callback message and its menu's commands (WM_COMMAND).
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTrayOpenCommand = 1001;
inline constexpr UINT kTrayQuitCommand = 1002;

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
    StatusLink,
    StatusBar,
    SettingsNotice,
    // "tiskárny"
    PortList,
    PortPagePortLabel,
    PortPagePortEdit,
    PortPagePrinterLabel,
    PortPagePrinterBox,
    AddPortButton,
    ChangePortButton,
    RemovePortButton,
};

// The pages of the tab control: "nastavení", "log", "služba", "tiskárny".
inline constexpr int kPageCount = 4;

// A window's text (a control's caption or contents).
inline std::wstring windowText(HWND hwnd)
{
    const int length = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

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

    // The tray icon as the view keeps it: shown, its tip, the last balloon.
    bool trayShown() const;
    std::string trayTip() const;
    std::string lastBalloon() const;

    // The DPI the window draws at (96 at the design size).
    unsigned dpi() const;

    HWND windowHandle() const;
    HWND controlHandle(Win32Control control) const;
    // The page window of the tab with the index (0 to kPageCount - 1).
    HWND pageHandle(int index) const;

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

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lintra::desktop
