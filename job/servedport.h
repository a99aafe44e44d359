// A further port of a program that serves several printers: its listener, the
// host its jobs see (its own printer and allow list, everything else the
// owner's) and its own DNS-SD announcement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "job/advertiser.h"
#include "job/jobhandler.h"
#include "job/listener.h"
#include "platform/dnssd.h"

namespace lintra::job {

// The jobs of one port: the printer comes from the port, the log steps, the
// clock and where jobs are held from the owner, the spooler too unless the
// port has one of its own.
class PortHost final : public JobHost {
public:
    // Called when a connection is taken, on its I/O thread: it answers at
    // once (a port's own printer from its settings), never waiting for
    // another thread.
    using PrinterSource = std::function<std::string()>;
    using PortSource = std::function<std::uint16_t()>;

    // Refused connections are summed up with the owner's.
    PortHost(JobHost& owner, PrinterSource printer, PortSource port)
        : owner_(owner), printer_(std::move(printer)), port_(std::move(port))
    {
        refusals = owner.refusals;
    }

    // Gives the port a spooler of its own (one that keeps the port's copies
    // in its own folder); set before the port listens.
    void setSpooler(std::shared_ptr<platform::Spooler> spooler) { spooler_ = std::move(spooler); }

    std::string jobPrinter() override { return printer_(); }
    bool printerAnswersAtOnce() const override { return true; }
    std::uint16_t jobPort() override { return port_(); }
    void queueLogStep(std::function<void()> step) override { owner_.queueLogStep(std::move(step)); }
    void logSink(const std::string& line) override { owner_.logSink(line); }
    void jobFinished(const PrintJob& job, const std::string& timestamp) override
    {
        owner_.jobFinished(job, timestamp);
    }
    platform::Spooler& spooler() override { return spooler_ ? *spooler_ : owner_.spooler(); }
    platform::Clock& clock() override { return owner_.clock(); }
    MemoryBudget& memoryBudget() override { return owner_.memoryBudget(); }
    platform::SpillFiles& spillFiles() override { return owner_.spillFiles(); }
    JobSpool* jobSpool() override { return owner_.jobSpool(); }

private:
    JobHost& owner_;
    PrinterSource printer_;
    std::shared_ptr<platform::Spooler> spooler_;
    PortSource port_;
};

struct ServedPort {
    ServedPort(JobHost& owner, PortHost::PrinterSource printer, platform::DnsSd& dnssd,
               Advertiser::FailureSink sink);

    PortHost host;
    Listener listener;
    Advertiser advertiser;

    // The port as bound (the one asked for while stopped).
    std::uint16_t boundPort() const;
};

// A listener that could not start; the message names its port.
class PortStartError : public std::runtime_error {
public:
    PortStartError(std::uint16_t port, const std::string& reason);
    std::uint16_t port() const noexcept { return port_; }

private:
    std::uint16_t port_;
};

// Starts every listener, in order, or none: when one fails, those already
// started are stopped again and PortStartError is raised for it. A single
// listener raises its own error.
void startAll(const std::vector<Listener*>& listeners);

}  // namespace lintra::job
