#include "service/printservice.h"

#include "platform/file.h"
#include "settings/settingsfile.h"
#include "settings/valuerules.h"

namespace lintra::service {

PrintService::PrintService(Deps deps) : Service(settings::kServiceName, deps.sys), deps_(deps)
{
    listener.port = 0;
    listener.stopGrace = kStopGrace;
    listener.onConnection = [this](platform::Connection& c) { serveConnection(c); };
    logPath_ = std::string(platform::folderOfPath(deps_.process.programFilePath())) + "lintra.log";
    accountName = kServiceAccount;
    writableFile = logPath_;
    // A failure of the announcement is an event-log entry, made on the main
    // thread like every other report of the service.
    advertiser_ = std::make_unique<job::Advertiser>(
        deps_.dnssd ? *deps_.dnssd : platform::systemDnsSd(), spooler(),
        [this](const std::string& message) { deps_.app.queue([this, message] { logError(message); }); });
}

PrintService::~PrintService()
{
    if (leftThreadsBehind_)
        (void)spool_.release();  // still used by the threads left behind
    // After a shutdown the listener is still open: it closes with the module,
    // its announcement first.
    advertiser_.reset();
    listener.setActive(false);
}

namespace {

std::string withPath(const char* format, const std::string& path)
{
    std::string text = format;
    text.replace(text.find("%s"), 2, path);
    return text;
}

}  // namespace

bool PrintService::start()
{
    loadSettings();
    openSpool();
    listener.setActive(true);
    // Jobs still come and are logged as failed; the reason is told once.
    if (serviceSettings.printer.empty())
        logError(withPath(kNoPrinterAtStartText, settings::serviceSettingsPath(deps_.process)));
    advertiseListener();
    return true;
}

bool PrintService::stop()
{
    advertiser_->stopped();
    // Jobs still arriving are cut and kept in the folder; jobs the spooler
    // does not take within the grace are kept there too.
    listener.setActive(false);
    if (spool_ && !spool_->stop(kStopGrace / 4))
        leftThreadsBehind_ = true;
    if (listener.leftWorkers())
        leftThreadsBehind_ = true;
    if (!leftThreadsBehind_)
        spool_.reset();
    settingsFile.reset();  // released without saving
    return true;
}

bool PrintService::needsPrivilegedPort()
{
    try {
        const settings::IniFile file(settings::serviceSettingsPath(deps_.process));
        const std::uint16_t port = settings::portFromText(
            file.readString(settings::kSection, settings::kRawPortKey, settings::kDefaultRawPort));
        return port != 0 && port < 1024;
    } catch (const std::exception&) {
        return false;  // the start reports what is wrong with the file
    }
}

std::string PrintService::installWarning()
{
    const std::string path = settings::serviceSettingsPath(deps_.process);
    try {
        const settings::IniFile file(path);
        if (!file.readString(settings::kSection, settings::kPrinterKey, "").empty())
            return {};
    } catch (const std::exception&) {
        // A file that cannot be read names no printer either.
    }
    return withPath(kNoPrinterAtInstallText, path);
}

void PrintService::loadSettings()
{
    settingsFile = std::make_unique<settings::IniFile>(settings::serviceSettingsPath(deps_.process));
    serviceSettings.port =
        settingsFile->readString(settings::kSection, settings::kRawPortKey, settings::kDefaultRawPort);
    serviceSettings.printer = settingsFile->readString(settings::kSection, settings::kPrinterKey, "");
    allowedClients =
        job::AllowList::parse(settingsFile->readString(settings::kSection, settings::kAllowKey, ""));
    listener.port = settings::portFromText(serviceSettings.port);
    serviceSettings.spoolFolder = settingsFile->readString(settings::kSection, settings::kSpoolKey, "");
    if (serviceSettings.spoolFolder.empty())
        serviceSettings.spoolFolder = deps_.spoolFolder;
    if (serviceSettings.spoolFolder.empty())
        serviceSettings.spoolFolder = platform::serviceSpoolFolder();
    serviceSettings.keepHours =
        settings::keepHoursFromText(settingsFile->readString(settings::kSection, settings::kKeepKey, ""));
}

void PrintService::openSpool()
{
    if (leftThreadsBehind_)
        return;  // the former run's threads still hold the old spool
    spool_.reset();
    if (serviceSettings.spoolFolder.empty())
        return;
    job::RetryTiming timing;
    timing.keep = std::chrono::hours(serviceSettings.keepHours);
    auto spool = std::make_unique<job::JobSpool>(*this, serviceSettings.spoolFolder, timing);
    if (auto started = spool->start(); !started) {
        logError("The spool folder " + serviceSettings.spoolFolder +
                 " cannot be used: " + started.error().text +
                 ". Jobs the printer cannot take at once fail until the service is started again.");
        return;
    }
    spool_ = std::move(spool);
}

std::string PrintService::writableFolder()
{
    try {
        const settings::IniFile file(settings::serviceSettingsPath(deps_.process));
        const std::string folder = file.readString(settings::kSection, settings::kSpoolKey, "");
        if (!folder.empty())
            return folder;
    } catch (const std::exception&) {
        // A file that cannot be read names no folder either.
    }
    return deps_.spoolFolder.empty() ? platform::serviceSpoolFolder() : deps_.spoolFolder;
}

platform::SpillFiles& PrintService::spillFiles()
{
    return spool_ ? spool_->spillFiles() : job::JobHost::spillFiles();
}

void PrintService::advertiseListener()
{
    advertiser_->setEnabled(settingsFile->readBool(settings::kSection, settings::kDnsSdKey, true));
    const std::vector<std::uint16_t> ports = listener.boundPorts();
    advertiser_->listening(ports.empty() ? listener.port : ports.front(), serviceSettings.printer);
}

void PrintService::serveConnection(platform::Connection& connection) { job::executeJob(*this, connection); }

void PrintService::queueLogStep(std::function<void()> step) { deps_.app.queue(std::move(step)); }

void PrintService::appendLogLine(const std::string& line) { deps_.logFiles.append(logPath_, line + "\r\n"); }

platform::Spooler& PrintService::spooler()
{
    return deps_.spooler ? *deps_.spooler : platform::systemSpooler();
}

}  // namespace lintra::service
