// Drives the Win32 view as a user does, through its window handles: real
// window messages to its controls (WM_SETTEXT, WM_CHAR, BM_CLICK,
// TCM_SETCURFOCUS, the tray icon's callback messages, ...), and a catcher
// that reads and closes the message boxes the window opens.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/win32/win32view.h"

namespace lintra::desktop {

// A place in pixels: a control's inside its parent, or a window's client area.
struct Place {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Place&) const = default;
};

class Win32Driver {
public:
    explicit Win32Driver(Win32View& view) : view_(view) {}

    // Processes every pending message of the window's thread.
    void pump();

    std::string text(Win32Control control) const;
    void setText(Win32Control control, const std::string& text);
    // Types the text into an edit (a printer box's edit for a printer box),
    // one character at a time.
    void type(Win32Control control, const std::string& text);
    void click(Win32Control control);
    // A left click on the first character of a link control, as a mouse
    // makes it; nothing when the control is disabled (the system would send
    // it no click).
    void clickLink(Win32Control control);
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
    // The control's place in the window's client area.
    Place placeInWindow(Win32Control control) const;
    // The width and height of the control's text in the control's font.
    Place textExtent(Win32Control control) const;
    std::vector<std::string> printerEntries(Win32Control box = Win32Control::PrinterBox) const;
    // The rows of the printers page's list, and a click on one as the list
    // reports it (LBN_SELCHANGE).
    std::vector<std::string> portRows() const;
    void choosePortRow(int index);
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
    // The keyboard's routes to the tray menu: Enter or space on the icon
    // (NIN_KEYSELECT) and Shift+F10 or the menu key (WM_CONTEXTMENU). Each
    // gives the entries of the menu that opened (none when none did), which
    // is then closed.
    std::vector<std::string> trayKeySelect();
    std::vector<std::string> trayContextMenuKey();
    bool trayShown() const { return view_.trayShown(); }
    std::string trayTip() const { return view_.trayTip(); }
    std::string lastBalloon() const { return view_.lastBalloon(); }
    bool closed() const { return view_.closed(); }

private:
    Win32View& view_;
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

}  // namespace lintra::desktop
