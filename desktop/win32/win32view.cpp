// The Win32 view of lintradesk's main window: user32, comctl32 and shell32
// only, Unicode throughout.
#include "desktop/win32/win32view.h"

#include <windows.h>
#include <windowsx.h>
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

bool isChecked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Copies a text into a fixed field, cut to its size.
template <std::size_t N>
void copyInto(wchar_t (&field)[N], const std::wstring& text)
{
    const std::size_t n = std::min(text.size(), N - 1);
    std::copy_n(text.begin(), n, field);
    field[n] = L'\0';
}

HINSTANCE thisModule() { return GetModuleHandleW(nullptr); }

// Fonts and icons the view makes, deleted with their owner.
struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
struct IconDeleter {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// The program's icon from the resources at the size, or a copy of the
// system's application icon.
UniqueIcon programIcon(int size)
{
    auto* icon = static_cast<HICON>(LoadImageW(thisModule(), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    return UniqueIcon(icon ? icon : CopyIcon(LoadIconW(nullptr, IDI_APPLICATION)));
}

// The design is drawn at 96 DPI; every size in pixels is scaled to the
// window's DPI.
constexpr int kDesignDpi = 96;

// The per-monitor DPI calls of Windows 10, looked up at run time so the
// program still starts on older systems, which then give the system's DPI.
template <typename Call>
Call user32Call(const char* name)
{
    // Through a plain function pointer: the cast between two function types.
    return reinterpret_cast<Call>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

UINT dpiOf(HWND hwnd)
{
    static const auto call = user32Call<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    if (call)
        return call(hwnd);
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

int metricAt(int index, UINT dpi)
{
    static const auto call = user32Call<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi");
    return call ? call(index, dpi) : GetSystemMetrics(index);
}

RECT frameAt(RECT client, DWORD style, UINT dpi)
{
    static const auto call =
        user32Call<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
    if (!call || !call(&client, style, FALSE, 0, dpi))
        AdjustWindowRectEx(&client, style, FALSE, 0);
    return client;
}

// Windows made on this thread while it lives are Per-Monitor-V2 aware: they
// get WM_DPICHANGED and draw at their monitor's DPI.
class PerMonitorAwareness {
public:
    PerMonitorAwareness()
    {
        using Context = HANDLE;
        static const auto set = user32Call<Context(WINAPI*)(Context)>("SetThreadDpiAwarenessContext");
        if (set) {
            set_ = set;
            // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
            was_ = set(reinterpret_cast<Context>(static_cast<INT_PTR>(-4)));
        }
    }
    ~PerMonitorAwareness()
    {
        if (set_ && was_)
            set_(was_);
    }
    PerMonitorAwareness(const PerMonitorAwareness&) = delete;
    PerMonitorAwareness& operator=(const PerMonitorAwareness&) = delete;

private:
    HANDLE(WINAPI* set_)(HANDLE) = nullptr;
    HANDLE was_ = nullptr;
};

// Where each control sits at the design DPI, inside its page (or the window).
struct DesignPlace {
    Win32Control control;
    int x, y, width, height;
};
constexpr DesignPlace kDesignPlaces[] = {
    {Win32Control::PrinterLabel, 3, 16, 200, 15},
    {Win32Control::PrinterBox, 3, 32, 249, 200},
    {Win32Control::PortLabel, 272, 16, 121, 15},
    {Win32Control::PortEdit, 272, 32, 121, 23},
    {Win32Control::AutoStartBox, 272, 88, 185, 17},
    {Win32Control::StartWithSystemBox, 272, 120, 185, 17},
    {Win32Control::StartButton, 3, 84, 75, 25},
    {Win32Control::SettingsNotice, 3, 150, 452, 60},
    {Win32Control::ServiceStateLabel, 136, 24, 320, 17},
    {Win32Control::RefreshButton, 16, 20, 89, 25},
    {Win32Control::ServiceButton, 16, 51, 89, 25},
    {Win32Control::StatusLink, 136, 55, 120, 17},
    {Win32Control::InstallButton, 16, 96, 89, 25},
    {Win32Control::PortList, 3, 8, 170, 160},
    {Win32Control::PortPagePortLabel, 185, 8, 121, 15},
    {Win32Control::PortPagePortEdit, 185, 24, 121, 23},
    {Win32Control::PortPagePrinterLabel, 185, 56, 200, 15},
    {Win32Control::PortPagePrinterBox, 185, 72, 249, 200},
    {Win32Control::AddPortButton, 185, 112, 75, 25},
    {Win32Control::ChangePortButton, 268, 112, 75, 25},
    {Win32Control::RemovePortButton, 351, 112, 75, 25},
};
constexpr int kDesignClientWidth = 464;
constexpr int kDesignClientHeight = 261;
constexpr int kDesignStatusHeight = 19;
// The printer box's field 23 pixels high, as the design has it.
constexpr int kDesignComboItemHeight = 17;
// Segoe UI at 9 points: 12 pixels high at the design DPI.
constexpr int kDesignFontHeight = 12;
constexpr DWORD kWindowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | WS_CLIPCHILDREN;

}  // namespace

struct Win32View::Impl {
    Win32View& owner;
    DWORD thread = GetCurrentThreadId();
    HWND window = nullptr;
    HWND tabs = nullptr;
    HWND pages[kPageCount] = {};
    std::map<Win32Control, HWND> controls;
    UINT dpi = kDesignDpi;
    UniqueFont font;
    UniqueFont logFont;  // the same face, with the Central European character set
    UniqueIcon bigIcon;
    UniqueIcon smallIcon;
    UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    bool trayShown = false;
    bool trayRightDoubleClicked = false;
    bool trayRightReleased = false;  // a right release whose WM_CONTEXTMENU is still to come
    std::wstring tip;
    std::string lastBalloon;
    bool closed = false;
    bool silent = false;  // changes made by the logic start no handler
    // The length of the text typed into each printer box, for its completion.
    std::map<HWND, std::size_t> typedLength;

    std::mutex mutex;
    std::deque<std::function<void()>> queued;

    explicit Impl(Win32View& view) : owner(view) {}

    MainWindow* logic() const { return owner.boundWindow(); }
    HWND at(Win32Control c) const { return controls.at(c); }

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK pageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK checkBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR data);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void command(HWND from, int code);

    void registerClasses();
    void build();
    HWND child(HWND parent, Win32Control c, const wchar_t* cls, const wchar_t* text, DWORD style,
               DWORD exStyle = 0);
    int scaled(int designPixels) const { return MulDiv(designPixels, static_cast<int>(dpi), kDesignDpi); }
    void makeFontsAndIcons();
    void placeControls();
    void layout();
    void addTrayIcon();
    void modifyTray(UINT flags, const std::function<void(NOTIFYICONDATAW&)>& fill);
    void showPage(int index);
    void complete(HWND box);
    // Replaces a printer box's entries, selecting none, with an empty text.
    void fillPrinterBox(HWND box, const std::vector<std::string>& names);
    // The chosen entry of a printer box into its edit, before its handler reads it.
    void showChosenEntry(HWND box);
    bool switchPageByKey(const MSG& msg);
    void deliver(MSG& msg);
    void runQueued();
    void trayMenu(POINT at);
    bool keyboardTrayEvent(UINT event) const;

    // One handler per message of the main window.
    LRESULT onCommand(WPARAM wParam, LPARAM lParam);
    LRESULT onNotify(LPARAM lParam);
    LRESULT onControlColour(WPARAM wParam);
    LRESULT onSize(WPARAM wParam);
    LRESULT onTray(WPARAM wParam, LPARAM lParam);
    LRESULT onTimer(WPARAM wParam);
    LRESULT onClose();
    LRESULT onDpiChanged(WPARAM wParam, LPARAM lParam);
};

void Win32View::Impl::registerClasses()
{
    // No class icons: each window sets its own at its DPI (WM_SETICON). A
    // second view finds the classes registered.
    for (auto [name, procedure] : {std::pair{kWindowClass, &windowProc}, std::pair{kPageClass, &pageProc}}) {
        WNDCLASSEXW cls = {};
        cls.cbSize = sizeof(cls);
        cls.lpfnWndProc = procedure;
        cls.hInstance = thisModule();
        cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        cls.lpszClassName = name;
        RegisterClassExW(&cls);
    }
}

HWND Win32View::Impl::child(HWND parent, Win32Control c, const wchar_t* cls, const wchar_t* text, DWORD style,
                            DWORD exStyle)
{
    // Placed by placeControls() at the window's DPI.
    HWND hwnd = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(static_cast<int>(c) + 100)),
                                thisModule(), nullptr);
    if (!hwnd)
        throw std::runtime_error("the window's controls cannot be created");
    controls[c] = hwnd;
    return hwnd;
}

void Win32View::Impl::makeFontsAndIcons()
{
    const auto face = [&](BYTE charset) {
        return UniqueFont(CreateFontW(-scaled(kDesignFontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                      charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                      DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI"));
    };
    font = face(DEFAULT_CHARSET);
    logFont = face(EASTEUROPE_CHARSET);
    bigIcon = programIcon(metricAt(SM_CXICON, dpi));
    smallIcon = programIcon(metricAt(SM_CXSMICON, dpi));
}

void Win32View::Impl::placeControls()
{
    for (const auto& [control, handle] : controls)
        SendMessageW(handle, WM_SETFONT,
                     reinterpret_cast<WPARAM>(control == Win32Control::LogView ? logFont.get() : font.get()),
                     FALSE);
    for (const DesignPlace& p : kDesignPlaces)
        MoveWindow(at(p.control), scaled(p.x), scaled(p.y), scaled(p.width), scaled(p.height), FALSE);
    for (Win32Control box : {Win32Control::PrinterBox, Win32Control::PortPagePrinterBox})
        SendMessageW(at(box), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), scaled(kDesignComboItemHeight));
    if (window) {
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon.get()));
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon.get()));
    }
    layout();
}

