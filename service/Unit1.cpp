#include "service/Unit1.h"

#include "platform/file.h"
#include "settings/settingsfile.h"
#include "settings/valuerules.h"

namespace lintra::service {

Tlintrahost1* lintrahost1 = nullptr;

namespace {

// The control entry: every code goes to the service thread.
void ServiceController(std::uint32_t CtrlCode)
{
    if (lintrahost1 != nullptr)
        lintrahost1->Controller(CtrlCode);
}

} // namespace

Tlintrahost1::Tlintrahost1(Deps deps) : TService(kServiceName, deps.sys), deps_(deps)
{
    IdTCPServer1.DefaultPort = 0;
    IdTCPServer1.OnExecute = [this](platform::Connection& c) { IdTCPServer1Execute(c); };
    logPath_ = std::string(platform::folderOfPath(deps_.process.programFilePath())) + "lintra.log";
    // A failure of the announcement is an event-log entry, made on the main
    // thread like every other report of the service.
    advertiser_ = std::make_unique<job::Advertiser>(
        deps_.dnssd ? *deps_.dnssd : platform::systemDnsSd(), spooler(),
        [this](const std::string& message) { deps_.app.Queue([this, message] { LogMessage(message); }); });
    lintrahost1 = this;
}

Tlintrahost1::~Tlintrahost1()
{
    // After a shutdown the listener is still open: it closes with the module,
    // its announcement first.
    advertiser_.reset();
    IdTCPServer1.SetActive(false);
    if (lintrahost1 == this)
        lintrahost1 = nullptr;
}

platform::ControlHandlerFn Tlintrahost1::GetServiceController()
{
    return ServiceController;
}

void Tlintrahost1::ServiceStart(bool& Started)
{
    nactiini();
    IdTCPServer1.SetActive(true);
    advertiseListener();
    Started = true;
}

void Tlintrahost1::ServiceStop(bool&)
{
    advertiser_->stopped();
    IdTCPServer1.SetActive(false);
    ini.reset();  // released without saving
}

void Tlintrahost1::nactiini()
{
    ini = std::make_unique<settings::TMemIniFile>(settings::serviceSettingsPath(deps_.process));
    konfig.rawport = ini->ReadString(settings::kSection, settings::kRawPortKey, settings::kDefaultRawPort);
    konfig.printer = ini->ReadString(settings::kSection, settings::kPrinterKey, "");
    IdTCPServer1.DefaultPort = settings::portFromText(konfig.rawport);
}

void Tlintrahost1::advertiseListener()
{
    advertiser_->setEnabled(ini->ReadBool(settings::kSection, settings::kDnsSdKey, true));
    const std::vector<std::uint16_t> ports = IdTCPServer1.BoundPorts();
    advertiser_->listening(ports.empty() ? IdTCPServer1.DefaultPort : ports.front(), konfig.printer);
}

void Tlintrahost1::IdTCPServer1Execute(platform::Connection& AContext)
{
    job::executeJob(*this, AContext);
}

void Tlintrahost1::queueLogStep(std::function<void()> step)
{
    deps_.app.Queue(std::move(step));
}

void Tlintrahost1::zapisdologu(const std::string& line)
{
    deps_.logFiles.append(logPath_, line + "\r\n");
}

platform::Spooler& Tlintrahost1::spooler()
{
    return deps_.spooler ? *deps_.spooler : platform::systemSpooler();
}

} // namespace lintra::service
