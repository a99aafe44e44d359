// Windows Sockets. Every socket that a thread may wait on is in event-select
// mode: its network events and a wake-up event of its own are waited for
// together, so another thread can wake the waiter by setting the wake-up event
// without touching the socket handle. Handles are closed only when no thread
// can use them any more.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/win32/winsocket.h"

namespace lintra::platform {

namespace {

// Receive buffer of accepted sockets: large jobs arrive in few, large reads.
constexpr int kReceiveBuffer = 1024 * 1024;
// The most one send or recv call is asked for.
constexpr std::size_t kMaxIo = 64 * 1024 * 1024;

[[noreturn]] void raiseSocketError(int code) { throw SocketError(code); }

[[noreturn]] void raiseLastSocketError() { raiseSocketError(WSAGetLastError()); }

int ioLength(std::size_t size) { return static_cast<int>(std::min(size, kMaxIo)); }

using win32::Socket;

class Event {
public:
    Event() : e_(WSACreateEvent())
    {
        if (e_ == WSA_INVALID_EVENT)
            raiseLastSocketError();
    }
    ~Event() { WSACloseEvent(e_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    WSAEVENT get() const noexcept { return e_; }

private:
    WSAEVENT e_;
};

enum class Woken { ByNetwork, ByWake, ByTimeOut };

// Waits until the socket's network event or the wake-up event is set, or the
// time-out (milliseconds) has passed.
Woken waitForNetworkOrWake(const Event& network, const Event& wake, DWORD timeout = WSA_INFINITE)
{
    const WSAEVENT events[2] = {wake.get(), network.get()};
    const DWORD r = WSAWaitForMultipleEvents(2, events, FALSE, timeout, FALSE);
    if (r == WSA_WAIT_FAILED)
        raiseLastSocketError();
    if (r == WSA_WAIT_TIMEOUT)
        return Woken::ByTimeOut;
    return r == WSA_WAIT_EVENT_0 ? Woken::ByWake : Woken::ByNetwork;
}

int familyOf(AddressFamily family) { return family == AddressFamily::IPv6 ? AF_INET6 : AF_INET; }

std::string addressText(const sockaddr_storage& addr)
{
    if (addr.ss_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &addr, sizeof in);
        std::uint8_t bytes[4];
        std::memcpy(bytes, &in.sin_addr, sizeof bytes);
        return ipv4Text(bytes);
    }
    if (addr.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &addr, sizeof in6);
        std::uint8_t bytes[16];
        std::memcpy(bytes, &in6.sin6_addr, sizeof bytes);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            std::uint8_t v4[4];
            std::memcpy(v4, bytes + 12, sizeof v4);
            return ipv4Text(v4);
        }
        return ipv6Text(bytes);
    }
    return {};
}

template <typename T>
void setOption(SOCKET s, int level, int name, const T& value)
{
    if (setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == SOCKET_ERROR)
        raiseLastSocketError();
}

// sockaddr for the family's "every address" or loopback address.
int makeAddress(AddressFamily family, bool loopback, std::uint16_t port, sockaddr_storage& addr)
{
    addr = {};
    if (family == AddressFamily::IPv6) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        in6.sin6_addr = loopback ? in6addr_loopback : in6addr_any;
        std::memcpy(&addr, &in6, sizeof in6);
        return sizeof in6;
    }
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
    std::memcpy(&addr, &in, sizeof in);
    return sizeof in;
}

// A socket that no child process inherits: a program started meanwhile (the
// service page's /install, whose box may stay open for long) would otherwise
// hold the listening socket, and the port would stay in LISTEN with nobody
// accepting after the listener's stop. Overlapped, as socket() makes them.
Socket openSocket(int family)
{
    Socket s(WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    if (!s.valid())
        raiseLastSocketError();
    return s;
}

Socket openSocket(AddressFamily family) { return openSocket(familyOf(family)); }

// An accepted socket takes the listening socket's properties; it is made
// non-inheritable here as well, so that holds whatever the provider does.
void keepFromChildren(const Socket& s)
{
    SetHandleInformation(reinterpret_cast<HANDLE>(s.get()), HANDLE_FLAG_INHERIT, 0);
}

void setLinger(SOCKET s, bool resetOnClose) noexcept
{
    const LINGER linger{static_cast<u_short>(resetOnClose ? 1 : 0), 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&linger), sizeof linger);
}

