// Drives the Win32 view as a user does, with real window messages to its
// controls, and reads and closes the message boxes it opens.
#include "tests/desktop/win32driver.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "platform/win32/wide.h"

namespace lintra::desktop {

namespace {

using platform::win32::fromWide;
using platform::win32::toWide;

// The zeroed buffer leaves an empty string when the call fails, and a name longer than 63
// characters is cut off.
std::wstring classOf(HWND hwnd)
{
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

}  // namespace

void Win32Driver::pump()
{
    // WM_QUIT is taken from the queue and dropped, so the messages behind it are still dispatched
    // and the test goes on after the window has closed.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

std::string Win32Driver::text(Win32Control control) const
{
    return fromWide(windowText(view_.controlHandle(control)));
}

void Win32Driver::setText(Win32Control control, const std::string& text)
{
    // The wide string is a temporary that lives to the end of this statement. That is enough
    // because SendMessageW returns only after the control has handled the text.
    SendMessageW(view_.controlHandle(control), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(toWide(text).c_str()));
}

void Win32Driver::type(Win32Control control, const std::string& text)
{
    HWND target = view_.controlHandle(control);
    if (control == Win32Control::PrinterBox || control == Win32Control::PortPagePrinterBox) {
        COMBOBOXINFO info = {};
        info.cbSize = sizeof(info);
        GetComboBoxInfo(target, &info);
        target = info.hwndItem;
    }
    for (const wchar_t c : toWide(text))
        SendMessageW(target, WM_CHAR, c, 1);
}

void Win32Driver::click(Win32Control control) { SendMessageW(view_.controlHandle(control), BM_CLICK, 0, 0); }

void Win32Driver::clickLink(Win32Control control)
{
    HWND hwnd = view_.controlHandle(control);
    if (!IsWindowEnabled(hwnd))
        return;
    RECT r = {};
    GetClientRect(hwnd, &r);
    const LPARAM at = MAKELPARAM(3, (r.bottom - r.top) / 2);
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(hwnd, WM_LBUTTONUP, 0, at);
    pump();
}

void Win32Driver::rightClick(Win32Control control)
{
    HWND hwnd = view_.controlHandle(control);
    SendMessageW(hwnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
    SendMessageW(hwnd, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
}

void Win32Driver::pressSpace(Win32Control control)
{
    HWND hwnd = view_.controlHandle(control);
    SetFocus(hwnd);
    // The messages skip the queue, so no TranslateMessage makes the WM_CHAR and it is sent by
    // hand. The last argument holds a repeat count of 1 and the scan code 0x39; the release also
    // sets the top two bits, for a key that was down and is going up.
    SendMessageW(hwnd, WM_KEYDOWN, VK_SPACE, 0x00390001);
    SendMessageW(hwnd, WM_CHAR, L' ', 0x00390001);
    SendMessageW(hwnd, WM_KEYUP, VK_SPACE, static_cast<LPARAM>(0xC0390001u));
}

void Win32Driver::focus(Win32Control control) { SetFocus(view_.controlHandle(control)); }

void Win32Driver::choosePrinter(int index)
{
    HWND box = view_.controlHandle(Win32Control::PrinterBox);
    // CB_SETCURSEL changes the selection without notifying the parent, so without the WM_COMMAND
    // below the view would not learn of the choice.
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // What the list sends its box when the user picks an entry.
    SendMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(box), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
}

bool Win32Driver::checked(Win32Control control) const
{
    return SendMessageW(view_.controlHandle(control), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool Win32Driver::enabled(Win32Control control) const
{
    return IsWindowEnabled(view_.controlHandle(control)) != FALSE;
}

bool Win32Driver::visible(Win32Control control) const
{
    // IsWindowVisible also looks at the parents, so a control on a page that is not shown counts
    // as hidden whatever its own style says.
    return IsWindowVisible(view_.controlHandle(control)) != FALSE;
}

bool Win32Driver::hasVerticalScrollBar(Win32Control control) const
{
    return (GetWindowLongW(view_.controlHandle(control), GWL_STYLE) & WS_VSCROLL) != 0;
}

std::string Win32Driver::className(Win32Control control) const
{
    return fromWide(classOf(view_.controlHandle(control)));
}

Place Win32Driver::place(Win32Control control) const
{
    HWND hwnd = view_.controlHandle(control);
    RECT r = {};
    GetWindowRect(hwnd, &r);
    // Maps the rectangle's two corners from the screen to the parent's client area. With that
    // area's origin at 100,200 on the screen, corners 103,232 and 352,255 become 3,32 and 252,55,
    // which gives {3, 32, 249, 23}.
    MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Place Win32Driver::placeInWindow(Win32Control control) const
{
    RECT r = {};
    GetWindowRect(view_.controlHandle(control), &r);
    // Measured from the main window instead of the parent, so that controls with different parents
    // can be compared with each other.
    MapWindowPoints(HWND_DESKTOP, view_.windowHandle(), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Place Win32Driver::textExtent(Win32Control control) const
{
    HWND hwnd = view_.controlHandle(control);
    const std::wstring text = windowText(hwnd);
    HDC dc = GetDC(hwnd);
    // A fresh DC carries the system's default font, so the control's own font is selected before
    // measuring, and the old one is put back before the DC is released. The text is measured as a
    // single line, without wrapping.
    HGDIOBJ was = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, was);
    ReleaseDC(hwnd, dc);
    return {0, 0, size.cx, size.cy};
}

namespace {

// Sends the tray event to the window; a thread meanwhile reads the entries of
// the popup menu that opens in this process and closes it.
std::vector<std::string> trayMenuFrom(HWND window, WPARAM place, UINT event)
{
    // Filled by the watcher without a lock; this thread reads it only after the join.
    std::vector<std::string> entries;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            // #32768 is the system's window class for popup menus. The search covers the whole
            // desktop, hence the check of the process below.
            HWND menuWindow = FindWindowW(L"#32768", nullptr);
            DWORD process = 0;
            if (menuWindow && IsWindowVisible(menuWindow)) {
                GetWindowThreadProcessId(menuWindow, &process);
                if (process == GetCurrentProcessId()) {
                    auto* menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
                    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
                        wchar_t item[64] = {};
                        GetMenuStringW(menu, static_cast<UINT>(i), item, 64, MF_BYPOSITION);
                        entries.push_back(fromWide(item));
                    }
                    // Closed by EndMenu, or by Escape where a system does not
                    // end another thread's menu.
                    EndMenu();
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    if (IsWindow(menuWindow) && IsWindowVisible(menuWindow))
                        PostMessageW(menuWindow, WM_KEYDOWN, VK_ESCAPE, 0);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EndMenu();
    });
    // Blocks while the menu is open, because the menu runs its own message loop; that is why
    // another thread has to read and close it. If no menu opens, the call returns and `done` ends
    // the watcher before its 10 seconds are up.
    SendMessageW(window, kTrayCallbackMessage, place, MAKELPARAM(event, kTrayIconId));
    done = true;
    watcher.join();
    return entries;
}

}  // namespace

std::vector<std::string> Win32Driver::trayKeySelect()
{
    return trayMenuFrom(view_.windowHandle(), MAKEWPARAM(40, 40), NIN_KEYSELECT);
}

std::vector<std::string> Win32Driver::trayContextMenuKey()
{
    return trayMenuFrom(view_.windowHandle(), MAKEWPARAM(40, 40), WM_CONTEXTMENU);
}

namespace {

// The texts of a list's or a combo box's entries, by the messages of its kind.
std::vector<std::string> entryTexts(HWND control, UINT countMessage, UINT lengthMessage, UINT textMessage)
{
    std::vector<std::string> entries;
    const LRESULT count = SendMessageW(control, countMessage, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(control, lengthMessage, static_cast<WPARAM>(i), 0);
        std::wstring entry(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(control, textMessage, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(entry.data()));
        entry.resize(static_cast<std::size_t>(length));
        entries.push_back(fromWide(entry));
    }
    return entries;
}

}  // namespace

std::vector<std::string> Win32Driver::portRows() const
{
    return entryTexts(view_.controlHandle(Win32Control::PortList), LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT);
}

void Win32Driver::choosePortRow(int index)
{
    HWND list = view_.controlHandle(Win32Control::PortList);
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // What the list sends its parent when the user clicks a row.
    SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
}

std::vector<std::string> Win32Driver::printerEntries(Win32Control control) const
{
    return entryTexts(view_.controlHandle(control), CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
}

int Win32Driver::pageCount() const
{
    return static_cast<int>(SendMessageW(view_.controlHandle(Win32Control::Pages), TCM_GETITEMCOUNT, 0, 0));
}

std::string Win32Driver::pageCaption(int index) const
{
    wchar_t buffer[64] = {};
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = buffer;
    item.cchTextMax = 64;
    SendMessageW(view_.controlHandle(Win32Control::Pages), TCM_GETITEMW, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&item));
    return fromWide(buffer);
}

int Win32Driver::currentPage() const
{
    for (int i = 0; i < desktop::kPageCount; ++i)
        if (IsWindowVisible(view_.pageHandle(i)))
            return i;
    return -1;
}

void Win32Driver::choosePage(int index)
{
    // TCM_SETCURSEL would move the tab without a notification, and the view would not change its
    // page.
    SendMessageW(view_.controlHandle(Win32Control::Pages), TCM_SETCURFOCUS, static_cast<WPARAM>(index), 0);
}

std::string Win32Driver::windowCaption() const { return fromWide(windowText(view_.windowHandle())); }

Place Win32Driver::clientArea() const
{
    RECT r = {};
    GetClientRect(view_.windowHandle(), &r);
    return {0, 0, r.right, r.bottom};
}

bool Win32Driver::hasMaximizeButton() const
{
    return (GetWindowLongW(view_.windowHandle(), GWL_STYLE) & WS_MAXIMIZEBOX) != 0;
}

bool Win32Driver::windowVisible() const { return IsWindowVisible(view_.windowHandle()) != FALSE; }

bool Win32Driver::windowMinimized() const { return IsIconic(view_.windowHandle()) != FALSE; }

void Win32Driver::minimize() { SendMessageW(view_.windowHandle(), WM_SYSCOMMAND, SC_MINIMIZE, 0); }

void Win32Driver::pressClose() { SendMessageW(view_.windowHandle(), WM_CLOSE, 0, 0); }

void Win32Driver::trayDoubleClick()
{
    SendMessageW(view_.windowHandle(), kTrayCallbackMessage, MAKEWPARAM(40, 40),
                 MAKELPARAM(WM_LBUTTONDBLCLK, kTrayIconId));
}

void Win32Driver::trayMenuOpen()
{
    SendMessageW(view_.windowHandle(), WM_COMMAND, MAKEWPARAM(kTrayOpenCommand, 0), 0);
}

void Win32Driver::trayMenuQuit()
{
    SendMessageW(view_.windowHandle(), WM_COMMAND, MAKEWPARAM(kTrayQuitCommand, 0), 0);
}

struct MessageBoxCatcher::Impl {
    // Initialized on the thread that creates the catcher, before the watcher starts, so it names
    // the thread whose boxes are to be closed.
    DWORD thread = GetCurrentThreadId();
    bool everyProcess = false;
    std::set<HWND> taken;  // read already, closing
    std::map<HWND, std::chrono::steady_clock::time_point> seen;
    mutable std::mutex mutex;
    std::function<bool()> hold;
    std::vector<Box> boxes;
    std::atomic<bool> stop{false};
    std::thread watcher;

    void look()
    {
        std::erase_if(taken, [](HWND hwnd) { return !IsWindow(hwnd); });
        const WNDENUMPROC each = [](HWND hwnd, LPARAM self) -> BOOL {
            auto* me = reinterpret_cast<Impl*>(self);
            if (classOf(hwnd) == L"#32770" && IsWindowVisible(hwnd) && !me->taken.count(hwnd) &&
                me->mayClose(hwnd))
                me->take(hwnd);
            return TRUE;
        };
        if (everyProcess)
            EnumWindows(each, reinterpret_cast<LPARAM>(this));
        else
            EnumThreadWindows(thread, each, reinterpret_cast<LPARAM>(this));
    }
    bool mayClose(HWND dialog)
    {
        std::function<bool()> condition;
        {
            std::lock_guard lock(mutex);
            condition = hold;
        }
        if (!condition)
            return true;
        const auto now = std::chrono::steady_clock::now();
        const auto first = seen.emplace(dialog, now).first->second;
        return condition() || now - first > std::chrono::seconds(20);
    }
    void take(HWND dialog)
    {
        std::wstring text;
        EnumChildWindows(
            dialog,
            [](HWND hwnd, LPARAM found) -> BOOL {
                auto& out = *reinterpret_cast<std::wstring*>(found);
                if (classOf(hwnd) == L"Static" && out.empty())
                    out = windowText(hwnd);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&text));
        {
            std::lock_guard lock(mutex);
            boxes.push_back({fromWide(windowText(dialog)), fromWide(text)});
        }
        // Taken once; OK ends it.
        taken.insert(dialog);
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
};

MessageBoxCatcher::MessageBoxCatcher(bool everyProcess) : impl_(std::make_unique<Impl>())
{
    // Set before the thread starts, as the watcher reads it without a lock.
    impl_->everyProcess = everyProcess;
    impl_->watcher = std::thread([this] {
        while (!impl_->stop) {
            impl_->look();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

MessageBoxCatcher::~MessageBoxCatcher()
{
    impl_->stop = true;
    // The watcher uses impl_, so it must have ended before the members are destroyed.
    impl_->watcher.join();
}

std::vector<MessageBoxCatcher::Box> MessageBoxCatcher::boxes() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->boxes;
}

void MessageBoxCatcher::holdOpenUntil(std::function<bool()> condition)
{
    // Replaces an earlier condition, and an empty function lifts the hold. Whatever the condition
    // refers to must stay alive as long as it can still be asked.
    std::lock_guard lock(impl_->mutex);
    impl_->hold = std::move(condition);
}

void MessageBoxCatcher::clear()
{
    // Forgets only the recorded boxes. The hold stays in force, and a box that is still closing is
    // not recorded again.
    std::lock_guard lock(impl_->mutex);
    impl_->boxes.clear();
}

}  // namespace lintra::desktop
