/*
 * Builds text from numbers alone, with no call to the system. A SocketError composes its whole
 * message at construction, taking the second line from the fixed table, and keeps the number apart
 * for code(). The address functions format the bytes in the order they lie in memory, highest
 * first.
 */
#include "platform/socket.h"

#include <cstdio>

namespace lintra::platform {

std::string socketErrorText(int code)
{
    switch (code) {
    case wsa::kInterrupted:
        return "Interrupted system call.";
    case wsa::kAccessDenied:
        return "Access denied.";
    case wsa::kInvalidArgument:
        return "Invalid argument.";
    case wsa::kTooManyFiles:
        return "Too many open files.";
    case wsa::kFamilyNotSupported:
        return "Address family not supported by protocol family.";
    case wsa::kAddressInUse:
        return "Address already in use.";
    case wsa::kAddressNotAvailable:
        return "Cannot assign requested address.";
    case wsa::kNetworkDown:
        return "Network is down.";
    case wsa::kConnectionAborted:
        return "Software caused connection abort.";
    case wsa::kConnectionReset:
        return "Connection reset by peer.";
    case wsa::kNoBufferSpace:
        return "No buffer space available.";
    case wsa::kNotConnected:
        return "Socket is not connected.";
    case wsa::kShutDown:
        return "Cannot send after socket shutdown.";
    case wsa::kTimedOut:
        return "Connection timed out.";
    case wsa::kConnectionRefused:
        return "Connection refused.";
    // A number outside the table still yields a text; the message's first line shows which number
    // it was.
    default:
        return "Unknown socket error.";
    }
}

SocketError::SocketError(int code)
    : std::runtime_error("Socket Error # " + std::to_string(code) + "\r\n" + socketErrorText(code)),
      code_(code)
{}

std::string ipv4Text(const std::uint8_t (&addr)[4])
{
    return std::to_string(addr[0]) + '.' + std::to_string(addr[1]) + '.' + std::to_string(addr[2]) + '.' +
        std::to_string(addr[3]);
}

std::string ipv6Text(const std::uint8_t (&addr)[16])
{
    std::string out;
    // Four hex digits and the terminating NUL need five bytes at most.
    char group[8];
    for (int i = 0; i < 8; ++i) {
        // High byte first: 0x0D, 0xB8 give 0x0DB8, printed as DB8. Zero groups stay, so loopback
        // reads 0:0:0:0:0:0:0:1.
        const unsigned value = (static_cast<unsigned>(addr[2 * i]) << 8) | addr[2 * i + 1];
        std::snprintf(group, sizeof group, "%X", value);
        if (i > 0)
            out += ':';
        out += group;
    }
    return out;
}

}  // namespace lintra::platform
