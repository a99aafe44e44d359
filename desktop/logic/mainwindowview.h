// What the main window's logic needs of a toolkit: the controls it reads and
// sets, message boxes, the window and its tray icon, and the calls that other
// threads hand to the user-interface thread. A Qt view (Linux) and a Win32
// view (Windows) implement it; the tests use a recording one.
//
// Texts are UTF-8. A view forwards its controls' events to the MainWindow
// bound to it (boundWindow()), and nothing while none is bound.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lintra::desktop {

class MainWindow;

// The push buttons whose captions hold the window's state.
enum class Button {
    Start,  // the settings page's "start"/"stop"
    Refresh,  // the service page's "aktualizovat"
    Service,  // the service page's "spustit"/"zastavit"
    Install,  // the service page's "instalovat"/"odinstalovat"
    AddPort,  // the printers page's "přidat"
    ChangePort,  // the printers page's "změnit"
    RemovePort,  // the printers page's "odebrat"
};

enum class BoxIcon { Information, Error };

class MainWindowView {
public:
    virtual ~MainWindowView() = default;

    // The settings page.
    // Replaces the printer box's entries; nothing is selected afterwards and
    // the box's text is empty. Starts no handler.
    virtual void setPrinterEntries(const std::vector<std::string>& names) = 0;
    // Selects an entry, whose text the box then shows; -1: nothing selected
    // and an empty text. Starts no handler.
    virtual void selectPrinter(int index) = 0;
    // Puts a text into the box as if typed, selecting no entry. Starts no
    // handler.
    virtual void setPrinterText(const std::string& text) = 0;
    // The box's current text, chosen or typed.
    virtual std::string printerText() = 0;
    virtual std::string portText() = 0;
    virtual void setPortText(const std::string& text) = 0;
    virtual bool autoStartChecked() = 0;
    virtual void setAutoStartChecked(bool checked) = 0;
    virtual bool startWithSystemChecked() = 0;
    virtual void setStartWithSystemChecked(bool checked) = 0;
    virtual void showSettingsPage() = 0;
    // The settings page's notice, a few lines of wrapped text below the
    // controls; empty hides it.
    virtual void setSettingsNotice(const std::string& text) = 0;

    // The printers page ("tiskárny"): the further printers, one row each, and
    // the port field and printer box that a row fills and the buttons take.
    // Replaces the rows; none is selected afterwards. Starts no handler.
    virtual void setPortRows(const std::vector<std::string>& rows) = 0;
    // The selected row, -1 for none.
    virtual int selectedPortRow() = 0;
    // The page's printer box offers the same entries as the settings page's;
    // replacing them leaves its text empty. Starts no handler.
    virtual void setPortPrinterEntries(const std::vector<std::string>& names) = 0;
    virtual std::string portPagePortText() = 0;
    virtual void setPortPagePortText(const std::string& text) = 0;
    virtual std::string portPagePrinterText() = 0;
    virtual void setPortPagePrinterText(const std::string& text) = 0;

    virtual std::string caption(Button button) = 0;
    virtual void setCaption(Button button, const std::string& caption) = 0;
    virtual void setEnabled(Button button, bool enabled) = 0;
    // The service page's state label.
    virtual void setServiceStateText(const std::string& text) = 0;
    // The service page's link "stav" to the status page; a disabled link
    // cannot be clicked.
    virtual void setStatusLinkEnabled(bool enabled) = 0;

    // The log page: replaces its lines, or adds one as the new last line and
    // scrolls to it.
    virtual void setLogLines(const std::vector<std::string>& lines) = 0;
    virtual void appendLogLine(const std::string& line) = 0;

    // A modal message box with an OK button; returns when it is closed.
    virtual void messageBox(BoxIcon icon, const std::string& caption, const std::string& text) = 0;

    // The window and the tray icon. Whether there is a tray to hide in.
    virtual bool hasTray() = 0;
    virtual void setTrayHint(const std::string& hint) = 0;
    // Shows the balloon with the text: no title, no icon.
    virtual void showBalloon(const std::string& text) = 0;
    // Hides the window and its taskbar button; the tray icon stays.
    virtual void hideToTray() = 0;
    // Shows the window in its normal state and brings it to the front.
    virtual void restoreWindow() = 0;
    // Closes the window as its close button would.
    virtual void closeWindow() = 0;

    // Runs the call on the user-interface thread and returns once it has run
    // (at once when called on that thread). Works while a modal box is open.
    virtual void callOnMainThread(const std::function<void()>& call) = 0;
    // Hands the call to the user-interface thread and returns at once; the
    // thread runs such calls one at a time in the order they came.
    virtual void queueOnMainThread(std::function<void()> call) = 0;
    // Runs what is pending on the user-interface thread: with userInput
    // everything (the window stays responsive), without it only the calls of
    // other threads and painting.
    virtual void processEvents(bool userInput) = 0;

    MainWindow* boundWindow() const { return window_; }

private:
    friend class MainWindow;
    MainWindow* window_ = nullptr;
};

}  // namespace lintra::desktop
