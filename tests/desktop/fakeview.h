// A recording stand-in for the main window's view: the controls as plain
// values, every message box written down (and closed at once), the window's
// and the tray's state, and the calls of other threads held in a queue that
// the test's thread (the user-interface thread) runs when it pumps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/logic/mainwindow.h"
#include "desktop/logic/mainwindowview.h"
#include "tests/support/eventually.h"

namespace lintra::testing {

class FakeView final : public desktop::MainWindowView {
public:
    using Button = desktop::Button;
    struct Box {
        desktop::BoxIcon icon;
        std::string caption;
        std::string text;
    };

    // The controls.
    std::vector<std::string> printers;
    int selected = -1;
    std::string printer;  // the printer box's text
    std::string port;
    bool autoStart = false;
    bool startWithSystem = false;
    int settingsPageShown = 0;
    // The settings page's notice, and every text it was given.
    std::string notice;
    std::vector<std::string> notices;
    std::map<Button, std::string> captions{{Button::Start, "start"},       {Button::Refresh, "aktualizovat"},
                                           {Button::Service, "start"},     {Button::Install, "instalovat"},
                                           {Button::AddPort, "přidat"},    {Button::ChangePort, "změnit"},
                                           {Button::RemovePort, "odebrat"}};
    std::map<Button, bool> enabled{{Button::Start, true},     {Button::Refresh, true},
                                   {Button::Service, true},   {Button::Install, true},
                                   {Button::AddPort, true},   {Button::ChangePort, true},
                                   {Button::RemovePort, true}};
    // The printers page.
    std::vector<std::string> portRows;
    int portRow = -1;
    std::vector<std::string> portPrinters;
    std::string portPagePort;
    std::string portPagePrinter;
    std::string serviceState = desktop::kDesignStateText;
    bool statusLinkEnabled = false;
    std::vector<std::string> log;
    std::vector<Box> boxes;
    // Runs while a box is open (before it is closed).
    std::function<void(const Box&)> onBox;

    // The window and the tray.
    bool tray = true;
    bool visible = false;
    bool closed = false;
    std::string trayHint;
    std::vector<std::string> balloons;
    int calledIn = 0;  // calls of other threads run so far

    // Typing into the printer box: a change of its text.
    void typePrinter(const std::string& text)
    {
        printer = text;
        selected = -1;
        for (std::size_t i = 0; i < printers.size(); ++i)
            if (printers[i] == text)
                selected = static_cast<int>(i);
        boundWindow()->printerBoxChanged();
    }
    void choosePrinter(int index)
    {
        selectPrinter(index);
        boundWindow()->printerBoxChanged();
    }
    // A click on a row of the printers page's list (-1: into the empty space).
    void clickPortRow(int row)
    {
        portRow = row;
        boundWindow()->portRowSelected();
    }
    // Fills the printers page's fields as typed.
    void fillPortPage(const std::string& portText, const std::string& printerText)
    {
        portPagePort = portText;
        portPagePrinter = printerText;
    }

    // Shows the window as the message loop does.
    void show()
    {
        visible = true;
        boundWindow()->windowShown();
    }
    // The close button: true when the window closed.
    bool close()
    {
        closeWindow();
        return closed;
    }

    // Runs the calls of other threads that have come so far.
    void pump()
    {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard lock(mutex_);
                if (calls_.empty())
                    return;
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            ++calledIn;
            call();
        }
    }
    // Pumps until the condition holds or the time is up.
    bool waitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return eventuallyWith(
            condition, [this] { pump(); }, timeout, std::chrono::milliseconds(1));
    }
    std::size_t pendingCalls()
    {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }

    // MainWindowView
    void setPrinterEntries(const std::vector<std::string>& names) override
    {
        printers = names;
        selected = -1;
        printer.clear();
    }
    void selectPrinter(int index) override
    {
        selected = index;
        printer = index >= 0 ? printers.at(static_cast<std::size_t>(index)) : std::string();
    }
    void setPrinterText(const std::string& text) override
    {
        selected = -1;
        printer = text;
    }
    std::string printerText() override { return printer; }
    std::string portText() override { return port; }
    void setPortText(const std::string& text) override { port = text; }
    bool autoStartChecked() override { return autoStart; }
    void setAutoStartChecked(bool checked) override { autoStart = checked; }
    bool startWithSystemChecked() override { return startWithSystem; }
    void setStartWithSystemChecked(bool checked) override { startWithSystem = checked; }
    void showSettingsPage() override { ++settingsPageShown; }
    void setSettingsNotice(const std::string& text) override
    {
        notice = text;
        notices.push_back(text);
    }
    void setPortRows(const std::vector<std::string>& rows) override
    {
        portRows = rows;
        portRow = -1;
    }
    int selectedPortRow() override { return portRow; }
    void setPortPrinterEntries(const std::vector<std::string>& names) override
    {
        portPrinters = names;
        portPagePrinter.clear();
    }
    std::string portPagePortText() override { return portPagePort; }
    void setPortPagePortText(const std::string& text) override { portPagePort = text; }
    std::string portPagePrinterText() override { return portPagePrinter; }
    void setPortPagePrinterText(const std::string& text) override { portPagePrinter = text; }
    std::string caption(Button button) override { return captions.at(button); }
    void setCaption(Button button, const std::string& caption) override { captions[button] = caption; }
    void setEnabled(Button button, bool on) override { enabled[button] = on; }
    void setServiceStateText(const std::string& text) override { serviceState = text; }
    void setStatusLinkEnabled(bool on) override { statusLinkEnabled = on; }
    void setLogLines(const std::vector<std::string>& lines) override { log = lines; }
    void appendLogLine(const std::string& line) override { log.push_back(line); }
    void messageBox(desktop::BoxIcon icon, const std::string& caption, const std::string& text) override
    {
        boxes.push_back({icon, caption, text});
        if (onBox)
            onBox(boxes.back());
    }
    bool hasTray() override { return tray; }
    void setTrayHint(const std::string& hint) override { trayHint = hint; }
    void showBalloon(const std::string& text) override { balloons.push_back(text); }
    void hideToTray() override { visible = false; }
    void restoreWindow() override
    {
        const bool wasHidden = !visible;
        visible = true;
        if (wasHidden && boundWindow())
            boundWindow()->windowShown();
    }
    void closeWindow() override
    {
        if (!boundWindow() || boundWindow()->windowClosing()) {
            closed = true;
            visible = false;
        }
    }
    void callOnMainThread(const std::function<void()>& call) override
    {
        if (std::this_thread::get_id() == mainThread_) {
            call();
            return;
        }
        std::promise<void> done;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back([&] {
                call();
                done.set_value();
            });
        }
        done.get_future().wait();
    }
    void queueOnMainThread(std::function<void()> call) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    void processEvents(bool) override { pump(); }

private:
    std::thread::id mainThread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
};

}  // namespace lintra::testing
