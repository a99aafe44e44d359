// The Win32 view of lintradesk's main window: user32, comctl32 and shell32
// only, Unicode throughout.
#include "desktop/win32/win32view.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <utility>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "desktop/logic/mainwindow.h"
#include "platform/win32/wide.h"

namespace lintra::desktop {

namespace {

constexpr UINT kShownMessage = WM_APP + 2;
constexpr UINT kMinimizedMessage = WM_APP + 3;
// The calls of other threads: a blocking one (lParam: the call) and the
// doorbell of the queued ones. Kept next to each other for PeekMessage's range.
constexpr UINT kCallMessage = WM_APP + 10;
constexpr UINT kQueueMessage = WM_APP + 11;
constexpr UINT_PTR kTrayMenuTimer = 1;

constexpr const wchar_t* kWindowClass = L"lintradeskMainWindow";
constexpr const wchar_t* kPageClass = L"lintradeskPage";

using platform::win32::fromWide;
using platform::win32::toWide;

std::wstring windowText(HWND hwnd)
{
    const int length = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return text;
}

bool isChecked(HWND box)
{
    return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Copies a text into a fixed field, cut to its size.
template <std::size_t N> void copyInto(wchar_t (&field)[N], const std::wstring& text)
{
    const std::size_t n = std::min(text.size(), N - 1);
    std::copy_n(text.begin(), n, field);
    field[n] = L'\0';
}

HINSTANCE thisModule()
{
    return GetModuleHandleW(nullptr);
}

// The program's icon from the resources, or the system's application icon.
HICON programIcon(int size)
{
    auto* icon = static_cast<HICON>(LoadImageW(thisModule(), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    return icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

} // namespace

struct Win32View::Impl {
    Win32View& owner;
    DWORD thread = GetCurrentThreadId();
    HWND window = nullptr;
    HWND tabs = nullptr;
    HWND pages[3] = {};
    std::map<Win32Control, HWND> controls;
    HFONT font = nullptr;
    HFONT logFont = nullptr;  // the same face, with the Central European character set
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    bool trayShown = false;
    bool trayRightDoubleClicked = false;
    std::wstring tip;
    std::string lastBalloon;
    bool closed = false;
    bool silent = false;  // changes made by the logic start no handler
    std::size_t typedLength = 0;  // for the printer box's completion

    std::mutex mutex;
    std::deque<std::function<void()>> queued;

    explicit Impl(Win32View& view) : owner(view) {}

    MainWindow* logic() const { return owner.boundWindow(); }
    HWND at(Win32Control c) const { return controls.at(c); }

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK pageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK checkBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR data);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void command(HWND from, int code);

    void registerClasses();
    void build();
    HWND child(HWND parent, Win32Control c, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y,
               int w, int h, DWORD exStyle = 0);
    void layout();
    void addTrayIcon();
    void modifyTray(UINT flags, const std::function<void(NOTIFYICONDATAW&)>& fill);
    void showPage(int index);
    void complete();
    bool switchPageByKey(const MSG& msg);
    void deliver(MSG& msg);
    void runQueued();
    void trayMenu();
};

void Win32View::Impl::registerClasses()
{
    WNDCLASSEXW main = {};
    main.cbSize = sizeof(main);
    main.lpfnWndProc = windowProc;
    main.hInstance = thisModule();
    main.hIcon = bigIcon;
    main.hIconSm = smallIcon;
    main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    main.lpszClassName = kWindowClass;
    RegisterClassExW(&main);  // a second window finds it registered

    WNDCLASSEXW page = {};
    page.cbSize = sizeof(page);
    page.lpfnWndProc = pageProc;
    page.hInstance = thisModule();
    page.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    page.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    page.lpszClassName = kPageClass;
    RegisterClassExW(&page);
}

HWND Win32View::Impl::child(HWND parent, Win32Control c, const wchar_t* cls, const wchar_t* text, DWORD style,
                            int x, int y, int w, int h, DWORD exStyle)
{
    HWND hwnd = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(static_cast<int>(c) + 100)),
                                thisModule(), nullptr);
    if (!hwnd)
        throw std::runtime_error("the window's controls cannot be created");
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    controls[c] = hwnd;
    return hwnd;
}

void Win32View::Impl::build()
{
    INITCOMMONCONTROLSEX init = {sizeof(init), ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&init);
    bigIcon = programIcon(GetSystemMetrics(SM_CXICON));
    smallIcon = programIcon(GetSystemMetrics(SM_CXSMICON));
    registerClasses();
    // Segoe UI at 9 points: 12 pixels high at the design size.
    font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
    logFont = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, EASTEUROPE_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");

    // The client area at the design size, centred on the desktop; a border
    // that can be resized, no maximize button.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | WS_CLIPCHILDREN;
    RECT frame = {0, 0, 464, 261};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int x = work.left + (work.right - work.left - width) / 2;
    const int y = work.top + (work.bottom - work.top - height) / 2;
    window = CreateWindowExW(0, kWindowClass, toWide(kWindowCaption).c_str(), style, x, y, width, height, nullptr,
                             nullptr, thisModule(), this);
    if (!window)
        throw std::runtime_error("the main window cannot be created");

    tabs = child(window, Win32Control::Pages, WC_TABCONTROLW, L"", WS_CLIPSIBLINGS | WS_TABSTOP, 0, 0, 464, 242);
    const wchar_t* captions[] = {L"nastavení", L"log", L"služba"};
    for (int i = 0; i < 3; ++i) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(captions[i]);
        SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        pages[i] = CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 10, 10,
                                   window, nullptr, thisModule(), this);
        SetWindowPos(pages[i], HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }

