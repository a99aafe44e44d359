// The main window of lintradesk without a toolkit: the settings page and its
// saving rules, the embedded listener's start and stop, the log page, the
// tray hint and the minimize and restore rules, start with the system, the
// service page, and the standard error box. It drives a MainWindowView and
// the platform interfaces; every event handler runs on the user-interface
// thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/logic/mainwindowview.h"
#include "job/advertiser.h"
#include "job/jobhandler.h"
#include "job/jobspool.h"
#include "job/listener.h"
#include "job/routingspooler.h"
#include "job/servedport.h"
#include "platform/autostart.h"
#include "platform/clock.h"
#include "platform/dnssd.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/browser.h"
#include "platform/servicecontrol.h"
#include "platform/socket.h"
#include "platform/spooler.h"
#include "settings/inifile.h"
#include "settings/ports.h"

namespace lintra::desktop {

// The maker's web address, shown in the window's caption.
inline constexpr const char* kWebAddress = "lintra.example.org";
inline constexpr const char* kWindowCaption = "lintradesk, lintra.example.org";

inline constexpr const char* kLogFileName = "lintra.log";
inline constexpr const char* kNoDefaultPrinterText = "There is no default printer currently selected";
inline constexpr const char* kActiveSuffix = " aktivní";
inline constexpr const char* kInactiveSuffix = " NEaktivní";
// What the tray keeps of the hint and of the balloon text, in UTF-16 units.
inline constexpr std::size_t kTrayHintLimit = 127;
inline constexpr std::size_t kBalloonLimit = 255;

// The captions that hold the state.
inline constexpr const char* kStartCaption = "start";
inline constexpr const char* kStopCaption = "stop";
inline constexpr const char* kServiceStartCaption = "spustit";
inline constexpr const char* kServiceStopCaption = "zastavit";
inline constexpr const char* kInstallCaption = "instalovat";
inline constexpr const char* kUninstallCaption = "odinstalovat";
inline constexpr const char* kAddPortCaption = "přidat";
inline constexpr const char* kChangePortCaption = "změnit";
inline constexpr const char* kRemovePortCaption = "odebrat";

// The printers page: its tab, and a row of its list ("%1" the port, "%2" the
// printer).
inline constexpr const char* kPrintersPageCaption = "tiskárny";
inline constexpr const char* kPortRowText = "%1 – %2";
// Follows the first printer in the tray's hint when further printers are
// served: "%1" their count.
inline constexpr const char* kFurtherPrintersText = " a %1 další";

// The service page (the service's name is settings::kServiceName).
// The service program beneath the desktop program's folder.
#ifdef _WIN32
inline constexpr const char* kServiceProgram = "lintrahost\\lintrahost.exe";
#else
inline constexpr const char* kServiceProgram = "lintrahost/lintrahost";
#endif
inline constexpr const char* kRightsText =
    "Pro tuto funkci musí být program spuštěn s právy administrátora, ukončete program, pravým tl. "
    "myši na ikoně programu zvolte spustit jako správce...";
inline constexpr const char* kRightsCaption = "Chyba nedostatečné oprávnění.";
inline constexpr const char* kErrorCaption = "chyba";
inline constexpr const char* kServiceMissingText = "Služba nenalezena.";
inline constexpr const char* kCannotStartText = "Službu nelze spustit.";
inline constexpr const char* kCannotStopText = "Službu nelze zastavit.";
inline constexpr const char* kQueryingText = "zjišťuje se stav služby";
inline constexpr const char* kDesignStateText = "... zjišťuje se stav služby";
// Follows "vypnuto" on the state label when the service's last start failed,
// then the service's own words for why.
inline constexpr const char* kStartFailedText = " – spuštění selhalo: ";
// The state label where the system has no service manager at all (a
// container, a Linux machine without systemd).
inline constexpr const char* kNoServiceManagerText = "správce služeb není k dispozici";
// The link to the running service's status page.
inline constexpr const char* kStatusLinkText = "stav";

// Start with the system: the entry's name and the message without rights.
inline constexpr const char* kAutostartName = "lintradesk";
inline constexpr const char* kAutostartRightsText =
    "Pro zapnutí této funkce musí být program spuštěn jako administrátor";
inline constexpr const char* kAutostartWriteFailed = "Failed to set data for 'lintradesk'";

// The settings file that cannot be read or written. "%1" is the file's path
// in quotes (kQuoteOpen, kQuoteClose), "%2" the reason.
inline constexpr const char* kQuoteOpen = "„";
inline constexpr const char* kQuoteClose = "“";
// The error box when the settings file could not be read, at start-up and at
// every start of the listener after it: the listener stays stopped.
inline constexpr const char* kSettingsUnreadableText =
    "Soubor nastavení %1 nelze načíst (%2). Server se nespustí; opravte soubor a spusťte program znovu.";
// The window's notice: changes are not written over a file that could not be
// read.
inline constexpr const char* kNotSavedNotice =
    "Změny nastavení se neuloží: soubor %1 nelze načíst (%2), a proto se nepřepíše.";
// The window's notice: the file cannot be written, and who may change it.
#ifdef _WIN32
inline constexpr const char* kReadOnlyNotice =
    "Nastavení je jen pro čtení: soubor %1 nelze zapsat (%2). Změnit ho může člen skupiny Operátoři tisku "
    "nebo správce.";
#else
inline constexpr const char* kReadOnlyNotice =
    "Nastavení je jen pro čtení: soubor %1 nelze zapsat (%2). Změnit ho může člen skupiny lpadmin nebo root.";
#endif

// A text with "%1" and "%2" replaced by the quoted path and the reason.
std::string settingsFileText(std::string_view text, const std::string& path, const std::string& reason);

// The program's title: the program file's name up to its first dot, every
// letter after the first in lower case.
std::string programTitle(std::string_view programFile);

// The message as the standard error box shows it: a full stop is appended when
// the last character's code lies above that of the full stop.
std::string standardErrorText(std::string_view message);

// The names of the printers the spooler offers, in its order.
std::vector<std::string> printerList(platform::Spooler& spooler);

// The text of a log file: a byte order mark selects UTF-16 LE, UTF-16 BE or
// UTF-8 (strict: raises platform::EncodingError, also for UTF-16 cut in the
// middle of a character); without one the system's 8-bit code page. One
// element per line.
std::vector<std::string> logFileLines(const std::string& bytes);

// A text cut to at most `limit` UTF-16 units, never inside a character.
std::string cutToUtf16Units(const std::string& text, std::size_t limit);

// Runs the program of a command line (trimmed of blanks and control
// characters at both ends) without a console window and returns once it has
// ended, calling whileWaiting meanwhile. A program that cannot be started
// raises the OS error. On Linux, where the program reports on its standard
// output and error instead of in message boxes of its own, that report is
// returned.
std::optional<platform::ProgramReport> runHidden(const std::string& commandLine,
                                                 platform::ProgramRunner& runner,
                                                 const std::function<void()>& whileWaiting);

// What the window uses of the system; every member may be left empty for the
// system's own.
struct DesktopEnvironment {
    platform::Spooler* spooler = nullptr;
    platform::FileSystem* files = nullptr;
    platform::Process* process = nullptr;
    platform::Clock* clock = nullptr;
    platform::ServiceControl* scm = nullptr;
    platform::ProgramRunner* runner = nullptr;
    platform::Autostart* autostart = nullptr;
    platform::DnsSd* dnssd = nullptr;
    platform::Browser* browser = nullptr;
    // Where jobs wait for their printer unless lintra.ini names a folder
    // (spool=); empty and unnamed: they do not wait but fail.
    std::string spoolFolder = {};
};

class MainWindow : private job::JobHost {
public:
    // Binds itself to the view and runs the start-up sequence (create); the
    // window stays hidden until the view shows it.
    explicit MainWindow(MainWindowView& view, DesktopEnvironment environment = {});
    // Stops the listener while the view still exists, so that a printer
    // request under way is answered; log steps still queued are dropped.
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Events of the view. Each shows an error it raises in the standard error
    // box, and the program goes on.
    void windowShown();
    // The window closes; false when the settings could not be saved and the
    // window's notice tells so for the first time: the window stays, so the
    // user sees it. Any later close ends the window even when the save fails
    // again. While the service program runs for the service page, false too:
    // the window closes itself once that program has ended, so neither it nor
    // the tray icon outlives the wait and the page's last step still runs.
    bool windowClosing();
    void portEditExited();
    void printerBoxChanged();
    void autoStartBoxClicked();
    void startWithSystemBoxClicked();
    void startButtonClicked();
    void windowMinimized();
    void trayIconDoubleClicked();
    void openActionTriggered();
    void quitActionTriggered();
    void refreshButtonClicked();
    void serviceButtonClicked();
    void installButtonClicked();
    void statusLinkClicked();
    // The printers page.
    void portRowSelected();
    void addPortClicked();
    void changePortClicked();
    void removePortClicked();

