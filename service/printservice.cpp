#include "service/printservice.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/printtarget.h"
#include "settings/settingsfile.h"
#include "settings/valuerules.h"

namespace lintra::service {

namespace {

std::string logPathOf(const std::string& programFile)
{
    return std::string(platform::folderOfPath(programFile)) + "lintra.log";
}

std::string fileNameOf(const std::string& path) { return path.substr(platform::folderOfPath(path).size()); }

}  // namespace

PrintService::PrintService(Deps deps)
    : Service(settings::kServiceName, deps.sys), listener(this), deps_(deps),
      jobSpooler_(deps_.spooler ? *deps_.spooler : platform::systemSpooler()),
      log_(deps.logFiles, deps.sys.eventLog, logPathOf(deps.process.programFilePath()),
           fileNameOf(deps.process.programFilePath()))
{
    listener.port = 0;
    listener.stopGrace = kStopGrace;
    accountName = kServiceAccount;
    // The log and its older files: the rotation writes them all in place.
    writableFiles = {log_.path()};
    for (int n = 1; n <= platform::LogRotation{}.olderFiles; ++n)
        writableFiles.push_back(platform::olderLogFile(log_.path(), n));
    // A run of refused connections from one address is summed up in the log.
    refusalLog_ = std::make_unique<job::RefusalLog>(
        [this](std::function<void()> step) { deps_.app.queue(std::move(step)); },
        [this](const std::string& line) { appendLogLine(line); }, clock());
    refusals = refusalLog_.get();
    // A failure of the announcement is an event-log entry, made on the main
    // thread like every other report of the service.
    advertiser_ = std::make_unique<job::Advertiser>(
        dnssd(), spooler(), [this](const std::string& message) { reportAnnouncementFailure(message); });
    status_ = std::make_unique<ServiceStatus>(spooler());
}

void PrintService::reportAnnouncementFailure(const std::string& message)
{
    deps_.app.queue([this, message] { logError(message); });
}

platform::DnsSd& PrintService::dnssd() { return deps_.dnssd ? *deps_.dnssd : platform::systemDnsSd(); }

PrintService::~PrintService()
{
    if (leftThreadsBehind_)
        (void)spool_.release();  // still used by the threads left behind
    // After a shutdown the listener is still open: it closes with the module,
    // its announcement first.
    furtherPorts.clear();
    advertiser_.reset();
    status_.reset();
    listener.setActive(false);
    refusalLog_.reset();
    // The main queue has run its last step: what it left is written now.
    flushLog();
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
    // Every port or none: a port that cannot be bound fails the start.
    job::startAll(allListeners());
    // Jobs still come and are logged as failed; the reason is told once.
    if (serviceSettings.printer.empty())
        logError(withPath(kNoPrinterAtStartText, settings::serviceSettingsPath(deps_.process)));
    advertiseListener();
    startStatusPage();
    return true;
}

void PrintService::startStatusPage()
{
    // One row per served printer: the [setup] printer's first, then the
    // further ports' in the file's order.
    std::vector<ServiceStatus::ServedPrinter> served{{jobPort(), serviceSettings.printer}};
    for (const auto& port : furtherPorts)
        served.push_back({port->boundPort(), port->host.jobPrinter()});
    const std::vector<std::string> failures = status_->start(
        statusAddresses_, allowedClients, std::move(served),
        {[this] {
             std::size_t open = listener.connectionCount();
             for (const auto& port : furtherPorts)
                 open += port->listener.connectionCount();
             return static_cast<std::int64_t>(open);
         },
         // The spool is set before the page starts and reset
         // only after it stops.
         [this] { return spool_ ? spool_->waitingJobs() : std::map<std::string, job::WaitingJobs>{}; }},
        serviceSettings.spoolFolder);
    // The page is a help, not the service's work: printing goes on without it.
    for (const std::string& failure : failures)
        logError("The status page cannot listen on " + failure);
}

std::vector<job::Listener*> PrintService::allListeners()
{
    std::vector<job::Listener*> listeners{&listener};
    for (const auto& port : furtherPorts)
        listeners.push_back(&port->listener);
    return listeners;
}

bool PrintService::stop()
{
    status_->stop();
    advertiser_->stopped();
    for (const auto& port : furtherPorts)
        port->advertiser.stopped();
    // Jobs still arriving are cut and kept in the folder; jobs the spooler
    // does not take within the grace are kept there too.
    const std::vector<job::Listener*> listeners = allListeners();
    for (job::Listener* each : listeners)
        each->setActive(false);
    if (spool_ && !spool_->stop(kStopGrace / 4))
        leftThreadsBehind_ = true;
    for (const job::Listener* each : listeners)
        if (each->leftWorkers())
            leftThreadsBehind_ = true;
    // Workers left behind still use their port's host and the spool. The log
    // steps of the ports' last jobs name their hosts: the ports go on the
    // main thread behind those steps.
    if (!leftThreadsBehind_) {
        auto ended = std::make_shared<std::vector<std::unique_ptr<job::ServedPort>>>(std::move(furtherPorts));
        furtherPorts.clear();
        deps_.app.queue([ended] { ended->clear(); });
        spool_.reset();
    }
    refusalLog_->flush();
    settingsFile.reset();  // released without saving
    return true;
}

bool PrintService::needsPrivilegedPort()
{
    try {
        const settings::IniFile file(settings::serviceSettingsPath(deps_.process));
        for (const settings::PrinterPort& port : settings::printerPorts(file.model()))
            if (port.port != 0 && port.port < 1024)
                return true;
        return false;
    } catch (const std::exception&) {
        return false;  // the start reports what is wrong with the file
    }
}

std::vector<std::string> PrintService::targetPaths()
{
    std::vector<std::string> paths;
    try {
        const settings::IniFile file(settings::serviceSettingsPath(deps_.process));
        const auto add = [&paths](const std::string& path) {
            if (std::find(paths.begin(), paths.end(), path) == paths.end())
                paths.push_back(path);
        };
        // Every port's file: target and copy folder, each named once.
        for (const settings::PrinterPort& port : settings::printerPorts(file.model())) {
            const auto target = job::parseTargetName(port.printer);
            if (target && *target && target->value().form == job::TargetName::Form::File)
                add(target->value().path);
            if (!port.copy.empty())
                add(port.copy);
        }
    } catch (const std::exception&) {
        // The start reports what is wrong with the file.
    }
    return paths;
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
    serviceSettings.spoolFolder = settingsFile->readString(settings::kSection, settings::kSpoolKey, "");
    if (serviceSettings.spoolFolder.empty())
        serviceSettings.spoolFolder = deps_.spoolFolder;
    if (serviceSettings.spoolFolder.empty())
        serviceSettings.spoolFolder = platform::serviceSpoolFolder();
    serviceSettings.keepHours =
        settings::keepHoursFromText(settingsFile->readString(settings::kSection, settings::kKeepKey, ""));
    const std::vector<settings::PrinterPort> ports = settings::printerPorts(settingsFile->model());
    listener.receiveTimeout = settings::timeoutFromText(ports.front().timeout);
    const settings::ListenerLimits limits =
        settings::listenerLimits(settingsFile->model(), platform::connectionLimit());
    listener.maxConnections = limits.maxConnections;
    maxJobBytes = limits.maxJobBytes;
    // What the service writes is what its installation allowed.
    jobSpooler_.setCopyFolder(ports.front().copy);
    jobSpooler_.restrictPaths(platform::installedTargetPaths(name()));
    setUpFurtherPorts({ports.begin() + 1, ports.end()});
}

void PrintService::setUpFurtherPorts(const std::vector<settings::PrinterPort>& ports)
{
    furtherPorts.clear();
    portSpoolers_.clear();
    for (const settings::PrinterPort& port : ports) {
        auto served = std::make_unique<job::ServedPort>(
            *this, [printer = port.printer] { return printer; }, dnssd(),
            [this](const std::string& message) { reportAnnouncementFailure(message); });
        try {
            served->host.allowedClients = job::AllowList::parse(port.allow);
        } catch (const job::AllowListError& e) {
            throw settings::PortSettingsError(port.section, e.what());
        }
        served->listener.port = port.port;
        served->listener.receiveTimeout = settings::timeoutFromText(port.timeout);
        served->listener.maxConnections = listener.maxConnections;
        served->host.maxJobBytes = maxJobBytes;
        served->listener.stopGrace = kStopGrace;
        served->advertiser.setEnabled(port.dnssd);
        auto own = std::make_shared<job::PortSpooler>(jobSpooler_, port.copy);
        served->host.setSpooler(own);
        portSpoolers_[port.port] = std::move(own);
        furtherPorts.push_back(std::move(served));
    }
}

void PrintService::openSpool()
{
    if (leftThreadsBehind_) {
        // The former run's threads still hold the old spool: it goes on with
        // this run's ports.
        if (spool_)
            spool_->setPortSpoolers(portSpoolers_);
        return;
    }
    spool_.reset();
    if (serviceSettings.spoolFolder.empty())
        return;
    job::RetryTiming timing;
    timing.keep = std::chrono::hours(serviceSettings.keepHours);
    auto spool = std::make_unique<job::JobSpool>(*this, serviceSettings.spoolFolder, timing);
    spool->setPortSpoolers(portSpoolers_);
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
    for (const auto& port : furtherPorts)
        port->advertiser.listening(port->boundPort(), port->host.jobPrinter());
}

void PrintService::queueLogStep(std::function<void()> step) { deps_.app.queue(std::move(step)); }

void PrintService::appendLogLine(const std::string& line)
{
    // The flush goes behind the log steps queued now: their lines join this
    // batch. One flush is queued at a time; a stop or the end writes the rest.
    if (log_.add(line) && !flushQueued_) {
        flushQueued_ = true;
        deps_.app.queue([this] {
            flushQueued_ = false;
            log_.flush();
        });
    }
}

void PrintService::flushLog() { log_.flush(); }

std::uint16_t PrintService::jobPort()
{
    const std::vector<std::uint16_t> ports = listener.boundPorts();
    return ports.empty() ? listener.port : ports.front();
}

void PrintService::jobFinished(const job::PrintJob& job, const std::string& timestamp)
{
    status_->jobFinished(job, timestamp);
}

platform::Spooler& PrintService::spooler() { return jobSpooler_; }

}  // namespace lintra::service