// The first probe after kKeepAliveIdle, then one every kKeepAliveInterval
// (Windows sends 10 before it gives up).
void setKeepAlive(SOCKET s) noexcept
{
    const BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(kKeepAliveIdle).count());
    values.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(kKeepAliveInterval).count());
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
}

SOCKET socketOf(NativeSocket socket) { return static_cast<SOCKET>(socket); }

// ---------------------------------------------------------------- accepted

class Win32Connection final : public Connection {
public:
    Win32Connection(Socket socket, const sockaddr_storage& peer)
        : socket_(std::move(socket)), peer_(addressText(peer))
    {
        // Replaces the accept events it inherited from the listening socket.
        if (WSAEventSelect(socket_.get(), network_.get(), FD_READ | FD_CLOSE) == SOCKET_ERROR)
            raiseLastSocketError();
        // Closed without disconnect() (a failed job, the program ended), the
        // connection ends with a reset, so the client never takes it for a
        // job that is safe; a peer that is gone without a word is found by
        // the probes.
        setLinger(socket_.get(), true);
        setKeepAlive(socket_.get());
    }

    std::string peerAddress() const override { return peer_; }

    std::size_t receive(std::span<std::byte> buf) override
    {
        for (;;) {
            if (aborted_.load())
                raiseSocketError(wsa::kInterrupted);
            // Reset before reading: recv re-arms FD_READ, so data that arrives
            // after a failed read sets the event again.
            WSAResetEvent(network_.get());
            const int n = recv(socket_.get(), reinterpret_cast<char*>(buf.data()), ioLength(buf.size()), 0);
            if (n > 0)
                return static_cast<std::size_t>(n);
            const int error = n == 0 ? 0 : WSAGetLastError();
            if (aborted_.load())
                raiseSocketError(wsa::kInterrupted);
            switch (error) {
            case WSAECONNRESET:
            case WSAECONNABORTED:
                reset_ = true;
                return 0;
            case 0:
                // A stack may end a reset connection's recv with 0 at first:
                // the close event's own error tells a reset from a close
                // (Windows sets it; Wine reports 0 there as well).
                reset_ = closedByReset();
                return 0;
            case WSAESHUTDOWN:
                return 0;
            case WSAEWOULDBLOCK:
                if (waitForNetworkOrWake(network_, wake_, receiveTimeout_) == Woken::ByTimeOut) {
                    timedOut_ = true;  // silent for the whole receive time-out
                    return 0;
                }
                break;
            default:
                raiseSocketError(error);
            }
        }
    }

    void setReceiveTimeout(std::chrono::seconds limit) override
    {
        receiveTimeout_ =
            limit.count() == 0 ? WSA_INFINITE : static_cast<DWORD>(std::chrono::milliseconds(limit).count());
    }

    bool timedOut() const noexcept override { return timedOut_; }

    bool keepsAlive() const override
    {
        return platform::keepsAlive(static_cast<NativeSocket>(socket_.get()));
    }

    bool endedByReset() const noexcept override { return reset_; }

    void disconnect() noexcept override { orderlyClose(static_cast<NativeSocket>(socket_.get())); }

    // The handle stays open until the object goes (abort() may still use
    // it); its closesocket then sends the reset.
    void closeAbortively() noexcept override { setLinger(socket_.get(), true); }

    void abort() noexcept override
    {
        aborted_.store(true);
        // The handle stays open until the object goes, so this is safe while
        // the worker is inside recv or waiting.
        shutdown(socket_.get(), SD_BOTH);
        WSASetEvent(wake_.get());
    }

private:
    bool closedByReset() noexcept
    {
        WSANETWORKEVENTS events{};
        if (WSAEnumNetworkEvents(socket_.get(), nullptr, &events) == SOCKET_ERROR)
            return false;
        const int closeError = events.iErrorCode[FD_CLOSE_BIT];
        return (events.lNetworkEvents & FD_CLOSE) != 0 &&
            (closeError == WSAECONNRESET || closeError == WSAECONNABORTED);
    }

    Socket socket_;
    Event network_;
    Event wake_;
    std::atomic<bool> aborted_{false};
    std::string peer_;
    DWORD receiveTimeout_ = WSA_INFINITE;
    bool timedOut_ = false;
    bool reset_ = false;
};

// ---------------------------------------------------------------- listening