void Win32View::Impl::build()
{
    INITCOMMONCONTROLSEX init = {sizeof(init),
                                 ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
    InitCommonControlsEx(&init);
    const PerMonitorAwareness awareness;
    registerClasses();

    // The client area at the design size, centred on the desktop; a border
    // that can be resized, no maximize button. Made at the design DPI, then
    // sized for the DPI of the monitor it is on.
    window = CreateWindowExW(0, kWindowClass, toWide(kWindowCaption).c_str(), kWindowStyle, CW_USEDEFAULT,
                             CW_USEDEFAULT, kDesignClientWidth, kDesignClientHeight, nullptr, nullptr,
                             thisModule(), this);
    if (!window)
        throw std::runtime_error("the main window cannot be created");
    dpi = dpiOf(window);
    makeFontsAndIcons();
    const RECT frame =
        frameAt({0, 0, scaled(kDesignClientWidth), scaled(kDesignClientHeight)}, kWindowStyle, dpi);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);

    tabs = child(window, Win32Control::Pages, WC_TABCONTROLW, L"", WS_CLIPSIBLINGS | WS_TABSTOP);
    const std::wstring captions[kPageCount] = {L"nastavení", L"log", L"služba", toWide(kPrintersPageCaption)};
    for (int i = 0; i < kPageCount; ++i) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(captions[i].c_str());
        SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        pages[i] = CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 10,
                                   10, window, nullptr, thisModule(), this);
        SetWindowPos(pages[i], HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }

    // "nastavení"
    HWND settings = pages[0];
    child(settings, Win32Control::PrinterLabel, L"STATIC", L"seznam tiskáren", 0);
    child(settings, Win32Control::PrinterBox, WC_COMBOBOXW, L"",
          CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP);
    child(settings, Win32Control::PortLabel, L"STATIC", L"port", 0);
    child(settings, Win32Control::PortEdit, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE);
    for (auto [c, text] : {std::pair{Win32Control::AutoStartBox, L"automaticky spustit server"},
                           std::pair{Win32Control::StartWithSystemBox, L"po spuštění windows"}}) {
        HWND check = child(settings, c, L"BUTTON", text, BS_AUTOCHECKBOX | WS_TABSTOP);
        SetWindowSubclass(check, checkBoxProc, 1, reinterpret_cast<DWORD_PTR>(this));
    }
    child(settings, Win32Control::StartButton, L"BUTTON", toWide(kStartCaption).c_str(),
          BS_PUSHBUTTON | WS_TABSTOP);
    // The notice below the controls: wrapped text, hidden while empty.
    HWND notice = child(settings, Win32Control::SettingsNotice, L"STATIC", L"", SS_NOPREFIX | SS_LEFT);
    ShowWindow(notice, SW_HIDE);

    // "log": a plain-text view with word wrap and a vertical scroll bar,
    // filling its page.
    HWND log = child(pages[1], Win32Control::LogView, L"EDIT", L"",
                     ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_NOHIDESEL | WS_VSCROLL);
    SendMessageW(log, EM_SETLIMITTEXT, 0, 0);

    // "služba"
    HWND service = pages[2];
    child(service, Win32Control::ServiceStateLabel, L"STATIC", toWide(kDesignStateText).c_str(), SS_NOPREFIX);
    child(service, Win32Control::RefreshButton, L"BUTTON", L"aktualizovat", BS_PUSHBUTTON | WS_TABSTOP);
    child(service, Win32Control::ServiceButton, L"BUTTON", toWide(kStartCaption).c_str(),
          BS_PUSHBUTTON | WS_TABSTOP);
    child(service, Win32Control::InstallButton, L"BUTTON", toWide(kInstallCaption).c_str(),
          BS_PUSHBUTTON | WS_TABSTOP);
    // The status page of the running service; the window's logic opens it.
    HWND link = child(service, Win32Control::StatusLink, WC_LINK,
                      (L"<a>" + toWide(kStatusLinkText) + L"</a>").c_str(), WS_TABSTOP);
    EnableWindow(link, FALSE);

    // "tiskárny": the further printers' list, the port field and the printer
    // box beside it, the three buttons below them.
    HWND printers = pages[3];
    child(printers, Win32Control::PortList, L"LISTBOX", L"",
          LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE);
    child(printers, Win32Control::PortPagePortLabel, L"STATIC", L"port", 0);
    child(printers, Win32Control::PortPagePortEdit, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP,
          WS_EX_CLIENTEDGE);
    child(printers, Win32Control::PortPagePrinterLabel, L"STATIC", L"tiskárna", 0);
    child(printers, Win32Control::PortPagePrinterBox, WC_COMBOBOXW, L"",
          CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP);
    for (auto [c, text] : {std::pair{Win32Control::AddPortButton, kAddPortCaption},
                           std::pair{Win32Control::ChangePortButton, kChangePortCaption},
                           std::pair{Win32Control::RemovePortButton, kRemovePortCaption}})
        child(printers, c, L"BUTTON", toWide(text).c_str(), BS_PUSHBUTTON | WS_TABSTOP);

    // The status bar with nothing in it (placed by the layout, not by itself).
    child(window, Win32Control::StatusBar, STATUSCLASSNAMEW, L"",
          SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN);

    placeControls();
    showPage(0);
    addTrayIcon();
}

