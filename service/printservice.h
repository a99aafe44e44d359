// The service module lintrahost1: the job listener as a system service, its
// settings read at every start, its job log in lintra.log beside the program.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "job/advertiser.h"
#include "job/jobhandler.h"
#include "job/jobspool.h"
#include "job/listener.h"
#include "job/routingspooler.h"
#include "job/servedport.h"
#include "platform/dnssd.h"
#include "platform/eventlog.h"
#include "platform/logfile.h"
#include "platform/process.h"
#include "service/joblogfile.h"
#include "service/serviceframework.h"
#include "service/servicestatus.h"
#include "settings/inifile.h"
#include "settings/ports.h"

namespace lintra::service {

// Linux: the system account the service runs as.
inline constexpr const char* kServiceAccount = "lintrahost";

// Said at every start without a printer (the event log / the journal), and
// added to the message of /install: the settings file's path fills in.
inline constexpr const char* kNoPrinterAtStartText =
    "No printer is set in %s: every job is received and ends with a failure line in lintra.log "
    "until a printer is set there and the service is started again.";
inline constexpr const char* kNoPrinterAtInstallText =
    "Warning: no printer is set in %s (printer=). The service will take every job but print none, "
    "each ending with a failure line in lintra.log. Choose a printer in lintradesk (or set printer= "
    "in that file), then start the service.";

// The settings the service takes from lintra.ini at its start.
struct ServiceSettings {
    std::string port;
    std::string printer;
    std::string spoolFolder;  // the settings' spool=, else the system's
    long keepHours = 72;
};

// How long a stop waits for jobs that are with a spooler that does not
// answer before it keeps them in the spool folder and ends.
inline constexpr std::chrono::milliseconds kStopGrace{2000};

class PrintService final : public Service, public job::JobHost {
public:
    struct Deps {
        ServicePlatform& sys;
        ServiceApplication& app;
        platform::Process& process = platform::systemProcess();
        platform::LogFiles& logFiles = platform::systemLogFiles();
        platform::Spooler* spooler = nullptr;  // the system's when null
        platform::DnsSd* dnssd = nullptr;  // the system's when null
        // The spool folder unless lintra.ini names one; empty: the system's.
        std::string spoolFolder = {};
        // The "status" key's value when lintra.ini has none (the empty text:
        // the loopback addresses on port 9180).
        std::string statusWhenAbsent = {};
    };
    explicit PrintService(Deps deps);
    ~PrintService() override;

    // The first printer's port ([setup]).
    job::Listener listener;
    ServiceSettings serviceSettings;
    // The further printers, each on its own port ([port N]), while running.
    std::vector<std::unique_ptr<job::ServedPort>> furtherPorts;
    std::unique_ptr<settings::IniFile> settingsFile;

    bool start() override;
    bool stop() override;
    bool needsPrivilegedPort() override;
    std::vector<std::string> targetPaths() override;
    std::string writableFolder() override;
    std::string installWarning() override;

    void loadSettings();
    // Takes a job's line; it is written with the lines made together with it.
    void appendLogLine(const std::string& line);
    // Writes the lines taken so far (at stop and at the end, too).
    void flushLog();

    // The job path's host.
    std::string jobPrinter() override { return serviceSettings.printer; }
    bool printerAnswersAtOnce() const override { return true; }
    std::uint16_t jobPort() override;
    void queueLogStep(std::function<void()> step) override;
    void logSink(const std::string& line) override { appendLogLine(line); }
    platform::Spooler& spooler() override;
    void jobFinished(const job::PrintJob& job, const std::string& timestamp) override;
    job::JobSpool* jobSpool() override { return spool_.get(); }
    platform::SpillFiles& spillFiles() override;

    // The status page's ports (empty while it does not listen).
    std::vector<std::uint16_t> statusPorts() const { return status_->boundPorts(); }
    // Whether the last stop left threads inside a spooler that does not
    // answer: the program must then end without waiting for them.
    bool leftThreadsBehind() const { return leftThreadsBehind_; }

private:
    // Announces the running listener on the local network; its failures
    // become event-log entries.
    void advertiseListener();
    // A ServedPort for each further printer of the file, not yet listening.
    // The [setup] listener, then the further ports' in their order.
    std::vector<job::Listener*> allListeners();
    void setUpFurtherPorts(const std::vector<settings::PrinterPort>& ports);
    // A failure of an announcement, as an event-log entry on the main thread.
    void reportAnnouncementFailure(const std::string& message);
    platform::DnsSd& dnssd();
    // Starts the status page on the addresses of the "status" key.
    void startStatusPage();

    // Opens the spool folder and goes on with the jobs waiting there; a folder
    // that cannot be used is reported, and jobs then fail when the spooler
    // cannot take them at once.
    void openSpool();

    Deps deps_;
    // The jobs' spooler: targets of the job path's own, else the system's.
    job::RoutingSpooler jobSpooler_;
    JobLogFile log_;
    bool flushQueued_ = false;
    std::unique_ptr<job::RefusalLog> refusalLog_;
    std::unique_ptr<job::JobSpool> spool_;
    // The further ports' spoolers, by port: their listeners' and, for their
    // jobs that wait, the spool's.
    job::PortSpoolers portSpoolers_;
    bool leftThreadsBehind_ = false;
    std::unique_ptr<job::Advertiser> advertiser_;
    std::vector<settings::StatusAddress> statusAddresses_;
    std::unique_ptr<ServiceStatus> status_;
};

}  // namespace lintra::service