    // The operations behind them; each may raise.
    void create();
    void show();
    void close();
    void loadSettings();
    void saveSettings();
    void updateTrayTexts();
    void startOrStop();
    void minimizeToTray();
    void restore();
    void refreshServiceState();
    void startOrStopService();
    void installOrUninstall();
    // Opens the service's status page in the browser, at the address the
    // "status" key of lintra.ini gives.
    void openStatusPage();
    // That address; empty when the key turns the page off or is not an address.
    std::string statusPageAddress();
    void setStartWithSystem(bool enabled);
    void addPort();
    void changePort();
    void removePort();

    // Writes the settings the user changed since they were loaded or last
    // saved over the file as it is now, and nothing when none changed. A file
    // that cannot be read or written is told by the window's notice; false
    // then (the changes stay unsaved).
    bool saveChangedSettings();

    // The standard error box: the program's title as caption, the error icon,
    // an OK button.
    void showStandardError(const std::string& message);

    job::Listener& listener() { return listener_; }
    // The further printers as the page lists them (from the file as last
    // loaded or saved), and those listening while the listeners run.
    struct FurtherPort {
        std::uint16_t port = 0;
        std::string printer;
        std::string section;
        bool operator==(const FurtherPort&) const = default;
    };
    const std::vector<FurtherPort>& furtherPorts() const { return furtherPorts_; }
    const std::vector<std::unique_ptr<job::ServedPort>>& servedPorts() const { return served_; }
    const std::string& title() const { return title_; }
    // The settings object; empty before loadSettings, after close, and when
    // the file could not be loaded (nothing is then ever saved, so the file
    // stays as the user left it, and the listener is never started).
    const settings::IniFile* settingsObject() const { return settings_.get(); }
    const std::string& settingsNotice() const { return notice_; }
    const std::string& trayHint() const { return trayHint_; }
    const std::string& balloonText() const { return balloonText_; }
    std::string programFolder() const;
    std::string serviceProgramPath() const;

private:
    // JobHost
    std::string jobPrinter() override;
    void queueLogStep(std::function<void()> step) override;
    void logSink(const std::string& line) override;
    platform::Spooler& spooler() override { return jobSpooler_; }
    job::JobSpool* jobSpool() override { return spool_.get(); }
    platform::SpillFiles& spillFiles() override;
    platform::Clock& clock() override { return clock_; }

