#include "desktop/logic/mainwindow.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "job/logline.h"
#include "platform/errorcodes.h"
#include "platform/oserror.h"
#include "platform/text.h"
#include "platform/textfile.h"
#include "servicectl/serviceunit.h"
#include "settings/settingsfile.h"
#include "settings/statusaddress.h"
#include "settings/valuerules.h"

namespace lintra::desktop {

namespace {

bool isFile(const std::string& utf8Path)
{
    std::error_code ignored;
    const std::u8string path(utf8Path.begin(), utf8Path.end());
    return std::filesystem::is_regular_file(std::filesystem::path(path), ignored);
}

}  // namespace

std::string programTitle(std::string_view programFile)
{
    std::string_view name = programFile.substr(platform::folderOfPath(programFile).size());
    name = name.substr(0, name.find('.'));
    if (name.empty())
        return {};
    // The first character (one UTF-8 sequence) stays as it is.
    std::size_t first = 1;
    while (first < name.size() && (static_cast<unsigned char>(name[first]) & 0xC0) == 0x80)
        ++first;
    return std::string(name.substr(0, first)) + platform::lowerCaseText(name.substr(first));
}

std::string standardErrorText(std::string_view message)
{
    std::string text(message);
    if (!text.empty()) {
        // The last character's code: the last UTF-8 sequence's first byte
        // tells whether it lies above '.' (every non-ASCII one does).
        if (static_cast<unsigned char>(text.back()) > '.')
            text += '.';
    }
    return text;
}

std::string settingsFileText(std::string_view text, const std::string& path, const std::string& reason)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
            if (text[i + 1] == '1') {
                out += std::string(kQuoteOpen) + path + kQuoteClose;
            } else {
                // The reason goes inside a sentence: without its own full stop.
                out += reason.ends_with('.') ? reason.substr(0, reason.size() - 1) : reason;
            }
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> printerList(platform::Spooler& spooler) { return spooler.printerNames(); }

std::vector<std::string> logFileLines(const std::string& bytes)
{
    std::optional<std::string> text = platform::decodeWithByteOrderMark(bytes);
    if (!text)
        text = platform::ansiToUtf8(bytes);
    std::vector<std::string> lines;
    platform::forEachLine(*text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::string cutToUtf16Units(const std::string& text, std::size_t limit)
{
    std::u16string units = platform::utf8ToUtf16(text);
    if (units.size() <= limit)
        return text;
    units.resize(limit);
    if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF)
        units.pop_back();
    return platform::utf16ToUtf8(units);
}

std::optional<platform::ProgramReport> runHidden(const std::string& commandLine,
                                                 platform::ProgramRunner& runner,
                                                 const std::function<void()>& whileWaiting)
{
    return runner.runAndWait(std::string(platform::trimControl(commandLine)), whileWaiting);
}

// ---------------------------------------------------------------------------

MainWindow::MainWindow(MainWindowView& view, DesktopEnvironment environment)
    : view_(view), spooler_(environment.spooler ? *environment.spooler : platform::systemSpooler()),
      files_(environment.files ? *environment.files : platform::systemFileSystem()),
      process_(environment.process ? *environment.process : platform::systemProcess()),
      clock_(environment.clock ? *environment.clock : platform::systemClock()),
      scm_(environment.scm ? *environment.scm : platform::systemServiceControl()),
      runner_(environment.runner ? *environment.runner : platform::systemProgramRunner()),
      autostart_(environment.autostart ? *environment.autostart : platform::systemAutostart()),
      jobSpooler_(spooler_, clock_),
      browser_(environment.browser ? *environment.browser : platform::systemBrowser()), listener_(this),
      defaultSpoolFolder_(environment.spoolFolder),
      dnssd_(environment.dnssd ? *environment.dnssd : platform::systemDnsSd())
{
    programFile_ = process_.programFilePath();
    title_ = programTitle(programFile_);

    listener_.port = settings::kDefaultPort;
    // A stop waits for the jobs while it keeps answering their printer
    // requests (and runs their log steps); user input waits until it is done.
    listener_.onStopWait = [this](std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + std::min(wait, std::chrono::milliseconds(20));
        do {
            view_.processEvents(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < until);
    };

    advertiser_ = std::make_unique<job::Advertiser>(dnssd_, jobSpooler_, [this](const std::string& message) {
        queueLogStep([this, message] { logSink(job::dateTimeText(clock_, clock_.now()) + " " + message); });
    });

    // A run of refused connections from one address is summed up in the log.
    refusalLog_ = std::make_unique<job::RefusalLog>(
        [this](std::function<void()> step) { queueLogStep(std::move(step)); },
        [this](const std::string& line) { logSink(line); }, clock_);
    refusals = refusalLog_.get();

    view_.window_ = this;
    // Until the first update the tray's hint is the program's title.
    trayHint_ = title_;
    view_.setTrayHint(trayHint_);
    guarded([this] { create(); });
}

MainWindow::~MainWindow()
{
    // Unbound first: the events the view still delivers while the listener
    // stops (a focus-out of a window that is still shown) reach no handler of
    // a window half gone.
    view_.window_ = nullptr;
    *alive_ = false;
    try {
        stopFurtherPorts();
        listener_.setActive(false);
    } catch (...) {
    }
    // A retry inside a spooler that does not answer is left to itself: its
    // job stays in the folder for the next start.
    if (spool_ && !spool_->stop(std::chrono::seconds(1)))
        (void)spool_.release();
    advertiser_.reset();
    refusalLog_.reset();
}

void MainWindow::showStandardError(const std::string& message)
{
    view_.messageBox(BoxIcon::Error, title_, standardErrorText(message));
}

std::string MainWindow::programFolder() const { return std::string(platform::folderOfPath(programFile_)); }

// ---------------------------------------------------------------------------
// Events

void MainWindow::windowShown()
{
    guarded([this] { show(); });
}

bool MainWindow::windowClosing()
{
    if (serviceBusy_) {
        closeWhenServiceIdle_ = true;
        return false;
    }
    const bool toldBefore = !notice_.empty();
    bool saved = true;
    guarded([&] { saved = saveChangedSettings(); });
    // A notice the user has not seen yet keeps the window once, so that the
    // user can read it (and make the file writable and close again); a notice
    // already shown has told it, and the window ends without the changes.
    if (!saved && !toldBefore && !closeFailed_) {
        closeFailed_ = true;
        return false;
    }
    settings_.reset();
    return true;
}

void MainWindow::portEditExited()
{
    guarded([this] { saveSettings(); });
}
void MainWindow::printerBoxChanged()
{
    guarded([this] {
        saveSettings();
        if (listener_.active())
            advertiseListener();
    });
}
void MainWindow::autoStartBoxClicked()
{
    guarded([this] { saveSettings(); });
}

void MainWindow::startWithSystemBoxClicked()
{
    guarded([this] {
        if (runner_.isAdministrator()) {
            setStartWithSystem(view_.startWithSystemChecked());
        } else {
            view_.messageBox(BoxIcon::Error, kErrorCaption, kAutostartRightsText);
            // The entry stays as it was, and so does the box: what was last
            // loaded or saved, the state the entry was last set to.
            view_.setStartWithSystemChecked(known_.startWithSystem);
        }
        saveSettings();
    });
}

void MainWindow::startButtonClicked()
{
    guarded([this] { startOrStop(); });
}
void MainWindow::windowMinimized()
{
    guarded([this] { minimizeToTray(); });
}
void MainWindow::trayIconDoubleClicked()
{
    guarded([this] { restore(); });
}
void MainWindow::openActionTriggered()
{
    guarded([this] { restore(); });
}
void MainWindow::quitActionTriggered()
{
    guarded([this] { view_.closeWindow(); });
}
void MainWindow::refreshButtonClicked()
{
    guarded([this] { refreshServiceState(); });
}
void MainWindow::serviceButtonClicked()
{
    guarded([this] { startOrStopService(); });
}
void MainWindow::installButtonClicked()
{
    guarded([this] { installOrUninstall(); });
}
void MainWindow::statusLinkClicked()
{
    guarded([this] { openStatusPage(); });
}

// ---------------------------------------------------------------------------
// Creation, showing, closing

void MainWindow::create()
{
    printers_ = printerList(spooler_);
    view_.setPrinterEntries(printers_);
    view_.setPortPrinterEntries(printers_);
    view_.setEnabled(Button::ChangePort, false);
    view_.setEnabled(Button::RemovePort, false);
    loadSettings();
    openSpool();
    // The pages and the log view fill their parents by the view's layout.
    view_.showSettingsPage();
    if (view_.autoStartChecked()) {
        startOrStop();  // as a click on the start button would
    } else if (settings_) {
        // Further printers the listeners could not serve are told now, not
        // only at the first start.
        try {
            settings::printerPorts(settings_->model());
        } catch (const settings::PortSettingsError& e) {
            showStandardError(e.what());
        }
    }
    loadLogFile();
}

void MainWindow::openSpool()
{
    std::string folder = settings_ ? settings_->readString(settings::kSection, settings::kSpoolKey, "") : "";
    if (folder.empty())
        folder = defaultSpoolFolder_;
    if (folder.empty())
        return;
    job::RetryTiming timing;
    timing.keep = std::chrono::hours(settings::keepHoursFromText(
        settings_ ? settings_->readString(settings::kSection, settings::kKeepKey, "") : ""));
    job::JobHost& host = *this;
    auto spool = std::make_unique<job::JobSpool>(host, folder, timing);
    // The jobs a former run left go through their ports' spoolers from the
    // first try on.
    if (settings_) {
        try {
            const std::vector<settings::PrinterPort> ports = settings::printerPorts(settings_->model());
            spool->setPortSpoolers(portSpoolers({ports.begin() + 1, ports.end()}));
        } catch (const settings::PortSettingsError&) {
            // Told when the listeners start; until then the first printer's spooler
            // tries every job.
        }
    }
    if (auto started = spool->start(); !started) {
        logSink(job::dateTimeText(clock_, clock_.now()) + " " + "The spool folder " + folder +
                " cannot be used: " + started.error().text);
        return;
    }
    spool_ = std::move(spool);
}

platform::SpillFiles& MainWindow::spillFiles()
{
    return spool_ ? spool_->spillFiles() : job::JobHost::spillFiles();
}

void MainWindow::loadLogFile()
{
    // Only a file is loaded: a folder of that name is passed over.
    const std::string path = programFolder() + kLogFileName;
    if (!isFile(path))
        return;
    const std::optional<std::string> bytes = files_.readFile(path);
    if (!bytes)
        return;
    view_.setLogLines(logFileLines(*bytes));
}

void MainWindow::show()
{
    updateTrayTexts();
    refreshServiceState();
}

void MainWindow::close()
{
    saveSettings();
    settings_.reset();
}

void MainWindow::showNotice(const std::string& text)
{
    if (text == notice_)
        return;
    notice_ = text;
    view_.setSettingsNotice(notice_);
}

// ---------------------------------------------------------------------------
// Settings

std::unique_ptr<settings::IniFile> MainWindow::tryReadSettingsFile(std::string& why)
{
    try {
        return std::make_unique<settings::IniFile>(settingsPath_, files_);
    } catch (const platform::FileError& e) {
        why = e.reason();
    } catch (const platform::EncodingError& e) {
        why = e.what();
    }
    return nullptr;
}

std::unique_ptr<settings::IniFile> MainWindow::readSettingsFile()
{
    std::string why;
    std::unique_ptr<settings::IniFile> file = tryReadSettingsFile(why);
    if (!file)
        throw std::runtime_error(settingsFileText(kSettingsUnreadableText, settingsPath_, why));
    return file;
}

MainWindow::PageSettings MainWindow::shownSettings()
{
    return {view_.portText(), view_.printerText(), view_.autoStartChecked(), view_.startWithSystemChecked()};
}

void MainWindow::loadSettings()
{
    settingsPath_ = settings::desktopSettingsPath(programFile_);
    loadError_.reset();
    std::string why;
    settings_ = tryReadSettingsFile(why);
    if (!settings_)
        loadError_ = why;
    // Without a file that could be read the controls show the defaults.
    const auto readString = [this](std::string_view key, std::string_view defaultValue) {
        return settings_ ? settings_->readString(settings::kSection, key, defaultValue)
                         : std::string(defaultValue);
    };
    const auto readBool = [this](std::string_view key) {
        return settings_ && settings_->readBool(settings::kSection, key, false);
    };
    view_.setPortText(readString(settings::kRawPortKey, settings::kDefaultRawPort));

    const std::string printer = readString(settings::kPrinterKey, "");
    const auto selectFirstMatching = [this](std::string_view name) {
        for (std::size_t i = 0; i < printers_.size(); ++i) {
            if (platform::sameTextNoCase(printers_[i], name)) {
                view_.selectPrinter(static_cast<int>(i));
                return true;
            }
        }
        return false;
    };
    bool noDefaultPrinter = false;
    if (!printer.empty()) {
        // A printer no longer installed stays as typed text: its jobs then
        // fail with their log line, and a save keeps the name.
        if (!selectFirstMatching(printer))
            view_.setPrinterText(printer);
    } else if (!printers_.empty()) {
        const std::optional<std::string> defaultPrinter = spooler_.defaultPrinter();
        noDefaultPrinter = !defaultPrinter || !selectFirstMatching(*defaultPrinter);
    }

    // The check boxes are read even without a default printer, so that the
    // next save keeps the user's start options.
    view_.setAutoStartChecked(readBool(settings::kAutoStartKey));
    view_.setStartWithSystemChecked(readBool(settings::kStartWithSystemKey));
    known_ = shownSettings();
    loadFurtherPorts();
    if (loadError_)
        throw std::runtime_error(settingsFileText(kSettingsUnreadableText, settingsPath_, *loadError_));
    if (noDefaultPrinter)
        throw std::runtime_error(kNoDefaultPrinterText);
}

void MainWindow::saveSettings() { saveChangedSettings(); }

bool MainWindow::saveChangedSettings()
{
    if (settingsPath_.empty())
        return true;  // loadSettings has not run
    const PageSettings shown = shownSettings();
    if (shown == known_)
        return true;  // nothing changed: nothing is written
    // A file that could not be read is never written over.
    if (loadError_) {
        showNotice(settingsFileText(kNotSavedNotice, settingsPath_, *loadError_));
        return false;
    }
    // What the user changed is written over the file as it is now, so the
    // other keys keep what was written into the file meanwhile; a key the
    // file lacks gets what the page shows, so the service finds all of them.
    std::string why;
    std::unique_ptr<settings::IniFile> current = tryReadSettingsFile(why);
    if (!current) {
        showNotice(settingsFileText(kNotSavedNotice, settingsPath_, why));
        return false;
    }
    const auto write = [&](std::string_view key, bool changed, std::string_view value) {
        if (changed || !current->model().find(settings::kSection, key))
            current->writeString(settings::kSection, key, value);
    };
    write(settings::kRawPortKey, shown.port != known_.port, shown.port);
    write(settings::kPrinterKey, shown.printer != known_.printer, shown.printer);
    write(settings::kAutoStartKey, shown.autoStart != known_.autoStart, settings::boolText(shown.autoStart));
    write(settings::kStartWithSystemKey, shown.startWithSystem != known_.startWithSystem,
          settings::boolText(shown.startWithSystem));
    try {
        current->save();
    } catch (const platform::FileError& e) {
        showNotice(settingsFileText(kReadOnlyNotice, settingsPath_, e.reason()));
        return false;
    }
    settings_ = std::move(current);
    known_ = shown;
    showNotice({});
    return true;
}

void MainWindow::setStartWithSystem(bool enabled)
{
    if (enabled) {
        // Written only into an existing key; a key that cannot be opened is
        // passed over in silence.
        if (const auto key = autostart_.openRunKey(false)) {
            if (!key->writeEntry(kAutostartName, programFile_))
                throw std::runtime_error(kAutostartWriteFailed);
        }
    } else {
        // Whether the key opened and a value went is not looked at.
        if (const auto key = autostart_.openRunKey(true))
            key->deleteEntry(kAutostartName);
    }
}

// ---------------------------------------------------------------------------
// Listener

void MainWindow::startOrStop()
{
    listener_.port = settings::portFromText(view_.portText());
    if (view_.caption(Button::Start) == kStartCaption) {
        // Fail closed: without settings that could be read (the allow list
        // among them) the listener does not start.
        if (loadError_)
            throw std::runtime_error(settingsFileText(kSettingsUnreadableText, settingsPath_, *loadError_));
        // The clients that may print, read from the file at every start.
        std::unique_ptr<settings::IniFile> current = readSettingsFile();
        // Every printer of the file, or none: a port section that cannot be
        // served keeps all listeners stopped.
        const std::vector<settings::PrinterPort> ports = settings::printerPorts(current->model());
        listener_.receiveTimeout = settings::timeoutFromText(ports.front().timeout);
        const settings::ListenerLimits limits =
            settings::listenerLimits(current->model(), platform::connectionLimit());
        listener_.maxConnections = limits.maxConnections;
        maxJobBytes = limits.maxJobBytes;
        allowedClients =
            job::AllowList::parse(current->readString(settings::kSection, settings::kAllowKey, ""));
        jobSpooler_.setCopyFolder(ports.front().copy);
        settings_ = std::move(current);
        startFurtherPorts({ports.begin() + 1, ports.end()}, true);
        view_.setCaption(Button::Start, kStopCaption);
        advertiseListener();
    } else {
        advertiser_->stopped();
        stopFurtherPorts();
        listener_.setActive(false);
        refusalLog_->flush();
        view_.setCaption(Button::Start, kStartCaption);
    }
    // The tray's hint follows the listener.
    updateTrayTexts();
}

void MainWindow::advertiseListener()
{
    advertiser_->setEnabled(!settings_ || settings_->readBool(settings::kSection, settings::kDnsSdKey, true));
    const std::vector<std::uint16_t> ports = listener_.boundPorts();
    advertiser_->listening(ports.empty() ? listener_.port : ports.front(), view_.printerText());
    for (const auto& served : served_)
        served->advertiser.listening(served->boundPort(), served->host.jobPrinter());
}

std::string MainWindow::jobPrinter()
{
    std::string name;
    view_.callOnMainThread([this, &name] { name = view_.printerText(); });
    return name;
}

void MainWindow::queueLogStep(std::function<void()> step)
{
    // A step still queued when the window goes is dropped.
    view_.queueOnMainThread([this, alive = alive_, step = std::move(step)] {
        if (*alive)
            guarded(step);
    });
}

void MainWindow::logSink(const std::string& line) { view_.appendLogLine(line); }

// ---------------------------------------------------------------------------
// Tray

void MainWindow::updateTrayTexts()
{
    // The hint counts the further printers; the balloon, like every place
    // that shows one printer, names the first one only.
    const char* state = listener_.active() ? kActiveSuffix : kInactiveSuffix;
    std::string further;
    if (!furtherPorts_.empty()) {
        further = kFurtherPrintersText;
        further.replace(further.find("%1"), 2, std::to_string(furtherPorts_.size()));
    }
    const std::string hint = view_.printerText() + further + state;
    trayHint_ = cutToUtf16Units(hint, kTrayHintLimit);
    balloonText_ = cutToUtf16Units(view_.printerText() + state, kBalloonLimit);
    view_.setTrayHint(trayHint_);
}

void MainWindow::minimizeToTray()
{
    updateTrayTexts();
    // Without a tray the window could never be brought back: it stays
    // minimized on the taskbar instead.
    if (!view_.hasTray())
        return;
    view_.hideToTray();
    view_.showBalloon(balloonText_);
}

void MainWindow::restore()
{
    // Showing the window runs windowShown.
    view_.restoreWindow();
}

// ---------------------------------------------------------------------------
// Service page

void MainWindow::refreshServiceState()
{
    // The request under way refreshes the page when it is done; until then
    // its buttons stay disabled.
    if (serviceBusy_)
        return;
    view_.setEnabled(Button::Refresh, false);
    view_.setStatusLinkEnabled(false);
    view_.setServiceStateText(kQueryingText);
    view_.setEnabled(Button::Service, false);
    view_.setEnabled(Button::Install, false);

    std::string word;
    try {
        word = servicectl::serviceStatusText(settings::kServiceName, scm_);
    } catch (const platform::OSError& e) {
        // The client's code when there is no service manager to talk to (no
        // systemd on the system bus).
        if (e.code() != platform::kErrorRpcServerUnavailable) {
            // A failed refresh can be tried again.
            view_.setEnabled(Button::Refresh, true);
            throw;
        }
        // No service manager at all: nothing to install, start or stop; a
        // refresh asks again.
        view_.setServiceStateText(kNoServiceManagerText);
        view_.setEnabled(Button::Refresh, true);
        return;
    }
    const bool installed = word != servicectl::kNotInstalled;
    view_.setCaption(Button::Install, installed ? kUninstallCaption : kInstallCaption);
    std::string label = word;
    if (word == servicectl::kStopped) {
        // A stopped service whose start failed says why, on one line.
        std::string why = servicectl::serviceFailureText(settings::kServiceName, scm_);
        for (std::size_t i = 0; (i = why.find("\r\n", i)) != std::string::npos;)
            why.replace(i, 2, " ");
        if (!why.empty())
            label += kStartFailedText + why;
    }
    view_.setServiceStateText(label);
    if (word == servicectl::kPaused || word == servicectl::kStopped)
        view_.setCaption(Button::Service, kServiceStartCaption);
    else if (word == servicectl::kRunning)
        view_.setCaption(Button::Service, kServiceStopCaption);
    // A paused service is offered nothing: its start request would always be
    // refused, and it is continued where it was paused.
    view_.setEnabled(Button::Service, installed && word != servicectl::kPaused);
    view_.setEnabled(Button::Install, true);
    view_.setEnabled(Button::Refresh, true);
    // The page is there while the service runs on this machine (a paused
    // one still serves it).
    view_.setStatusLinkEnabled((word == servicectl::kRunning || word == servicectl::kPaused) &&
                               !statusPageAddress().empty());
}

std::string MainWindow::statusPageAddress()
{
    try {
        const std::string value =
            settings_ ? settings_->readString(settings::kSection, settings::kStatusKey, "") : std::string();
        return settings::statusPageUrl(settings::statusAddresses(value));
    } catch (const settings::StatusAddressError&) {
        return {};  // the service does not start with such a value
    }
}

void MainWindow::openStatusPage()
{
    const std::string address = statusPageAddress();
    if (address.empty())
        return;
    if (const platform::Result<void> opened = browser_.openUrl(address); !opened)
        throw platform::OSError(opened.error().code, opened.error().text);
}

namespace {

// Marks the service page busy for the length of a request or child program.
class BusyFlag {
public:
    explicit BusyFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyFlag() { flag_ = false; }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;

private:
    bool& flag_;
};

}  // namespace

void MainWindow::startOrStopService()
{
    if (serviceBusy_)
        return;
    if (!runner_.isAdministrator()) {
        view_.messageBox(BoxIcon::Error, kRightsCaption, kRightsText);
        return;
    }
    view_.setEnabled(Button::Service, false);
    if (servicectl::serviceStatusText(settings::kServiceName, scm_) == servicectl::kNotInstalled)
        return;
    bool startSent = false;
    {
        const BusyFlag busy(serviceBusy_);
        if (view_.caption(Button::Service) == kServiceStartCaption) {
            const std::string result = servicectl::startServiceByName(settings::kServiceName, scm_);
            if (!result.empty())
                view_.messageBox(BoxIcon::Error, kErrorCaption, kCannotStartText + result);
            startSent = result.empty();
        }
        // The start request leaves the caption as it was: at most one request.
        if (view_.caption(Button::Service) == kServiceStopCaption) {
            const std::string result = servicectl::stopServiceByName(settings::kServiceName, scm_);
            if (!result.empty())
                view_.messageBox(BoxIcon::Error, kErrorCaption, kCannotStopText + result);
        }
        // The service manager does not wait for the new state: give it a
        // second, without answering the window meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    // The refresh enables the button only for a service that is installed.
    refreshServiceState();
    // A start that the manager took but the service failed: its reason, as
    // for a start the manager refused.
    if (startSent && servicectl::serviceStatusText(settings::kServiceName, scm_) == servicectl::kStopped) {
        if (const std::string why = servicectl::serviceFailureText(settings::kServiceName, scm_);
            !why.empty())
            view_.messageBox(BoxIcon::Error, kErrorCaption, kCannotStartText + why);
    }
    closeIfAsked();
}

std::string MainWindow::serviceProgramPath() const { return programFolder() + kServiceProgram; }

void MainWindow::installOrUninstall()
{
    if (serviceBusy_)
        return;
    if (!runner_.isAdministrator()) {
        view_.messageBox(BoxIcon::Error, kRightsCaption, kRightsText);
        return;
    }
    const std::string program = serviceProgramPath();
    if (!isFile(program)) {
        view_.messageBox(BoxIcon::Error, kErrorCaption, kServiceMissingText);
        return;
    }
    const char* const option =
        view_.caption(Button::Install) == kInstallCaption ? " /install" : " /uninstall";
    const std::string commandLine = "\"" + program + "\"" + option;
    {
        // The window keeps answering while the program runs: none of the
        // page's buttons may start a second request meanwhile.
        const BusyFlag busy(serviceBusy_);
        view_.setEnabled(Button::Refresh, false);
        view_.setEnabled(Button::Service, false);
        view_.setEnabled(Button::Install, false);
        std::optional<platform::ProgramReport> report;
        try {
            report = runHidden(commandLine, runner_, [this] { view_.processEvents(true); });
        } catch (...) {
            // The program could not be started: the page is usable again,
            // and the error goes to the standard box.
            view_.setEnabled(Button::Refresh, true);
            view_.setEnabled(Button::Install, true);
            closeWhenServiceIdle_ = false;
            throw;
        }
        if (report)
            showServiceProgramReport(*report);
    }
    refreshServiceState();
    closeIfAsked();
}

void MainWindow::closeIfAsked()
{
    if (!closeWhenServiceIdle_)
        return;
    closeWhenServiceIdle_ = false;
    view_.closeWindow();
}

void MainWindow::showServiceProgramReport(const platform::ProgramReport& report)
{
    // What the service program would have shown in its own box: its line on
    // standard output when it succeeded, on standard error when it failed.
    const bool ok = report.exitCode == 0;
    std::string text = ok || report.errorOutput.empty() ? report.output : report.errorOutput;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty())
        return;
    const std::string program = serviceProgramPath();
    const std::string caption = program.substr(platform::folderOfPath(program).size());
    view_.messageBox(ok ? BoxIcon::Information : BoxIcon::Error, caption, text);
}

}  // namespace lintra::desktop