void Win32View::Impl::layout()
{
    RECT client = {};
    GetClientRect(window, &client);
    const int statusHeight = scaled(kDesignStatusHeight);
    if (controls.count(Win32Control::StatusBar))
        MoveWindow(at(Win32Control::StatusBar), 0, client.bottom - statusHeight, client.right, statusHeight,
                   TRUE);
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
    for (int i = 0; i < kPageCount; ++i)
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
    data.hIcon = smallIcon.get();
    copyInto(data.szTip, tip);
    // No tray (no shell, or none that answers): minimizing then leaves the
    // window on the taskbar.
    trayShown = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    // Version 4: the shell tells the icon's selection (NIN_SELECT, with the
    // keyboard NIN_KEYSELECT) and its context menu (WM_CONTEXTMENU, also from
    // Shift+F10 or the menu key), with the place in wParam.
    data.uVersion = NOTIFYICON_VERSION_4;
    if (trayShown)
        Shell_NotifyIconW(NIM_SETVERSION, &data);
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

void Win32View::Impl::complete(HWND box)
{
    // Typing completes to the first entry that begins with the typed text
    // (ignoring case); deleting does not. The typed part stays as typed, only
    // the rest of the entry is added.
    const std::wstring typed = windowText(box);
    const bool grew = typed.size() > typedLength[box];
    typedLength[box] = typed.size();
    if (!grew || typed.empty())
        return;
    const LRESULT found =
        SendMessageW(box, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(typed.c_str()));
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

void Win32View::Impl::showChosenEntry(HWND box)
{
    // The edit shows the chosen entry only after the notification: put it
    // there first, so the handler reads it.
    const LRESULT index = SendMessageW(box, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR)
        return;
    const LRESULT length = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    std::wstring entry(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(entry.data()));
    entry.resize(static_cast<std::size_t>(length));
    SetWindowTextW(box, entry.c_str());
    typedLength[box] = entry.size();
}

bool Win32View::Impl::switchPageByKey(const MSG& msg)
{
    // Ctrl+Tab and Ctrl+Shift+Tab go to the next and the previous page.
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_TAB || GetKeyState(VK_CONTROL) >= 0)
        return false;
    if (msg.hwnd != window && !IsChild(window, msg.hwnd))
        return false;
    const int current = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
    const int step = GetKeyState(VK_SHIFT) < 0 ? kPageCount - 1 : 1;
    SendMessageW(tabs, TCM_SETCURFOCUS, static_cast<WPARAM>((current + step) % kPageCount), 0);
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

void Win32View::Impl::trayMenu(POINT at)
{
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kTrayOpenCommand, L"otevřít");
    AppendMenuW(menu, MF_STRING, kTrayQuitCommand, L"ukončit");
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
            complete(from);
        } else if (code == CBN_EDITCHANGE) {
            w->printerBoxChanged();
        } else if (code == CBN_SELCHANGE) {
            showChosenEntry(from);
            w->printerBoxChanged();
        }
    } else if (is(Win32Control::PortPagePrinterBox)) {
        if (code == CBN_EDITUPDATE)
            complete(from);
        else if (code == CBN_SELCHANGE)
            showChosenEntry(from);
    } else if (is(Win32Control::PortList) && code == LBN_SELCHANGE) {
        w->portRowSelected();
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
        else if (is(Win32Control::AddPortButton))
            w->addPortClicked();
        else if (is(Win32Control::ChangePortButton))
            w->changePortClicked();
        else if (is(Win32Control::RemovePortButton))
            w->removePortClicked();
    }
}