    // The four settings of the settings page.
    struct PageSettings {
        std::string port;
        std::string printer;
        bool autoStart = false;
        bool startWithSystem = false;
        bool operator==(const PageSettings&) const = default;
    };
    PageSettings shownSettings();
    // The settings file read anew; empty, with the reason in `why`, when it
    // cannot be read.
    std::unique_ptr<settings::IniFile> tryReadSettingsFile(std::string& why);
    // The same, raising the error the standard error box shows for a file
    // that cannot be read.
    std::unique_ptr<settings::IniFile> readSettingsFile();
    void showNotice(const std::string& text);

    void loadLogFile();
    // The printers page: the further printers of the file as the page shows
    // them, every port section with a port, and the rows.
    void loadFurtherPorts();
    // The first printer and the further ones but `except` (an index; -1:
    // none), for the checks of a new or changed row.
    std::vector<settings::PrinterPort> portsBut(int except);
    // Writes a change of the printers page over the file as it is now and
    // lists the result; a listener that runs takes the new ports at once.
    void writeFurtherPorts(const std::function<void(settings::IniFile&)>& change);
    // The further listeners of the file's printers, all started, or none.
    void startFurtherPorts(const std::vector<settings::PrinterPort>& ports, bool withFirst);
    void stopFurtherPorts();
    // A spooler for each of the ports that keeps its copies in the port's
    // own folder, by port: its listener's and its waiting jobs'.
    job::PortSpoolers portSpoolers(const std::vector<settings::PrinterPort>& ports);
    // Announces the running listener on the local network (or renews the
    // announcement); a failure becomes one line on the log page.
    void advertiseListener();
    void showServiceProgramReport(const platform::ProgramReport& report);
    // Closes the window when a close came while the service page was busy.
    void closeIfAsked();
    // Runs a handler; an error it raises goes to the standard error box.
    template <typename F>
    void guarded(F&& handler);

    MainWindowView& view_;
    platform::Spooler& spooler_;
    platform::FileSystem& files_;
    platform::Process& process_;
    platform::Clock& clock_;
    platform::ServiceControl& scm_;
    platform::ProgramRunner& runner_;
    platform::Autostart& autostart_;
    // The jobs' spooler: targets of the job path's own, else the system's.
    job::RoutingSpooler jobSpooler_;
    platform::Browser& browser_;
    job::Listener listener_;
    std::string programFile_;
    std::string title_;
    std::vector<std::string> printers_;  // the printer box's entries

    std::unique_ptr<settings::IniFile> settings_;
    // The spool folder's jobs, from creation on, whether the listener runs
    // or not.
    void openSpool();
    std::string defaultSpoolFolder_;
    std::unique_ptr<job::JobSpool> spool_;
    std::string settingsPath_;
    // Why the file could not be read at start-up; then nothing is saved and
    // the listener does not start.
    std::optional<std::string> loadError_;
    // The settings page as it was loaded or last saved: a save writes what
    // the user changed since.
    PageSettings known_;
    std::string notice_;
    std::string trayHint_;
    std::string balloonText_;
    std::unique_ptr<job::Advertiser> advertiser_;
    std::unique_ptr<job::RefusalLog> refusalLog_;
    std::vector<FurtherPort> furtherPorts_;
    std::vector<std::unique_ptr<job::ServedPort>> served_;
    platform::DnsSd& dnssd_;
    bool closeFailed_ = false;  // a close has failed to save
    // The service page's request or child program is under way: its buttons
    // stay disabled and further clicks do nothing; a close waits for it.
    bool serviceBusy_ = false;
    bool closeWhenServiceIdle_ = false;
    // False once the window goes: log steps still queued then are dropped.
    // Read and written on the user-interface thread only.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

template <typename F>
void MainWindow::guarded(F&& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        showStandardError(e.what());
    }
}

}  // namespace lintra::desktop