    // "nastavení"
    HWND settings = pages[0];
    child(settings, Win32Control::PrinterLabel, L"STATIC", L"seznam tiskáren", 0, 3, 16, 200, 15);
    HWND box = child(settings, Win32Control::PrinterBox, WC_COMBOBOXW, L"",
                     CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, 3, 32, 249, 200);
    // The box's field 23 pixels high, as the design has it.
    SendMessageW(box, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 17);
    child(settings, Win32Control::PortLabel, L"STATIC", L"port", 0, 272, 16, 121, 15);
    child(settings, Win32Control::PortEdit, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, 272, 32, 121, 23,
          WS_EX_CLIENTEDGE);
    for (auto [c, text, top] : {std::tuple{Win32Control::AutoStartBox, L"automaticky spustit server", 88},
                                std::tuple{Win32Control::StartWithSystemBox, L"po spuštění windows", 120}}) {
        HWND check = child(settings, c, L"BUTTON", text, BS_AUTOCHECKBOX | WS_TABSTOP, 272, top, 185, 17);
        SetWindowSubclass(check, checkBoxProc, 1, reinterpret_cast<DWORD_PTR>(this));
    }
    child(settings, Win32Control::StartButton, L"BUTTON", toWide(kStartCaption).c_str(), BS_PUSHBUTTON | WS_TABSTOP,
          3, 84, 75, 25);
    // The notice below the controls: wrapped text, hidden while empty.
    HWND notice = child(settings, Win32Control::SettingsNotice, L"STATIC", L"", SS_NOPREFIX | SS_LEFT, 3, 150, 452, 60);
    ShowWindow(notice, SW_HIDE);

    // "log": a plain-text view with word wrap and a vertical scroll bar,
    // filling its page.
    HWND log = child(pages[1], Win32Control::LogView, L"EDIT", L"",
                     ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_NOHIDESEL | WS_VSCROLL, 0, 0, 10, 10);
    SendMessageW(log, EM_SETLIMITTEXT, 0, 0);
    SendMessageW(log, WM_SETFONT, reinterpret_cast<WPARAM>(logFont), FALSE);

    // "služba"
    HWND service = pages[2];
    child(service, Win32Control::ServiceStateLabel, L"STATIC", toWide(kDesignStateText).c_str(), SS_NOPREFIX, 136,
          24, 320, 17);
    child(service, Win32Control::RefreshButton, L"BUTTON", L"aktualizovat", BS_PUSHBUTTON | WS_TABSTOP, 16, 20,
          89, 25);
    child(service, Win32Control::ServiceButton, L"BUTTON", toWide(kStartCaption).c_str(),
          BS_PUSHBUTTON | WS_TABSTOP, 16, 51, 89, 25);
    child(service, Win32Control::InstallButton, L"BUTTON", toWide(kInstallCaption).c_str(),
          BS_PUSHBUTTON | WS_TABSTOP, 16, 96, 89, 25);

    // The status bar, 19 pixels high, with nothing in it.
    // (placed by the layout, not by itself).
    child(window, Win32Control::StatusBar, STATUSCLASSNAMEW, L"", SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN,
          0, 0, 0, 0);

