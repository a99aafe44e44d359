/*
 * Finds free ports by drawing at random from the 10000 or so below the system's own range and
 * trying to listen on each draw. A port counts as free when that works on IPv4 and, where present,
 * IPv6. The probes are not kept open, so the caller still has to bind the port itself.
 */
#include "freeport.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/socket.h"

namespace lintra::testing {
namespace {

// The first port of the range the system picks from for port 0 and for
// outgoing connections (Linux: ip_local_port_range; Windows: 49152 by default).
std::uint16_t firstSystemChosenPort()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    // When the file is absent or unreadable the extraction fails and the default below is used.
    if (range >> low && low > 2048 && low <= 65535)
        return static_cast<std::uint16_t>(low);
    return 49152;
}

bool freeOnBothFamilies(std::uint16_t port)
{
    auto& sockets = platform::systemSockets();
    try {
        auto v4 = sockets.listen(platform::AddressFamily::IPv4, port, 1);
        if (sockets.hasIPv6())
            sockets.listen(platform::AddressFamily::IPv6, port, 1);
        return true;
    } catch (const platform::SocketError&) {
        return false;
    }
}

}  // namespace

std::vector<std::uint16_t> freePorts(std::size_t count)
{
    const unsigned top = firstSystemChosenPort();
    // A range starting at 32768 gives 22768 to 32767. The other branch keeps the unsigned
    // subtraction from reaching below 1024.
    const unsigned bottom = top > 11024 ? top - 10000 : 1024;
    std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<unsigned> pick(bottom, top - 1);
    std::vector<std::uint16_t> ports;
    for (int tries = 0; ports.size() < count; ++tries) {
        if (tries == 10000)
            throw std::runtime_error("no free port below the system's own range");
        const auto port = static_cast<std::uint16_t>(pick(random));
        // The cheap checks come first, so a repeated port costs no sockets. Port 9100 is never
        // handed out.
        if (port != 9100 && std::find(ports.begin(), ports.end(), port) == ports.end() &&
            freeOnBothFamilies(port))
            ports.push_back(port);
    }
    return ports;
}

std::uint16_t freePort() { return freePorts(1).at(0); }

}  // namespace lintra::testing
