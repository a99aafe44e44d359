// The service module lintrahost1: the job listener as a system service, its
// settings read at every start, its job log in lintra.log beside the program.
#pragma once

#include <memory>
#include <string>

#include "job/advertiser.h"
#include "job/jobhandler.h"
#include "job/listener.h"
#include "job/routingspooler.h"
#include "job/servedport.h"
#include "platform/dnssd.h"
#include "platform/logfile.h"
#include "platform/process.h"
#include "service/serviceframework.h"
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
};

class PrintService final : public Service, public job::JobHost {
public:
    struct Deps {
        ServicePlatform& sys;
        ServiceApplication& app;
        platform::Process& process = platform::systemProcess();
        platform::LogFiles& logFiles = platform::systemLogFiles();
        platform::Spooler* spooler = nullptr;  // the system's when null
        platform::DnsSd* dnssd = nullptr;  // the system's when null
        platform::SocketLayer* sockets = nullptr;  // the system's when null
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
    std::string installWarning() override;

    void loadSettings();
    void serveConnection(platform::Connection& connection);
    void appendLogLine(const std::string& line);

    // The job path's host.
    std::string jobPrinter() override { return serviceSettings.printer; }
    void queueLogStep(std::function<void()> step) override;
    void logSink(const std::string& line) override { appendLogLine(line); }
    platform::Spooler& spooler() override;

private:
    // Announces the running listener on the local network; its failures
    // become event-log entries.
    void advertiseListener();
    // A ServedPort for each further printer of the file, not yet listening.
    void setUpFurtherPorts(const std::vector<settings::PrinterPort>& ports);
    // A failure of an announcement, as an event-log entry on the main thread.
    void reportAnnouncementFailure(const std::string& message);
    platform::DnsSd& dnssd();

    Deps deps_;
    // The jobs' spooler: targets of the job path's own, else the system's.
    job::RoutingSpooler jobSpooler_;
    std::string logPath_;
    std::unique_ptr<job::Advertiser> advertiser_;
};

}  // namespace lintra::service
