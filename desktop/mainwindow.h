// The main window of lintradesk: the settings page, the log page, the service
// page, the embedded listener and the tray icon.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "job/advertiser.h"
#include "job/jobhandler.h"
#include "job/listener.h"
#include "platform/autostart.h"
#include "platform/clock.h"
#include "platform/dnssd.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/scm.h"
#include "platform/socket.h"
#include "platform/spooler.h"
#include "settings/inifile.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;

namespace lintra::desktop {

// The maker's web address, shown in the window's caption.
inline constexpr const char* kWebAddress = "lintra.example.org";

inline constexpr const char* kLogFileName = "lintra.log";
inline constexpr const char* kNoDefaultPrinterText = "There is no default printer currently selected";
inline constexpr const char* kActiveSuffix = " aktivní";
inline constexpr const char* kInactiveSuffix = " NEaktivní";
inline constexpr int kTrayHintLimit = 127;
inline constexpr int kBalloonLimit = 255;

// The service page.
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

// Start with the system: the entry's name and the message without rights.
inline constexpr const char* kAutostartName = "lintradesk";
inline constexpr const char* kAutostartRightsText =
    "Pro zapnutí této funkce musí být program spuštěn jako administrátor";
inline constexpr const char* kAutostartWriteFailed = "Failed to set data for 'lintradesk'";

// The program's title: the program file's name up to its first dot, every
// letter after the first in lower case.
QString programTitle(std::string_view programFile);

// The message as the standard error box shows it: a full stop is appended when
// the last character's code lies above that of the full stop.
QString standardErrorText(const QString& message);

// Replaces the list's content with the names of the printers the spooler
// offers, in its order.
void fillPrinterList(QStringList& list, platform::Spooler& spooler);

// The text of a log file: a byte order mark selects UTF-16 LE, UTF-16 BE or
// UTF-8 (strict: raises platform::EncodingError, also for UTF-16 cut in the
// middle of a character); without one the system's
// 8-bit code page (UTF-8 on Linux). One element per line.
QStringList logFileLines(const std::string& bytes);

// Runs the program of a command line (trimmed of blanks and control
// characters at both ends) without a console window and returns once it has
// ended; the application keeps processing its events meanwhile. A program
// that cannot be started raises the OS error. On Linux, where the program
// reports on its standard output and error instead of in message boxes of its
// own, that report is returned.
std::optional<platform::ProgramReport> runHidden(
    const std::string& commandLine, platform::ProgramRunner& runner = platform::systemProgramRunner());

// A check box that reports the release of any mouse button over it, after the
// box has handled the release itself.
class MouseUpCheckBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;
signals:
    void mouseUp();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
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

// Watches the window for the moment it becomes minimized.
class MinimizeWatcher : public QObject {
    Q_OBJECT
public:
    explicit MinimizeWatcher(QWidget* window);
signals:
    void minimized();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// What the window uses of the system; every member may be left empty for the
// system's own.
struct DesktopEnvironment {
    platform::Spooler* spooler = nullptr;
    platform::FileSystem* files = nullptr;
    platform::Process* process = nullptr;
    platform::Clock* clock = nullptr;
    platform::SocketLayer* sockets = nullptr;
    platform::ServiceControlManager* scm = nullptr;
    platform::ProgramRunner* runner = nullptr;
    platform::Autostart* autostart = nullptr;
    platform::DnsSd* dnssd = nullptr;
    // Whether the desktop offers a tray to hide in; empty: ask Qt.
    std::function<bool()> trayAvailable;
};

class MainWindow : public QWidget, private job::JobHost {
    Q_OBJECT
public:
    // Builds the window and runs onCreate; the window stays hidden.
    explicit MainWindow(DesktopEnvironment environment = {});
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Page control and pages.
    QTabWidget* pages = nullptr;
    QWidget* settingsPage = nullptr;
    QWidget* logPage = nullptr;
    QWidget* servicePage = nullptr;
    // "nastavení"
    QLabel* printerLabel = nullptr;
    QComboBox* printerBox = nullptr;
    QLabel* portLabel = nullptr;
    ExitEdit* portEdit = nullptr;
    MouseUpCheckBox* autoStartBox = nullptr;
    MouseUpCheckBox* startWithSystemBox = nullptr;
    QPushButton* startButton = nullptr;
    // "log"
    QPlainTextEdit* logView = nullptr;
    // "služba"
    QLabel* serviceStateLabel = nullptr;
    QPushButton* refreshButton = nullptr;
    QPushButton* serviceButton = nullptr;
    QPushButton* installButton = nullptr;
    QStatusBar* statusLine = nullptr;

    // Components without a place on the screen.
    job::Listener listener;
    QObject* actions = nullptr;
    QAction* startAction = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;
    MinimizeWatcher* minimizeWatcher = nullptr;
    QMenu* trayMenu = nullptr;
    QAction* openAction = nullptr;
    QAction* quitAction = nullptr;

    // The settings object; empty before onCreate's loadSettings, after onClose,
    // and when the file could not be loaded (nothing is then ever saved, so
    // the file stays as the user left it).
    const settings::IniFile* settingsObject() const { return settingsFile.get(); }
    // The balloon text that the last updateTrayTexts set.
    const QString& balloonText() const { return balloonText_; }
    const QString& title() const { return title_; }

    // Window operations; each may raise, the event wrappers show the error.
    void onCreate();
    void onShow();
    void onClose();
    void loadSettings();
    void saveSettings();
    void updateTrayTexts();
    void startActionTriggered();
    void portEditExited();
    void printerBoxChanged();
    void autoStartBoxClicked();
    void startWithSystemBoxClicked();
    void windowMinimized();
    void trayIconDoubleClicked();
    void openActionTriggered();
    void quitActionTriggered();
    void refreshServiceState();
    void refreshButtonClicked();
    void serviceButtonClicked();
    void installButtonClicked();
    void setStartWithSystem(bool enabled);

    // The service program's full path.
    std::string serviceProgramPath() const;

    void serveConnection(platform::Connection& connection);

    // The standard error box: the program's title as caption, the error icon,
    // an OK button.
    void showStandardError(const QString& message);

signals:
    // The window has closed; the program ends.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // JobHost
    std::string jobPrinter() override;
    void queueLogStep(std::function<void()> step) override;
    void logSink(const std::string& line) override;
    platform::Spooler& spooler() override { return spooler_; }
    platform::Clock& clock() override { return clock_; }

    void buildWindow();
    void connectHandlers();
    void restoreWindow();
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    void loadLogFile();
    std::string programFolder() const;
    // A modal message box with an OK button.
    void messageBox(const QString& caption, const QString& text, QMessageBox::Icon icon);
    void showServiceProgramReport(const platform::ProgramReport& report);
    // Runs a handler from an event; an error it raises goes to the error box.
    template <typename F> void guarded(F&& handler);
    // Announces the running listener on the local network (or renews the
    // announcement); a failure becomes one line on the log page.
    void advertiseListener();

    platform::Spooler& spooler_;
    platform::FileSystem& files_;
    platform::Process& process_;
    platform::Clock& clock_;
    platform::ServiceControlManager& scm_;
    platform::ProgramRunner& runner_;
    platform::Autostart& autostart_;
    std::function<bool()> trayAvailable_;
    std::string programFile_;
    QString title_;

    std::unique_ptr<settings::IniFile> settingsFile;
    QString balloonText_;
    std::chrono::steady_clock::time_point lastMiddleClick_{};
    std::unique_ptr<job::Advertiser> advertiser_;
};

} // namespace lintra::desktop