    layout();
    showPage(0);
    addTrayIcon();
}

void Win32View::Impl::layout()
{
    RECT client = {};
    GetClientRect(window, &client);
    constexpr int statusHeight = 19;
    if (controls.count(Win32Control::StatusBar))
        MoveWindow(at(Win32Control::StatusBar), 0, client.bottom - statusHeight, client.right, statusHeight, TRUE);
    MoveWindow(tabs, 0, 0, client.right, client.bottom - statusHeight, TRUE);
    RECT inner = {0, 0, client.right, client.bottom - statusHeight};
    SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&inner));
    for (HWND page : pages)
        MoveWindow(page, inner.left, inner.top, inner.right - inner.left, inner.bottom - inner.top, TRUE);
    if (controls.count(Win32Control::LogView))
        MoveWindow(at(Win32Control::LogView), 0, 0, inner.right - inner.left, inner.bottom - inner.top, TRUE);
    // Edit borders are painted only after the frames are drawn anew.
    RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void Win32View::Impl::showPage(int index)
{
    for (int i = 0; i < 3; ++i)
        ShowWindow(pages[i], i == index ? SW_SHOW : SW_HIDE);
}

void Win32View::Impl::addTrayIcon()
{
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = kTrayIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = smallIcon;
    copyInto(data.szTip, tip);
    // No tray (no shell, or none that answers): minimizing then leaves the
    // window on the taskbar.
    trayShown = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void Win32View::Impl::modifyTray(UINT flags, const std::function<void(NOTIFYICONDATAW&)>& fill)
{
    if (!trayShown)
        return;
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = kTrayIconId;
    data.uFlags = flags;
    fill(data);
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Win32View::Impl::complete()
{
    // Typing completes to the first entry that begins with the typed text
    // (ignoring case); deleting does not. The typed part stays as typed, only
    // the rest of the entry is added.
    HWND box = at(Win32Control::PrinterBox);
    const std::wstring typed = windowText(box);
    const bool grew = typed.size() > typedLength;
    typedLength = typed.size();
    if (!grew || typed.empty())
        return;
    const LRESULT found = SendMessageW(box, CB_FINDSTRING, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(typed.c_str()));
    if (found == CB_ERR)
        return;
    const LRESULT length = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(found), 0);
    std::wstring entry(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(found), reinterpret_cast<LPARAM>(entry.data()));
    entry.resize(static_cast<std::size_t>(length));
    if (entry.size() < typed.size())
        return;
    entry.replace(0, typed.size(), typed);
    SetWindowTextW(box, entry.c_str());
    SendMessageW(box, CB_SETEDITSEL, 0, MAKELPARAM(typed.size(), entry.size()));
}

bool Win32View::Impl::switchPageByKey(const MSG& msg)
{
    // Ctrl+Tab and Ctrl+Shift+Tab go to the next and the previous page.
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_TAB || GetKeyState(VK_CONTROL) >= 0)
        return false;
    if (msg.hwnd != window && !IsChild(window, msg.hwnd))
        return false;
    const int current = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
    const int step = GetKeyState(VK_SHIFT) < 0 ? 2 : 1;
    SendMessageW(tabs, TCM_SETCURFOCUS, static_cast<WPARAM>((current + step) % 3), 0);
    return true;
}

void Win32View::Impl::deliver(MSG& msg)
{
    if (switchPageByKey(msg) || IsDialogMessageW(window, &msg))
        return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void Win32View::Impl::runQueued()
{
    std::function<void()> call;
    {
        std::lock_guard lock(mutex);
        if (queued.empty())
            return;
        call = std::move(queued.front());
        queued.pop_front();
    }
    call();
}

void Win32View::Impl::trayMenu()
{
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kTrayOpenCommand, L"otevřít");
    AppendMenuW(menu, MF_STRING, kTrayQuitCommand, L"ukončit");
    POINT at = {};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only while the window
    // is in the foreground.
    SetForegroundWindow(window);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window, nullptr);
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

