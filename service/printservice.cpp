#include "service/printservice.h"

#include "platform/file.h"
#include "settings/settingsfile.h"
#include "settings/valuerules.h"

namespace lintra::service {

PrintService::PrintService(Deps deps) : Service(settings::kServiceName, deps.sys), deps_(deps)
{
    listener.port = 0;
    listener.onConnection = [this](platform::Connection& c) { serveConnection(c); };
    logPath_ = std::string(platform::folderOfPath(deps_.process.programFilePath())) + "lintra.log";
    accountName = kServiceAccount;
    writableFile = logPath_;
    stateDirectory = kStateDirectory;
    // A failure of the announcement is an event-log entry, made on the main
    // thread like every other report of the service.
    advertiser_ = std::make_unique<job::Advertiser>(
        deps_.dnssd ? *deps_.dnssd : platform::systemDnsSd(), spooler(),
        [this](const std::string& message) { deps_.app.queue([this, message] { logError(message); }); });
    status_ = std::make_unique<ServiceStatus>(
        deps_.stateFolder.empty() ? platform::serviceStateFolder() : deps_.stateFolder, spooler());
}

PrintService::~PrintService()
{
    // After a shutdown the listener is still open: it closes with the module,
    // its announcement first.
    advertiser_.reset();
    status_.reset();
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
    listener.setActive(true);
    // Jobs still come and are logged as failed; the reason is told once.
    if (serviceSettings.printer.empty())
        logError(withPath(kNoPrinterAtStartText, settings::serviceSettingsPath(deps_.process)));
    advertiseListener();
    startStatusPage();
    return true;
}

void PrintService::startStatusPage()
{
    ServiceStatus::Served served{listener.boundPorts(), serviceSettings.printer};
    const std::vector<std::string> failures =
        status_->start(statusAddresses_, allowedClients, std::move(served),
                       [this] { return static_cast<std::int64_t>(listener.connectionCount()); });
    // The page is a help, not the service's work: printing goes on without it.
    for (const std::string& failure : failures)
        logError("The status page cannot listen on " + failure);
}

bool PrintService::stop()
{
    status_->stop();
    advertiser_->stopped();
    listener.setActive(false);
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
    statusAddresses_ = settings::statusAddresses(
        settingsFile->readString(settings::kSection, settings::kStatusKey, deps_.statusWhenAbsent));
    listener.port = settings::portFromText(serviceSettings.port);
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

void PrintService::jobFinished(const job::PrintJob& job, const std::string& timestamp)
{
    status_->jobFinished(job, timestamp);
}

platform::Spooler& PrintService::spooler()
{
    return deps_.spooler ? *deps_.spooler : platform::systemSpooler();
}

}  // namespace lintra::service