class Win32ListeningSocket final : public ListeningSocket {
public:
    explicit Win32ListeningSocket(ListenHandle handle)
        : socket_(socketOf(handle.release())), port_(handle.port())
    {
        if (WSAEventSelect(socket_.get(), network_.get(), FD_ACCEPT) == SOCKET_ERROR)
            raiseLastSocketError();
    }

    std::unique_ptr<Connection> accept() override
    {
        for (;;) {
            Socket accepted;
            sockaddr_storage peer{};
            int error = 0;
            {
                // The handle is used only under the lock that close() takes
                // before it closes it.
                const std::lock_guard lock(mutex_);
                if (closed_)
                    return nullptr;
                WSAResetEvent(network_.get());
                int peerLength = sizeof peer;
                accepted = Socket(::accept(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength));
                if (!accepted.valid())
                    error = WSAGetLastError();
            }
            if (accepted.valid()) {
                keepFromChildren(accepted);
                return std::make_unique<Win32Connection>(std::move(accepted), peer);
            }
            switch (error) {
            case WSAEWOULDBLOCK:
                if (!rearm())
                    return nullptr;
                if (waitForNetworkOrWake(network_, wake_) == Woken::ByWake)
                    return nullptr;
                break;
            case WSAECONNRESET:  // the client gave up before we took it
            case WSAEINTR:
                break;
            default: {
                const std::lock_guard lock(mutex_);
                if (closed_)
                    return nullptr;
                raiseSocketError(error);
            }
            }
        }
    }

    void close() noexcept override
    {
        const std::lock_guard lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        socket_.reset();
        WSASetEvent(wake_.get());
    }

    std::uint16_t port() const override { return port_; }

private:
    // Selects FD_ACCEPT anew, which clears the socket's network event record,
    // so a connection that arrives from now on sets the event again. A failed
    // accept alone does not re-enable FD_ACCEPT everywhere (Wine re-enables
    // it on a successful accept only), and the event could then stay unset
    // with a connection waiting. Returns false once the socket is closed.
    bool rearm()
    {
        const std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        if (WSAEventSelect(socket_.get(), network_.get(), FD_ACCEPT) == SOCKET_ERROR)
            raiseLastSocketError();
        return true;
    }

    Socket socket_;
    Event network_;
    Event wake_;
    std::mutex mutex_;
    bool closed_ = false;
    std::uint16_t port_ = 0;
};

// ---------------------------------------------------------------- outgoing

class Win32ClientSocket final : public ClientSocket {
public:
    explicit Win32ClientSocket(Socket socket) : socket_(std::move(socket)) {}

    void sendAll(std::span<const std::byte> data) override
    {
        while (!data.empty()) {
            const int n =
                send(socket_.get(), reinterpret_cast<const char*>(data.data()), ioLength(data.size()), 0);
            if (n == SOCKET_ERROR)
                raiseLastSocketError();
            data = data.subspan(static_cast<std::size_t>(n));
        }
    }

    std::size_t receive(std::span<std::byte> buf) override
    {
        const int n = recv(socket_.get(), reinterpret_cast<char*>(buf.data()), ioLength(buf.size()), 0);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        const int error = WSAGetLastError();
        if (error == WSAECONNRESET || error == WSAECONNABORTED)
            reset_ = true;
        if (error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN)
            return 0;
        raiseSocketError(error);
    }

    bool endedByReset() const noexcept override { return reset_; }

    void shutdownSend() noexcept override { shutdown(socket_.get(), SD_SEND); }

    void reset() noexcept override
    {
        if (!socket_.valid())
            return;
        // A zero linger time makes closesocket send a reset.
        const LINGER linger{1, 0};
        setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&linger),
                   sizeof linger);
        socket_.reset();
    }

    void close() noexcept override { socket_.reset(); }

private:
    Socket socket_;
    bool reset_ = false;
};

// ---------------------------------------------------------------- the layer

