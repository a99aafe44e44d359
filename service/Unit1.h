// The service module lintrahost1: the job listener as a system service, its
// settings read at every start, its job log in lintra.log beside the program.
#pragma once

#include <memory>
#include <string>

#include "job/advertiser.h"
#include "job/jobhandler.h"
#include "job/listener.h"
#include "platform/dnssd.h"
#include "platform/logfile.h"
#include "platform/process.h"
#include "service/servicefw.h"
#include "settings/inifile.h"

namespace lintra::service {

inline constexpr const char* kServiceName = "lintrahost1";

// The settings the service takes from lintra.ini at its start.
struct tglobal {
    std::string rawport;
    std::string printer;
};

class Tlintrahost1 final : public TService, public job::JobHost {
public:
    struct Deps {
        ServicePlatform& sys;
        TServiceApplication& app;
        platform::Process& process = platform::systemProcess();
        platform::LogFiles& logFiles = platform::systemLogFiles();
        platform::Spooler* spooler = nullptr;  // the system's when null
        platform::DnsSd* dnssd = nullptr;      // the system's when null
    };
    explicit Tlintrahost1(Deps deps);
    ~Tlintrahost1() override;

    job::TIdTCPServer IdTCPServer1;
    tglobal konfig;
    std::unique_ptr<settings::TMemIniFile> ini;

    void ServiceStart(bool& Started) override;
    void ServiceStop(bool& Stopped) override;
    platform::ControlHandlerFn GetServiceController() override;

    void nactiini();
    void IdTCPServer1Execute(platform::Connection& AContext);
    void zapisdologu(const std::string& line);

    // The job path's host.
    std::string jobPrinter() override { return konfig.printer; }
    void queueLogStep(std::function<void()> step) override;
    void logSink(const std::string& line) override { zapisdologu(line); }
    platform::Spooler& spooler() override;

private:
    // Announces the running listener on the local network; its failures
    // become event-log entries.
    void advertiseListener();

    Deps deps_;
    std::string logPath_;
    std::unique_ptr<job::Advertiser> advertiser_;
};

// The one service object of the program.
extern Tlintrahost1* lintrahost1;

} // namespace lintra::service