LRESULT CALLBACK Win32View::Impl::checkBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                               UINT_PTR, DWORD_PTR data)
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
        return onCommand(wParam, lParam);
    case WM_NOTIFY:
        return onNotify(lParam);
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        return onControlColour(wParam);
    case WM_SIZE:
        return onSize(wParam);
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
        return onTray(wParam, lParam);
    case WM_TIMER:
        return onTimer(wParam);
    case WM_CLOSE:
        return onClose();
    case WM_DPICHANGED:
        return onDpiChanged(wParam, lParam);
    default:
        if (message == taskbarCreated && taskbarCreated != 0) {
            addTrayIcon();  // the shell started anew
            return 0;
        }
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT Win32View::Impl::onCommand(WPARAM wParam, LPARAM lParam)
{
    if (lParam != 0) {
        command(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        return 0;
    }
    // The tray menu's items.
    if (MainWindow* w = logic()) {
        if (LOWORD(wParam) == kTrayOpenCommand)
            w->openActionTriggered();
        else if (LOWORD(wParam) == kTrayQuitCommand)
            w->quitActionTriggered();
    }
    return 0;
}

LRESULT Win32View::Impl::onNotify(LPARAM lParam)
{
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->hwndFrom == tabs && header->code == TCN_SELCHANGE)
        showPage(static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0)));
    // A click on the link, or the Enter key on it.
    if (header->hwndFrom == at(Win32Control::StatusLink) &&
        (header->code == NM_CLICK || header->code == NM_RETURN))
        if (MainWindow* w = logic())
            w->statusLinkClicked();
    return 0;
}