class Win32SocketLayer final : public SocketLayer {
public:
    Win32SocketLayer()
    {
        WSADATA data{};
        startError_ = WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Win32SocketLayer() override
    {
        if (startError_ == 0)
            WSACleanup();
    }

    bool hasIPv6() override
    {
        std::call_once(ipv6Probe_, [this] {
            try {
                ipv6_ = openSocket(AF_INET6).valid();
            } catch (const SocketError&) {
                ipv6_ = false;
            }
        });
        return ipv6_;
    }

    std::unique_ptr<ListeningSocket> listen(AddressFamily family, std::uint16_t port, int backlog) override
    {
        return std::make_unique<Win32ListeningSocket>(listenOn(family, port, backlog));
    }

    std::unique_ptr<ClientSocket> connectLoopback(AddressFamily family, std::uint16_t port) override
    {
        started();
        Socket s = openSocket(family);
        sockaddr_storage addr{};
        const int length = makeAddress(family, true, port, addr);
        if (connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), length) == SOCKET_ERROR)
            raiseLastSocketError();
        return std::make_unique<Win32ClientSocket>(std::move(s));
    }

    void started() const
    {
        if (startError_ != 0)
            raiseSocketError(startError_);
    }

private:
    int startError_ = 0;
    std::once_flag ipv6Probe_;
    bool ipv6_ = false;
};

}  // namespace

void prepareAccepted(NativeSocket socket) noexcept
{
    const SOCKET s = socketOf(socket);
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    setLinger(s, true);
    setKeepAlive(s);
}

bool keepsAlive(NativeSocket socket)
{
    BOOL on = FALSE;
    int length = sizeof on;
    if (getsockopt(socketOf(socket), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on), &length) ==
        SOCKET_ERROR)
        raiseLastSocketError();
    return on != FALSE;
}

std::string peerAddress(NativeSocket socket)
{
    sockaddr_storage peer{};
    int length = sizeof peer;
    if (getpeername(socketOf(socket), reinterpret_cast<sockaddr*>(&peer), &length) == SOCKET_ERROR)
        return {};
    return addressText(peer);
}

void orderlyClose(NativeSocket socket) noexcept
{
    setLinger(socketOf(socket), false);
    shutdown(socketOf(socket), SD_BOTH);
}

ListenHandle::~ListenHandle()
{
    if (owned_)
        closesocket(socketOf(socket_));
}

ListenHandle::ListenHandle(ListenHandle&& other) noexcept
    : socket_(other.socket_), port_(other.port_), owned_(std::exchange(other.owned_, false))
{}

ListenHandle& ListenHandle::operator=(ListenHandle&& other) noexcept
{
    if (this != &other) {
        if (owned_)
            closesocket(socketOf(socket_));
        socket_ = other.socket_;
        port_ = other.port_;
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

ListenHandle shareListening(const ListenHandle& listening)
{
    // A socket's completions go to one completion port, its duplicates' too.
    (void)listening;
    return {};
}

ListenHandle listenOn(AddressFamily family, std::uint16_t port, int backlog)
{
    static_cast<Win32SocketLayer&>(systemSockets()).started();
    Socket socket = openSocket(family);
    const SOCKET s = socket.get();
    if (family == AddressFamily::IPv6)
        setOption(s, IPPROTO_IPV6, IPV6_V6ONLY, DWORD{1});
    // No SO_EXCLUSIVEADDRUSE: with it a port in use fails with WSAEACCES
    // (10013) instead of WSAEADDRINUSE (10048).
    // A large receive buffer, which accepted sockets inherit.
    setOption(s, SOL_SOCKET, SO_RCVBUF, kReceiveBuffer);
    sockaddr_storage addr{};
    const int length = makeAddress(family, false, port, addr);
    if (bind(s, reinterpret_cast<const sockaddr*>(&addr), length) == SOCKET_ERROR)
        raiseLastSocketError();
    if (::listen(s, backlog) == SOCKET_ERROR)
        raiseLastSocketError();
    sockaddr_storage bound{};
    int boundLength = sizeof bound;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &boundLength) == SOCKET_ERROR)
        raiseLastSocketError();
    const std::uint16_t boundPort =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return ListenHandle(static_cast<NativeSocket>(socket.release()), boundPort);
}

std::optional<IpAddress> parseIpAddress(std::string_view text)
{
    const std::string terminated(text);
    if (terminated.find('\0') != std::string::npos)
        return std::nullopt;
    IpAddress address;
    address.family = terminated.find(':') == std::string::npos ? AddressFamily::IPv4 : AddressFamily::IPv6;
    const int af = address.family == AddressFamily::IPv4 ? AF_INET : AF_INET6;
    if (inet_pton(af, terminated.c_str(), address.bytes.data()) != 1)
        return std::nullopt;
    return address;
}

SocketLayer& systemSockets()
{
    static Win32SocketLayer layer;
    return layer;
}

int maxListenBacklog() noexcept { return SOMAXCONN; }

}  // namespace lintra::platform