void Win32View::Impl::command(HWND from, int code)
{
    MainWindow* w = logic();
    if (!w || silent)
        return;
    const auto is = [&](Win32Control c) { return controls.count(c) && from == at(c); };
    if (is(Win32Control::PrinterBox)) {
        if (code == CBN_EDITUPDATE) {
            complete();
        } else if (code == CBN_EDITCHANGE) {
            w->printerBoxChanged();
        } else if (code == CBN_SELCHANGE) {
            // The edit shows the chosen entry only after this notification:
            // put it there first, so the handler reads it.
            HWND box = at(Win32Control::PrinterBox);
            const LRESULT index = SendMessageW(box, CB_GETCURSEL, 0, 0);
            if (index != CB_ERR) {
                const LRESULT length = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
                std::wstring entry(static_cast<std::size_t>(length) + 1, L'\0');
                SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(entry.data()));
                entry.resize(static_cast<std::size_t>(length));
                SetWindowTextW(box, entry.c_str());
                typedLength = entry.size();
            }
            w->printerBoxChanged();
        }
    } else if (is(Win32Control::PortEdit) && code == EN_KILLFOCUS) {
        // Only when the focus moves on to another control of the window, not
        // when the window itself loses it.
        HWND focus = GetFocus();
        if (focus && IsChild(window, focus))
            w->portEditExited();
    } else if (code == BN_CLICKED) {
        if (is(Win32Control::StartButton))
            w->startButtonClicked();
        else if (is(Win32Control::RefreshButton))
            w->refreshButtonClicked();
        else if (is(Win32Control::ServiceButton))
            w->serviceButtonClicked();
        else if (is(Win32Control::InstallButton))
            w->installButtonClicked();
    }
}

