/*
 * Wires a port's host, listener and advertiser together, and starts groups of listeners. The host
 * asks for the port number through a callback, so each call sees the current binding.
 */
#include "job/servedport.h"

namespace lintra::job {

// The callback holds `this`, so the object must stay at its address; it runs only after
// construction, since `listener` is built after `host`.
ServedPort::ServedPort(JobHost& owner, PortHost::PrinterSource printer, platform::DnsSd& dnssd,
                       Advertiser::FailureSink sink)
    : host(owner, std::move(printer), [this] { return boundPort(); }), listener(&host),
      advertiser(dnssd, owner.spooler(), std::move(sink))
{}

std::uint16_t ServedPort::boundPort() const
{
    const std::vector<std::uint16_t> ports = listener.boundPorts();
    return ports.empty() ? listener.port : ports.front();
}

PortStartError::PortStartError(std::uint16_t port, const std::string& reason)
    : std::runtime_error("Port " + std::to_string(port) + ": " + reason), port_(port)
{}

void startAll(const std::vector<Listener*>& listeners)
{
    // A single port fails with the socket's own words, as it always has.
    if (listeners.size() == 1) {
        listeners.front()->setActive(true);
        return;
    }
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        try {
            listeners[i]->setActive(true);
        } catch (const std::exception& e) {
            // If the third of four fails (i = 2), listeners 0 and 1 stop and the fourth is never
            // tried.
            for (std::size_t j = 0; j < i; ++j)
                listeners[j]->setActive(false);
            throw PortStartError(listeners[i]->port, e.what());
        }
    }
}

}  // namespace lintra::job
