// TCP sockets for the listener: listening sockets, accepted connections and
// (for tests and the load client) outgoing ones. Error numbers are Windows
// Sockets numbers on every system.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lintra::platform {

namespace wsa {
inline constexpr int kInterrupted = 10004;
inline constexpr int kAccessDenied = 10013;
inline constexpr int kInvalidArgument = 10022;
inline constexpr int kTooManyFiles = 10024;
inline constexpr int kFamilyNotSupported = 10047;
inline constexpr int kAddressInUse = 10048;
inline constexpr int kAddressNotAvailable = 10049;
inline constexpr int kNetworkDown = 10050;
inline constexpr int kConnectionAborted = 10053;
inline constexpr int kConnectionReset = 10054;
inline constexpr int kNoBufferSpace = 10055;
inline constexpr int kNotConnected = 10057;
inline constexpr int kShutDown = 10058;
inline constexpr int kTimedOut = 10060;
inline constexpr int kConnectionRefused = 10061;
}  // namespace wsa

// The text for a Windows Sockets error number (fixed texts, the same on every
// system).
std::string socketErrorText(int code);

// "Socket Error # %d" CR LF and the text for the number.
class SocketError : public std::runtime_error {
public:
    explicit SocketError(int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

enum class AddressFamily { IPv4, IPv6 };

// A numeric address: IPv4 in the first four bytes.
struct IpAddress {
    AddressFamily family = AddressFamily::IPv4;
    std::array<std::uint8_t, 16> bytes{};
};

// Reads an address as the system's inet_pton does: IPv4 as four dotted
// decimal numbers, IPv6 text (with a dotted IPv4 tail) when the text holds a
// colon; nullopt for anything else, such as names or zone indexes.
std::optional<IpAddress> parseIpAddress(std::string_view text);

// An accepted connection, used by one worker thread; only abort() may be
// called from another thread.
class Connection {
public:
    virtual ~Connection() = default;
    // The client's address: dotted decimal for IPv4, eight uncompressed groups
    // of capital hex for IPv6.
    virtual std::string peerAddress() const = 0;
    // Waits for bytes and stores up to buf.size() of them. Returns 0 when the
    // connection has ended: end of stream (full or half close), reset (10054),
    // abort (10053), shutdown (10058) or silence for the receive time-out.
    // Raises SocketError for any other failure, and when the connection was
    // ended by abort().
    virtual std::size_t receive(std::span<std::byte> buf) = 0;
    // How long receive() waits for the next bytes before it takes the
    // connection as ended (zero: as long as it takes). Set before receiving.
    virtual void setReceiveTimeout(std::chrono::seconds limit) = 0;
    // Whether receive() ended the connection because its peer was silent for
    // the receive time-out.
    virtual bool timedOut() const noexcept = 0;
    // Whether the system probes the peer of this connection while it is
    // silent (TCP keepalive, as the system reports it).
    virtual bool keepsAlive() const = 0;
    // Whether the connection ended by a reset (10054) or an abort (10053)
    // from the client's side, not by its close: receive() returned 0 then too.
    virtual bool endedByReset() const noexcept = 0;
    // Closes this side of the connection in order (FIN): the client sees a
    // clean end. The socket is released with the object.
    virtual void disconnect() noexcept = 0;
    // Closes the connection abortively (RST): the client sees a failure.
    // An accepted connection that is released without disconnect() (the
    // program ended, a thread gave up) is closed this way too.
    virtual void closeAbortively() noexcept = 0;
    // Ends the connection from another thread: shuts it down so a blocked
    // receive() returns. Safe to call at any time, also more than once.
    virtual void abort() noexcept = 0;
};

// An accepted connection probes its silent peer: the first probe after this
// long without traffic, then one every kKeepAliveInterval; a peer that answers
// none of kKeepAliveProbes (Linux; Windows sends 10) is taken as gone, so a
// client whose machine vanished ends its job within a few minutes.
inline constexpr std::chrono::seconds kKeepAliveIdle{60};
inline constexpr std::chrono::seconds kKeepAliveInterval{10};
inline constexpr int kKeepAliveProbes = 6;

// A socket as the system numbers it: a descriptor on Linux, a SOCKET on
// Windows. The functions below work on one that its owner (an event-driven
// listener's socket object) holds open; they do not close it.
using NativeSocket = std::uintptr_t;

// Readies an accepted socket: no child process inherits it, it probes its
// silent peer (see kKeepAliveIdle), and a close without orderlyClose() resets
// it, so a client never takes a job that failed or was dropped for a safe
// one. A socket that refuses an option is served all the same.
void prepareAccepted(NativeSocket socket) noexcept;
// Whether the system probes the peer of this socket while it is silent.
// Raises SocketError.
bool keepsAlive(NativeSocket socket);
// The peer's address in the log's form (see Connection::peerAddress; an
// IPv4 client of an IPv6 socket shows as IPv4); empty when the system does
// not tell it.
std::string peerAddress(NativeSocket socket);
// Readies the socket for a close that its client sees as a clean end (FIN):
// no reset on close, and both directions shut down. The owner closes it.
void orderlyClose(NativeSocket socket) noexcept;

// A listening socket on every local address of the family, as
// SocketLayer::listen makes it, handed over as its system handle: the
// caller takes it over (release()) or it is closed with the object.
class ListenHandle {
public:
    ListenHandle() = default;
    ListenHandle(NativeSocket socket, std::uint16_t port) : socket_(socket), port_(port), owned_(true) {}
    ~ListenHandle();
    ListenHandle(ListenHandle&& other) noexcept;
    ListenHandle& operator=(ListenHandle&& other) noexcept;
    NativeSocket get() const noexcept { return socket_; }
    explicit operator bool() const noexcept { return owned_; }
    std::uint16_t port() const noexcept { return port_; }
    NativeSocket release() noexcept
    {
        owned_ = false;
        return socket_;
    }

private:
    NativeSocket socket_ = 0;
    std::uint16_t port_ = 0;
    bool owned_ = false;
};
// Raises SocketError (10048 for a port in use).
ListenHandle listenOn(AddressFamily family, std::uint16_t port, int backlog);
// A second handle of the same listening socket, so that several threads
// each wait for its connections with their own event queue (Linux); an
// empty handle where the system ties a socket to one such queue (Windows
// and its completion ports).
ListenHandle shareListening(const ListenHandle& listening);

class ListeningSocket {
public:
    virtual ~ListeningSocket() = default;
    // Waits for the next connection. Returns nullptr once close() was called.
    // Raises SocketError when accepting fails (for example no descriptors left).
    virtual std::unique_ptr<Connection> accept() = 0;
    // From another thread: stops listening and wakes a blocked accept().
    virtual void close() noexcept = 0;
    // The bound port (the one the system chose when asked for port 0).
    virtual std::uint16_t port() const = 0;
};

// An outgoing connection (tests and the load client).
class ClientSocket {
public:
    virtual ~ClientSocket() = default;
    virtual void sendAll(std::span<const std::byte> data) = 0;  // raises SocketError
    virtual std::size_t receive(std::span<std::byte> buf) = 0;  // 0 = ended
    // Whether receive() returned 0 for a reset from the server, not its close.
    virtual bool endedByReset() const noexcept = 0;
    virtual void shutdownSend() noexcept = 0;  // half-close
    virtual void reset() noexcept = 0;  // close with RST
    virtual void close() noexcept = 0;  // orderly close
};

class SocketLayer {
public:
    virtual ~SocketLayer() = default;
    virtual bool hasIPv6() = 0;
    // Binds to every local address of the family and listens; raises SocketError.
    virtual std::unique_ptr<ListeningSocket> listen(AddressFamily family, std::uint16_t port,
                                                    int backlog) = 0;
    // Connects to the loopback address of the family; raises SocketError.
    virtual std::unique_ptr<ClientSocket> connectLoopback(AddressFamily family, std::uint16_t port) = 0;
};

SocketLayer& systemSockets();

// The longest queue of connections waiting for accept that the system allows
// (SOMAXCONN): a burst of clients waits there instead of being dropped.
int maxListenBacklog() noexcept;

// Address texts from raw network-order bytes (shared by both systems).
std::string ipv4Text(const std::uint8_t (&addr)[4]);
std::string ipv6Text(const std::uint8_t (&addr)[16]);

}  // namespace lintra::platform