LRESULT CALLBACK Win32View::Impl::checkBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                               DWORD_PTR data)
{
    // The space bar toggles the box at its release when it pressed the box.
    const bool spaceToggles = message == WM_KEYUP && wParam == VK_SPACE &&
                              (SendMessageW(hwnd, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
    const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
    // The release of any mouse button, or of the space bar that toggled the
    // box, after the box has handled it: keyboard and mouse start the same
    // handler.
    if (message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP || spaceToggles) {
        auto* self = reinterpret_cast<Impl*>(data);
        if (MainWindow* w = self->logic()) {
            if (hwnd == self->at(Win32Control::AutoStartBox))
                w->autoStartBoxClicked();
            else
                w->startWithSystemBoxClicked();
        }
    }
    return result;
}

LRESULT CALLBACK Win32View::Impl::pageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The pages hand their controls' notifications to the main window.
    if (message == WM_COMMAND || message == WM_NOTIFY || message == WM_CTLCOLORSTATIC ||
        message == WM_CTLCOLORBTN)
        return SendMessageW(GetParent(hwnd), message, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK Win32View::Impl::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || hwnd != self->window || !self->window)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT Win32View::Impl::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    MainWindow* w = logic();
    switch (message) {
    case WM_COMMAND:
        if (lParam == 0) {
            if (LOWORD(wParam) == kTrayOpenCommand && w)
                w->openActionTriggered();
            else if (LOWORD(wParam) == kTrayQuitCommand && w)
                w->quitActionTriggered();
            return 0;
        }
        command(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        return 0;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->hwndFrom == tabs && header->code == TCN_SELCHANGE)
            showPage(static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0)));
        return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        // Labels and check boxes on the pages' face colour.
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SIZE:
        if (wParam == SIZE_MINIMIZED) {
            // After the minimize has been handled, so hiding does not fight it.
            PostMessageW(window, kMinimizedMessage, 0, 0);
        } else {
            layout();
        }
        return 0;
    case WM_SHOWWINDOW:
        if (wParam)
            PostMessageW(window, kShownMessage, 0, 0);
        break;
    case kShownMessage:
        if (w && IsWindowVisible(window))
            w->windowShown();
        return 0;
    case kMinimizedMessage:
        if (w && IsIconic(window))
            w->windowMinimized();
        return 0;
    case kCallMessage:
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    case kQueueMessage:
        runQueued();
        return 0;
    case kTrayCallbackMessage:
        switch (LOWORD(lParam)) {
        case WM_LBUTTONDBLCLK:
        case WM_MBUTTONDBLCLK:
            KillTimer(window, kTrayMenuTimer);
            if (w)
                w->trayIconDoubleClicked();
            break;
        case WM_RBUTTONDBLCLK:
            KillTimer(window, kTrayMenuTimer);
            trayRightDoubleClicked = true;
            break;
        case WM_RBUTTONUP:
            // The menu waits for the double-click time, so a right
            // double-click restores the window instead, once its second
            // press is released.
            if (std::exchange(trayRightDoubleClicked, false)) {
                if (w)
                    w->trayIconDoubleClicked();
            } else {
                SetTimer(window, kTrayMenuTimer, GetDoubleClickTime(), nullptr);
            }
            break;
        default: break;
        }
        return 0;
    case WM_TIMER:
        if (wParam == kTrayMenuTimer) {
            KillTimer(window, kTrayMenuTimer);
            trayMenu();
        }
        return 0;
    case WM_CLOSE:
        // The close button ends the program; a refused close (the settings
        // could not be saved) keeps the window. The window itself stays
        // until the logic has gone, so a printer request under way during
        // the listener's stop still finds its controls.
        if (w && !w->windowClosing())
            return 0;
        closed = true;
        ShowWindow(window, SW_HIDE);
        PostQuitMessage(0);
        return 0;
    default:
        if (message == taskbarCreated && taskbarCreated != 0) {
            addTrayIcon();  // the shell started anew
            return 0;
        }
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// ---------------------------------------------------------------------------

Win32View::Win32View() : impl_(std::make_unique<Impl>(*this))
{
    impl_->tip = L"lintradesk";
    impl_->build();
}

Win32View::~Win32View()
{
    if (impl_->trayShown) {
        NOTIFYICONDATAW data = {};
        data.cbSize = sizeof(data);
        data.hWnd = impl_->window;
        data.uID = kTrayIconId;
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    HWND window = impl_->window;
    impl_->window = nullptr;
    DestroyWindow(window);
    for (HFONT f : {impl_->font, impl_->logFont})
        if (f)
            DeleteObject(f);
    // A WM_QUIT of this window's close must not end a later loop.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

void Win32View::show()
{
    ShowWindow(impl_->window, SW_SHOWNORMAL);
    UpdateWindow(impl_->window);
}

int Win32View::run()
{
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        impl_->deliver(msg);
    return static_cast<int>(msg.wParam);
}

bool Win32View::closed() const
{
    return impl_->closed;
}

bool Win32View::trayShown() const
{
    return impl_->trayShown;
}

std::string Win32View::trayTip() const
{
    return fromWide(impl_->tip);
}

std::string Win32View::lastBalloon() const
{
    return impl_->lastBalloon;
}

HWND Win32View::windowHandle() const
{
    return impl_->window;
}

HWND Win32View::controlHandle(Win32Control control) const
{
    return impl_->at(control);
}

HWND Win32View::pageHandle(int index) const
{
    return impl_->pages[index];
}

// ---------------------------------------------------------------------------
// MainWindowView

namespace {

class Silence {
public:
    explicit Silence(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~Silence() { flag_ = was_; }
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

private:
    bool& flag_;
    bool was_;
};

Win32Control controlOf(Button button)
{
    switch (button) {
    case Button::Start: return Win32Control::StartButton;
    case Button::Refresh: return Win32Control::RefreshButton;
    case Button::Service: return Win32Control::ServiceButton;
    case Button::Install: return Win32Control::InstallButton;
    }
    return Win32Control::StartButton;
}

} // namespace

void Win32View::setPrinterEntries(const std::vector<std::string>& names)
{
    const Silence quiet(impl_->silent);
    HWND box = impl_->at(Win32Control::PrinterBox);
    SendMessageW(box, CB_RESETCONTENT, 0, 0);
    for (const std::string& name : names)
        SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(toWide(name).c_str()));
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetWindowTextW(box, L"");
    impl_->typedLength = 0;
}

void Win32View::selectPrinter(int index)
{
    const Silence quiet(impl_->silent);
    HWND box = impl_->at(Win32Control::PrinterBox);
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    if (index < 0)
        SetWindowTextW(box, L"");
    impl_->typedLength = windowText(box).size();
}

void Win32View::setPrinterText(const std::string& value)
{
    const Silence quiet(impl_->silent);
    HWND box = impl_->at(Win32Control::PrinterBox);
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetWindowTextW(box, toWide(value).c_str());
    impl_->typedLength = windowText(box).size();
}

std::string Win32View::printerText()
{
    return fromWide(windowText(impl_->at(Win32Control::PrinterBox)));
}

std::string Win32View::portText()
{
    return fromWide(windowText(impl_->at(Win32Control::PortEdit)));
}

void Win32View::setPortText(const std::string& value)
{
    const Silence quiet(impl_->silent);
    SetWindowTextW(impl_->at(Win32Control::PortEdit), toWide(value).c_str());
}

bool Win32View::autoStartChecked()
{
    return isChecked(impl_->at(Win32Control::AutoStartBox));
}

void Win32View::setAutoStartChecked(bool on)
{
    SendMessageW(impl_->at(Win32Control::AutoStartBox), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool Win32View::startWithSystemChecked()
{
    return isChecked(impl_->at(Win32Control::StartWithSystemBox));
}

void Win32View::setStartWithSystemChecked(bool on)
{
    SendMessageW(impl_->at(Win32Control::StartWithSystemBox), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Win32View::showSettingsPage()
{
    SendMessageW(impl_->tabs, TCM_SETCURSEL, 0, 0);
    impl_->showPage(0);
}

void Win32View::setSettingsNotice(const std::string& value)
{
    HWND notice = impl_->at(Win32Control::SettingsNotice);
    SetWindowTextW(notice, toWide(value).c_str());
    ShowWindow(notice, value.empty() ? SW_HIDE : SW_SHOW);
}

std::string Win32View::caption(Button button)
{
    return fromWide(windowText(impl_->at(controlOf(button))));
}

void Win32View::setCaption(Button button, const std::string& value)
{
    SetWindowTextW(impl_->at(controlOf(button)), toWide(value).c_str());
}

void Win32View::setEnabled(Button button, bool on)
{
    EnableWindow(impl_->at(controlOf(button)), on ? TRUE : FALSE);
}

void Win32View::setServiceStateText(const std::string& value)
{
    SetWindowTextW(impl_->at(Win32Control::ServiceStateLabel), toWide(value).c_str());
}

void Win32View::setLogLines(const std::vector<std::string>& lines)
{
    std::string all;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            all += "\r\n";
        all += lines[i];
    }
    SetWindowTextW(impl_->at(Win32Control::LogView), toWide(all).c_str());
}

void Win32View::appendLogLine(const std::string& line)
{
    HWND log = impl_->at(Win32Control::LogView);
    const int length = GetWindowTextLengthW(log);
    const std::wstring added = (length > 0 ? L"\r\n" : L"") + toWide(line);
    SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
    SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

void Win32View::messageBox(BoxIcon icon, const std::string& boxCaption, const std::string& boxText)
{
    MessageBoxW(impl_->window, toWide(boxText).c_str(), toWide(boxCaption).c_str(),
                static_cast<UINT>(MB_OK | (icon == BoxIcon::Error ? MB_ICONERROR : MB_ICONINFORMATION)));
}

bool Win32View::hasTray()
{
    if (!impl_->trayShown)
        impl_->addTrayIcon();  // a tray that has come since
    return impl_->trayShown;
}

void Win32View::setTrayHint(const std::string& hint)
{
    impl_->tip = toWide(hint);
    impl_->modifyTray(NIF_TIP, [&](NOTIFYICONDATAW& data) { copyInto(data.szTip, impl_->tip); });
}

void Win32View::showBalloon(const std::string& balloon)
{
    impl_->lastBalloon = balloon;
    impl_->modifyTray(NIF_INFO, [&](NOTIFYICONDATAW& data) {
        copyInto(data.szInfo, toWide(balloon));
        data.szInfoTitle[0] = L'\0';
        data.dwInfoFlags = NIIF_NONE;
    });
}

void Win32View::hideToTray()
{
    ShowWindow(impl_->window, SW_HIDE);
}

void Win32View::restoreWindow()
{
    // One step: showing a hidden minimized window first maps it minimized,
    // and a window manager may then miss the restore that follows.
    ShowWindow(impl_->window, SW_RESTORE);
    SetForegroundWindow(impl_->window);
}

void Win32View::closeWindow()
{
    SendMessageW(impl_->window, WM_CLOSE, 0, 0);
}

void Win32View::callOnMainThread(const std::function<void()>& call)
{
    if (GetCurrentThreadId() == impl_->thread) {
        call();
        return;
    }
    // Through the window's queue: a modal box's loop runs it as well.
    std::promise<void> done;
    const std::function<void()> step = [&] {
        call();
        done.set_value();
    };
    std::future<void> ran = done.get_future();
    if (!PostMessageW(impl_->window, kCallMessage, 0, reinterpret_cast<LPARAM>(&step)))
        return;
    ran.wait();
}

void Win32View::queueOnMainThread(std::function<void()> call)
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->queued.push_back(std::move(call));
    }
    PostMessageW(impl_->window, kQueueMessage, 0, 0);
}

void Win32View::processEvents(bool userInput)
{
    MSG msg;
    if (userInput) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that ends
                return;
            }
            impl_->deliver(msg);
        }
        return;
    }
    // Only the calls of other threads, and painting.
    while (PeekMessageW(&msg, impl_->window, kCallMessage, kQueueMessage, PM_REMOVE))
        DispatchMessageW(&msg);
    while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))
        DispatchMessageW(&msg);
}

} // namespace lintra::desktop
