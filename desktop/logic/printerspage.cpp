// The printers page ("tiskárny") of the main window: the further printers,
// each on its own port, as [port N] sections of the settings file, and their
// listeners beside the first printer's.
#include "desktop/logic/mainwindow.h"

#include <stdexcept>

#include "job/logline.h"
#include "platform/text.h"
#include "settings/settingsfile.h"
#include "settings/valuerules.h"

namespace lintra::desktop {

namespace {

std::string portRow(const MainWindow::FurtherPort& port)
{
    std::string row = kPortRowText;
    row.replace(row.find("%2"), 2, port.printer);
    row.replace(row.find("%1"), 2, std::to_string(port.port));
    return row;
}

}  // namespace

void MainWindow::portRowSelected()
{
    guarded([this] {
        const int row = view_.selectedPortRow();
        const bool selected = row >= 0 && static_cast<std::size_t>(row) < furtherPorts_.size();
        view_.setEnabled(Button::ChangePort, selected);
        view_.setEnabled(Button::RemovePort, selected);
        if (!selected)
            return;
        const FurtherPort& port = furtherPorts_[static_cast<std::size_t>(row)];
        view_.setPortPagePortText(std::to_string(port.port));
        view_.setPortPagePrinterText(port.printer);
    });
}

void MainWindow::addPortClicked()
{
    guarded([this] { addPort(); });
}
void MainWindow::changePortClicked()
{
    guarded([this] { changePort(); });
}
void MainWindow::removePortClicked()
{
    guarded([this] { removePort(); });
}

void MainWindow::loadFurtherPorts()
{
    // Every port section that names a port is listed, even one the listeners
    // would refuse (no printer, a port given twice), so that the page can
    // mend or remove it.
    furtherPorts_.clear();
    if (settings_) {
        for (const settings::IniSection& section : settings_->model().sections()) {
            const auto rest = settings::portSectionRest(section.name);
            const auto port = rest ? settings::portFromSectionRest(*rest) : std::nullopt;
            if (!port)
                continue;
            furtherPorts_.push_back(
                {*port, settings_->readString(section.name, settings::kPrinterKey, ""), section.name});
        }
    }
    std::vector<std::string> rows;
    for (const FurtherPort& port : furtherPorts_)
        rows.push_back(portRow(port));
    view_.setPortRows(rows);
    view_.setEnabled(Button::ChangePort, false);
    view_.setEnabled(Button::RemovePort, false);
}

std::vector<settings::PrinterPort> MainWindow::portsBut(int except)
{
    std::vector<settings::PrinterPort> ports;
    settings::PrinterPort first;
    first.section = std::string(settings::kSection);
    // On port 0 (the system chooses) it meets no further port but still
    // counts among them.
    first.port = settings::portFromText(view_.portText());
    ports.push_back(first);
    for (std::size_t i = 0; i < furtherPorts_.size(); ++i) {
        if (static_cast<int>(i) == except)
            continue;
        settings::PrinterPort other;
        other.section = furtherPorts_[i].section;
        other.port = furtherPorts_[i].port;
        ports.push_back(other);
    }
    return ports;
}

void MainWindow::addPort()
{
    const std::string printer = view_.portPagePrinterText();
    const std::uint16_t port =
        settings::checkFurtherPort(view_.portPagePortText(), printer, portsBut(-1), true);
    writeFurtherPorts([&](settings::IniFile& file) {
        file.writeString(settings::portSectionName(port), settings::kPrinterKey, printer);
    });
}

void MainWindow::changePort()
{
    const int row = view_.selectedPortRow();
    if (row < 0 || static_cast<std::size_t>(row) >= furtherPorts_.size())
        return;
    const FurtherPort old = furtherPorts_[static_cast<std::size_t>(row)];
    const std::string printer = view_.portPagePrinterText();
    const std::uint16_t port =
        settings::checkFurtherPort(view_.portPagePortText(), printer, portsBut(row), false);
    writeFurtherPorts([&](settings::IniFile& file) {
        // A new port renames the section: its other keys (allow=, dnssd=,
        // timeout=) stay with the printer.
        std::string section = old.section;
        if (port != old.port) {
            section = settings::portSectionName(port);
            file.renameSection(old.section, section);
        }
        file.writeString(section, settings::kPrinterKey, printer);
    });
}

void MainWindow::removePort()
{
    const int row = view_.selectedPortRow();
    if (row < 0 || static_cast<std::size_t>(row) >= furtherPorts_.size())
        return;
    const std::string section = furtherPorts_[static_cast<std::size_t>(row)].section;
    writeFurtherPorts([&](settings::IniFile& file) { file.removeSection(section); });
}

void MainWindow::writeFurtherPorts(const std::function<void(settings::IniFile&)>& change)
{
    // As for the settings page: a file that could not be read is never
    // written over, and the change goes over the file as it is now.
    if (loadError_) {
        showNotice(settingsFileText(kNotSavedNotice, settingsPath_, *loadError_));
        return;
    }
    std::string why;
    std::unique_ptr<settings::IniFile> current = tryReadSettingsFile(why);
    if (!current) {
        showNotice(settingsFileText(kNotSavedNotice, settingsPath_, why));
        return;
    }
    change(*current);
    try {
        current->save();
    } catch (const platform::FileError& e) {
        showNotice(settingsFileText(kReadOnlyNotice, settingsPath_, e.reason()));
        return;
    }
    settings_ = std::move(current);
    showNotice({});
    loadFurtherPorts();
    view_.setPortPagePortText({});
    view_.setPortPagePrinterText({});
    updateTrayTexts();
    if (!listener_.active())
        return;
    // The running listeners take the new set of further printers at once;
    // the first printer's keeps running. A file the listeners could not
    // serve leaves the set that runs as it is, and the error box says why.
    const std::vector<settings::PrinterPort> ports = settings::printerPorts(settings_->model());
    stopFurtherPorts();
    startFurtherPorts({ports.begin() + 1, ports.end()}, false);
    for (const auto& served : served_)
        served->advertiser.listening(served->boundPort(), served->host.jobPrinter());
}

void MainWindow::startFurtherPorts(const std::vector<settings::PrinterPort>& ports, bool withFirst)
{
    served_.clear();
    const job::PortSpoolers spoolers = portSpoolers(ports);
    if (spool_)
        spool_->setPortSpoolers(spoolers);
    for (const settings::PrinterPort& port : ports) {
        auto served = std::make_unique<job::ServedPort>(
            static_cast<job::JobHost&>(*this), [printer = port.printer] { return printer; }, dnssd_,
            [this](const std::string& message) {
                queueLogStep(
                    [this, message] { logSink(job::dateTimeText(clock_, clock_.now()) + " " + message); });
            });
        try {
            served->host.allowedClients = job::AllowList::parse(port.allow);
        } catch (const job::AllowListError& e) {
            served_.clear();
            throw settings::PortSettingsError(port.section, e.what());
        }
        served->listener.port = port.port;
        served->listener.receiveTimeout = settings::timeoutFromText(port.timeout);
        served->listener.maxConnections = listener_.maxConnections;
        served->host.maxJobBytes = maxJobBytes;
        served->advertiser.setEnabled(port.dnssd);
        served->host.setSpooler(spoolers.at(port.port));
        served_.push_back(std::move(served));
    }
    std::vector<job::Listener*> listeners;
    if (withFirst)
        listeners.push_back(&listener_);
    for (const auto& served : served_)
        listeners.push_back(&served->listener);
    try {
        job::startAll(listeners);
    } catch (...) {
        served_.clear();
        throw;
    }
}

job::PortSpoolers MainWindow::portSpoolers(const std::vector<settings::PrinterPort>& ports)
{
    job::PortSpoolers spoolers;
    for (const settings::PrinterPort& port : ports)
        spoolers[port.port] = std::make_shared<job::PortSpooler>(jobSpooler_, port.copy);
    return spoolers;
}

void MainWindow::stopFurtherPorts()
{
    for (const auto& served : served_)
        served->advertiser.stopped();
    served_.clear();
}

}  // namespace lintra::desktop