LRESULT Win32View::Impl::onControlColour(WPARAM wParam)
{
    // Labels and check boxes on the pages' face colour.
    HDC dc = reinterpret_cast<HDC>(wParam);
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

LRESULT Win32View::Impl::onSize(WPARAM wParam)
{
    if (wParam == SIZE_MINIMIZED)
        PostMessageW(window, kMinimizedMessage, 0, 0);  // after the minimize, so hiding does not fight it
    else
        layout();
    return 0;
}

bool Win32View::Impl::keyboardTrayEvent(UINT event) const
{
    // Enter or space on the icon, or Shift+F10 / the menu key, which come
    // without a release of the right button just before.
    return event == NIN_KEYSELECT || (event == WM_CONTEXTMENU && !trayRightReleased);
}

LRESULT Win32View::Impl::onTray(WPARAM wParam, LPARAM lParam)
{
    // Version 4: the event in the low word of lParam, the place in wParam.
    const UINT event = LOWORD(lParam);
    MainWindow* w = logic();
    if (keyboardTrayEvent(event)) {
        KillTimer(window, kTrayMenuTimer);
        trayMenu({GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)});
        return 0;
    }
    switch (event) {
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
        // The menu waits for the double-click time, so a right double-click
        // restores the window instead, once its second press is released.
        // The WM_CONTEXTMENU that follows this release is the same click.
        trayRightReleased = true;
        if (std::exchange(trayRightDoubleClicked, false)) {
            if (w)
                w->trayIconDoubleClicked();
        } else {
            SetTimer(window, kTrayMenuTimer, GetDoubleClickTime(), nullptr);
        }
        break;
    case WM_CONTEXTMENU:
        trayRightReleased = false;
        break;
    default:
        break;
    }
    return 0;
}

LRESULT Win32View::Impl::onTimer(WPARAM wParam)
{
    if (wParam == kTrayMenuTimer) {
        KillTimer(window, kTrayMenuTimer);
        POINT at = {};
        GetCursorPos(&at);
        trayMenu(at);
    }
    return 0;
}

LRESULT Win32View::Impl::onClose()
{
    // The close button ends the program; a refused close (the settings could
    // not be saved) keeps the window. The window itself stays until the logic
    // has gone, so a printer request under way during the listener's stop
    // still finds its controls.
    if (MainWindow* w = logic(); w && !w->windowClosing())
        return 0;
    closed = true;
    ShowWindow(window, SW_HIDE);
    PostQuitMessage(0);
    return 0;
}

LRESULT Win32View::Impl::onDpiChanged(WPARAM wParam, LPARAM lParam)
{
    // The window moved to a monitor of another DPI (or the DPI changed):
    // fonts, icons and places anew, in the frame the system suggests.
    dpi = HIWORD(wParam);
    makeFontsAndIcons();
    const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    placeControls();
    modifyTray(NIF_ICON, [&](NOTIFYICONDATAW& data) { data.hIcon = smallIcon.get(); });
    return 0;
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

bool Win32View::closed() const { return impl_->closed; }

bool Win32View::trayShown() const { return impl_->trayShown; }

std::string Win32View::trayTip() const { return fromWide(impl_->tip); }

std::string Win32View::lastBalloon() const { return impl_->lastBalloon; }

unsigned Win32View::dpi() const { return impl_->dpi; }

HWND Win32View::windowHandle() const { return impl_->window; }

HWND Win32View::controlHandle(Win32Control control) const { return impl_->at(control); }

HWND Win32View::pageHandle(int index) const { return impl_->pages[index]; }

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
    case Button::Start:
        return Win32Control::StartButton;
    case Button::Refresh:
        return Win32Control::RefreshButton;
    case Button::Service:
        return Win32Control::ServiceButton;
    case Button::Install:
        return Win32Control::InstallButton;
    case Button::AddPort:
        return Win32Control::AddPortButton;
    case Button::ChangePort:
        return Win32Control::ChangePortButton;
    case Button::RemovePort:
        return Win32Control::RemovePortButton;
    }
    return Win32Control::StartButton;
}

}  // namespace

void Win32View::Impl::fillPrinterBox(HWND box, const std::vector<std::string>& names)
{
    const Silence quiet(silent);
    SendMessageW(box, CB_RESETCONTENT, 0, 0);
    for (const std::string& name : names)
        SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(toWide(name).c_str()));
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetWindowTextW(box, L"");
    typedLength[box] = 0;
}

void Win32View::setPrinterEntries(const std::vector<std::string>& names)
{
    impl_->fillPrinterBox(impl_->at(Win32Control::PrinterBox), names);
}

void Win32View::selectPrinter(int index)
{
    const Silence quiet(impl_->silent);
    HWND box = impl_->at(Win32Control::PrinterBox);
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    if (index < 0)
        SetWindowTextW(box, L"");
    impl_->typedLength[box] = windowText(box).size();
}

void Win32View::setPrinterText(const std::string& value)
{
    const Silence quiet(impl_->silent);
    HWND box = impl_->at(Win32Control::PrinterBox);
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetWindowTextW(box, toWide(value).c_str());
    impl_->typedLength[box] = windowText(box).size();
}

std::string Win32View::printerText() { return fromWide(windowText(impl_->at(Win32Control::PrinterBox))); }

void Win32View::setPortRows(const std::vector<std::string>& rows)
{
    const Silence quiet(impl_->silent);
    HWND list = impl_->at(Win32Control::PortList);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const std::string& row : rows)
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(toWide(row).c_str()));
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

int Win32View::selectedPortRow()
{
    const LRESULT row = SendMessageW(impl_->at(Win32Control::PortList), LB_GETCURSEL, 0, 0);
    return row == LB_ERR ? -1 : static_cast<int>(row);
}

void Win32View::setPortPrinterEntries(const std::vector<std::string>& names)
{
    impl_->fillPrinterBox(impl_->at(Win32Control::PortPagePrinterBox), names);
}

std::string Win32View::portPagePortText()
{
    return fromWide(windowText(impl_->at(Win32Control::PortPagePortEdit)));
}

void Win32View::setPortPagePortText(const std::string& value)
{
    const Silence quiet(impl_->silent);
    SetWindowTextW(impl_->at(Win32Control::PortPagePortEdit), toWide(value).c_str());
}

std::string Win32View::portPagePrinterText()
{
    return fromWide(windowText(impl_->at(Win32Control::PortPagePrinterBox)));
}

void Win32View::setPortPagePrinterText(const std::string& value)
{
    const Silence quiet(impl_->silent);
    HWND box = impl_->at(Win32Control::PortPagePrinterBox);
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetWindowTextW(box, toWide(value).c_str());
    impl_->typedLength[box] = windowText(box).size();
}

std::string Win32View::portText() { return fromWide(windowText(impl_->at(Win32Control::PortEdit))); }

void Win32View::setPortText(const std::string& value)
{
    const Silence quiet(impl_->silent);
    SetWindowTextW(impl_->at(Win32Control::PortEdit), toWide(value).c_str());
}

bool Win32View::autoStartChecked() { return isChecked(impl_->at(Win32Control::AutoStartBox)); }

void Win32View::setAutoStartChecked(bool on)
{
    SendMessageW(impl_->at(Win32Control::AutoStartBox), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool Win32View::startWithSystemChecked() { return isChecked(impl_->at(Win32Control::StartWithSystemBox)); }

void Win32View::setStartWithSystemChecked(bool on)
{
    SendMessageW(impl_->at(Win32Control::StartWithSystemBox), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED,
                 0);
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

std::string Win32View::caption(Button button) { return fromWide(windowText(impl_->at(controlOf(button)))); }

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

void Win32View::setStatusLinkEnabled(bool enabled)
{
    EnableWindow(impl_->at(Win32Control::StatusLink), enabled ? TRUE : FALSE);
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

void Win32View::hideToTray() { ShowWindow(impl_->window, SW_HIDE); }

void Win32View::restoreWindow()
{
    // One step: showing a hidden minimized window first maps it minimized,
    // and a window manager may then miss the restore that follows.
    ShowWindow(impl_->window, SW_RESTORE);
    SetForegroundWindow(impl_->window);
}

void Win32View::closeWindow() { SendMessageW(impl_->window, WM_CLOSE, 0, 0); }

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

}  // namespace lintra::desktop
