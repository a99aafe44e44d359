/*
 * Implements the platform socket interfaces on Linux calls: listening, accepting, reading from
 * clients, and a small client side that connects over loopback. listenOn() binds a port,
 * PosixListeningSocket::accept() turns waiting clients into PosixConnection objects, and free
 * functions apply the same linger and keep-alive settings to raw descriptors. Failures that throw
 * pass through raiseErrno(), which turns errno into Windows Sockets numbers. abort() and close()
 * work across threads: each sets an atomic flag, then shuts the socket down to wake the blocked
 * call, and the descriptor itself stays open until its object goes.
 */
#include "platform/socket.h"
#include "platform/linux/uniquefd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

namespace lintra::platform {

namespace {

// errno in the Windows Sockets numbering that every layer above reports.
int wsaFromErrno(int e)
{
    switch (e) {
    case EINTR:
        return wsa::kInterrupted;
    case EACCES:
    case EPERM:
        return wsa::kAccessDenied;
    case EINVAL:
        return wsa::kInvalidArgument;
    case EMFILE:
    case ENFILE:
        return wsa::kTooManyFiles;
    case EAFNOSUPPORT:
        return wsa::kFamilyNotSupported;
    case EADDRINUSE:
        return wsa::kAddressInUse;
    case EADDRNOTAVAIL:
        return wsa::kAddressNotAvailable;
    case ENETDOWN:
        return wsa::kNetworkDown;
    case ECONNABORTED:
        return wsa::kConnectionAborted;
    case ECONNRESET:
        return wsa::kConnectionReset;
    case ENOBUFS:
    case ENOMEM:
        return wsa::kNoBufferSpace;
    case ENOTCONN:
        return wsa::kNotConnected;
    case EPIPE:
    case ESHUTDOWN:
        return wsa::kShutDown;
    case ETIMEDOUT:
        return wsa::kTimedOut;
    case ECONNREFUSED:
        return wsa::kConnectionRefused;
    // An errno not listed is carried in the number itself: EBADF, which is 9 on Linux, is reported
    // as 10009.
    default:
        return 10000 + e;
    }
}

// Call it straight after the failing call, before anything else can change errno. The value is
// read before the throw unwinds, so descriptors closed on the way out can't disturb it.
[[noreturn]] void raiseErrno() { throw SocketError(wsaFromErrno(errno)); }

// The structs are filled by memcpy because reading the storage through a cast pointer would break
// the aliasing rules. A family other than IPv4 or IPv6 gives an empty string.
std::string peerText(const sockaddr_storage& ss)
{
    if (ss.ss_family == AF_INET) {
        sockaddr_in sin;
        std::memcpy(&sin, &ss, sizeof sin);
        std::uint8_t bytes[4];
        std::memcpy(bytes, &sin.sin_addr, 4);
        return ipv4Text(bytes);
    }
    if (ss.ss_family == AF_INET6) {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, &ss, sizeof sin6);
        std::uint8_t bytes[16];
        std::memcpy(bytes, &sin6.sin6_addr, 16);
        // An IPv4 client on an IPv6 socket shows up as a mapped address, with its four IPv4 bytes
        // at offsets 12 to 15. Printing just those gives the client the same text as on an IPv4
        // socket.
        if (IN6_IS_ADDR_V4MAPPED(&sin6.sin6_addr)) {
            std::uint8_t v4[4];
            std::memcpy(v4, bytes + 12, 4);
            return ipv4Text(v4);
        }
        return ipv6Text(bytes);
    }
    return {};
}

void setLinger(int fd, bool resetOnClose) noexcept
{
    // On with zero seconds makes the final close drop unsent data and send a reset; off restores
    // the ordinary close. Nothing is sent until the descriptor is closed.
    const linger lg{resetOnClose ? 1 : 0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
}

// A silent peer is given up after about idle plus probes times interval: 60 s idle with 5 probes
// 10 s apart would make 110 s. The kernel takes these values as int, in seconds. Failures are
// ignored here; keepsAlive() reads back what took effect.
void setKeepAlive(int fd) noexcept
{
    const int on = 1;
    const int idle = static_cast<int>(kKeepAliveIdle.count());
    const int interval = static_cast<int>(kKeepAliveInterval.count());
    const int probes = kKeepAliveProbes;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

int fdOf(NativeSocket socket) { return static_cast<int>(socket); }

class PosixConnection final : public Connection {
public:
    PosixConnection(UniqueFd fd, std::string peer) : fd_(std::move(fd)), peer_(std::move(peer))
    {
        // Closed without disconnect() (a failed job, the program killed),
        // the connection ends with a reset, so the client never takes it
        // for a job that is safe; a peer that is gone without a word is
        // found by the probes.
        setLinger(fd_.get(), true);
        setKeepAlive(fd_.get());
    }

    std::string peerAddress() const override { return peer_; }

    // Zero stands for several endings: the peer finished, the time-out passed, or the connection
    // was reset. The caller must ask timedOut() and endedByReset() to tell a complete stream from
    // a broken one.
    std::size_t receive(std::span<std::byte> buf) override
    {
        for (;;) {
            // The abort flag is tested before the result, because shutdown() makes recv() return
            // 0, which would otherwise pass for a normal end of the client's data.
            const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
            if (aborted_.load(std::memory_order_acquire))
                throw SocketError(wsa::kInterrupted);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            switch (errno) {
            case EINTR:
                continue;
            case EAGAIN:
#if EWOULDBLOCK != EAGAIN
            case EWOULDBLOCK:
#endif
                // Silent for the whole receive time-out.
                timedOut_ = true;
                return 0;
            case ECONNRESET:
            case ECONNABORTED:
                reset_ = true;
                return 0;
            case EPIPE:
            case ESHUTDOWN:
                return 0;
            default:
                raiseErrno();
            }
        }
    }

    // The limit applies to each recv(), not to the whole transfer, so a client that sends one byte
    // before each expiry is not timed out. Zero means wait without limit.
    void setReceiveTimeout(std::chrono::seconds limit) override
    {
        timeval tv{};
        tv.tv_sec = static_cast<decltype(tv.tv_sec)>(limit.count());
        if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            raiseErrno();
    }

    bool timedOut() const noexcept override { return timedOut_; }

    // The qualified name is needed: inside the class, plain keepsAlive would find this member,
    // which takes no argument.
    bool keepsAlive() const override { return platform::keepsAlive(static_cast<NativeSocket>(fd_.get())); }

    bool endedByReset() const noexcept override { return reset_; }

    // Takes back the reset armed by the constructor, so the later close of the descriptor is an
    // ordinary one.
    void disconnect() noexcept override { orderlyClose(static_cast<NativeSocket>(fd_.get())); }

    // The descriptor stays open until the object goes (abort() may still
    // use it); its close then sends the reset.
    void closeAbortively() noexcept override { setLinger(fd_.get(), true); }

    // Meant to be called from another thread while receive() blocks. The flag is stored before the
    // shutdown, so the woken receive() finds it set and throws kInterrupted.
    void abort() noexcept override
    {
        // A blocked recv() wakes on shutdown; the descriptor itself stays open
        // until the object goes, so no other socket can take its number while
        // the worker still uses it.
        aborted_.store(true, std::memory_order_release);
        ::shutdown(fd_.get(), SHUT_RDWR);
    }

private:
    UniqueFd fd_;
    std::string peer_;
    std::atomic<bool> aborted_{false};
    // Like reset_, set by receive() and not cleared again. Neither is atomic, so read them on the
    // thread that receives.
    bool timedOut_ = false;
    bool reset_ = false;
};

class PosixListeningSocket final : public ListeningSocket {
public:
    PosixListeningSocket(UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}

    // Blocks until a client arrives. A null result means close() was called; other failures throw.
    std::unique_ptr<Connection> accept() override
    {
        for (;;) {
            // Covers a close() that came before this call or during a retry.
            if (closed_.load(std::memory_order_acquire))
                return nullptr;
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            // SOCK_CLOEXEC sets the flag in the same step as the accept, leaving no gap in which
            // another thread's fork and exec could inherit the connection.
            UniqueFd c(::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC));
            // Tested again because close() may have come while accept4() blocked. A client taken
            // at that moment is dropped along with c.
            if (closed_.load(std::memory_order_acquire))
                return nullptr;
            if (c)
                return std::make_unique<PosixConnection>(std::move(c), peerText(ss));
            switch (errno) {
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
                continue;  // the client went before we took it
            default:
                raiseErrno();
            }
        }
    }

    void close() noexcept override
    {
        closed_.store(true, std::memory_order_release);
        ::shutdown(fd_.get(), SHUT_RDWR);  // wakes a blocked accept()
    }

    std::uint16_t port() const override { return port_; }

private:
    UniqueFd fd_;
    std::uint16_t port_;
    std::atomic<bool> closed_{false};
};

class PosixClientSocket final : public ClientSocket {
public:
    explicit PosixClientSocket(UniqueFd fd) : fd_(std::move(fd)) {}

    // send() may take only part of the data: if it takes 4 of 10 bytes, the next round sends the
    // other 6. MSG_NOSIGNAL turns a broken connection into EPIPE, thrown as kShutDown, instead of
    // a SIGPIPE that would end the process.
    void sendAll(std::span<const std::byte> data) override
    {
        while (!data.empty()) {
            const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                raiseErrno();
            }
            data = data.subspan(static_cast<std::size_t>(n));
        }
    }

    std::size_t receive(std::span<std::byte> buf) override
    {
        for (;;) {
            const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno == EINTR)
                continue;
            if (errno == ECONNRESET) {
                reset_ = true;
                return 0;
            }
            raiseErrno();
        }
    }

    // Closes one direction only: the peer reads end of stream, while this side can still receive
    // its answer.
    void shutdownSend() noexcept override { ::shutdown(fd_.get(), SHUT_WR); }

    // The linger option must be set before the descriptor is closed, since it is the close that
    // sends the reset.
    void reset() noexcept override
    {
        linger lg{1, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        fd_.reset();
    }

    void close() noexcept override { fd_.reset(); }

    bool endedByReset() const noexcept override { return reset_; }

private:
    UniqueFd fd_;
    bool reset_ = false;
};

// len receives the size of the struct for the chosen family, which bind() and connect() need
// rather than the size of the whole storage. Port and IPv4 address go in network byte order.
sockaddr_storage anyAddress(AddressFamily family, std::uint16_t port, bool loopback, socklen_t& len)
{
    sockaddr_storage ss{};
    if (family == AddressFamily::IPv4) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
        std::memcpy(&ss, &sin, sizeof sin);
        len = sizeof sin;
    } else {
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = htons(port);
        sin6.sin6_addr = loopback ? in6addr_loopback : in6addr_any;
        std::memcpy(&ss, &sin6, sizeof sin6);
        len = sizeof sin6;
    }
    return ss;
}

int domainOf(AddressFamily family) { return family == AddressFamily::IPv4 ? AF_INET : AF_INET6; }

class PosixSocketLayer final : public SocketLayer {
public:
    // Shows that the kernel can create IPv6 sockets, not that an IPv6 address is configured. The
    // probe socket is dropped at once.
    bool hasIPv6() override
    {
        return static_cast<bool>(UniqueFd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    }

    std::unique_ptr<ListeningSocket> listen(AddressFamily family, std::uint16_t port, int backlog) override
    {
        // Ownership passes from the handle to the UniqueFd through release(), so the descriptor
        // has a single owner at the end.
        ListenHandle handle = listenOn(family, port, backlog);
        const std::uint16_t bound = handle.port();
        return std::make_unique<PosixListeningSocket>(UniqueFd(fdOf(handle.release())), bound);
    }

    std::unique_ptr<ClientSocket> connectLoopback(AddressFamily family, std::uint16_t port) override
    {
        UniqueFd fd(::socket(domainOf(family), SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0)
            raiseErrno();
        socklen_t len = 0;
        sockaddr_storage ss = anyAddress(family, port, true, len);
        for (;;) {
            if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) == 0)
                break;
            if (errno != EINTR)
                raiseErrno();
        }
        return std::make_unique<PosixClientSocket>(std::move(fd));
    }
};

}  // namespace

// Gives a raw accepted socket the settings that accept4() and the PosixConnection constructor
// apply: close-on-exec, reset on close, and probes.
void prepareAccepted(NativeSocket socket) noexcept
{
    const int fd = fdOf(socket);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    setLinger(fd, true);
    setKeepAlive(fd);
}

// Asks the kernel rather than trusting that the options were set. An idle time longer than
// kKeepAliveIdle counts as not kept alive, even with probing switched on.
bool keepsAlive(NativeSocket socket)
{
    int on = 0;
    int idle = 0;
    socklen_t length = sizeof on;
    if (::getsockopt(fdOf(socket), SOL_SOCKET, SO_KEEPALIVE, &on, &length) != 0)
        raiseErrno();
    // getsockopt() overwrites length with the size it wrote, so it is set afresh for the second
    // call.
    length = sizeof idle;
    if (::getsockopt(fdOf(socket), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length) != 0)
        raiseErrno();
    return on != 0 && idle > 0 && idle <= kKeepAliveIdle.count();
}

// Returns an empty string instead of throwing when the peer can't be read, for example because the
// socket is no longer connected.
std::string peerAddress(NativeSocket socket)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fdOf(socket), reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return {};
    return peerText(ss);
}

// Leaves the descriptor open; its owner still has to close it. Linger goes off first, so that
// close doesn't send the reset armed earlier.
void orderlyClose(NativeSocket socket) noexcept
{
    setLinger(fdOf(socket), false);
    ::shutdown(fdOf(socket), SHUT_RDWR);
}

ListenHandle::~ListenHandle()
{
    if (owned_)
        ::close(fdOf(socket_));
}

// The source keeps its numbers but loses ownership, so its destructor won't close the socket now
// held here.
ListenHandle::ListenHandle(ListenHandle&& other) noexcept
    : socket_(other.socket_), port_(other.port_), owned_(std::exchange(other.owned_, false))
{}

ListenHandle& ListenHandle::operator=(ListenHandle&& other) noexcept
{
    // Without this test, self-assignment would close the very socket the handle keeps.
    if (this != &other) {
        if (owned_)
            ::close(fdOf(socket_));
        socket_ = other.socket_;
        port_ = other.port_;
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

// The duplicate refers to the same listening socket and queue of waiting clients, so the port
// stays open until both descriptors are closed, but a shutdown() through either one stops both. On
// failure the result is an empty handle, not an exception.
ListenHandle shareListening(const ListenHandle& listening)
{
    const int fd = ::fcntl(fdOf(listening.get()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return {};
    return ListenHandle(static_cast<NativeSocket>(fd), listening.port());
}

ListenHandle listenOn(AddressFamily family, std::uint16_t port, int backlog)
{
    UniqueFd fd(::socket(domainOf(family), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        raiseErrno();
    const int one = 1;
    // Lets a restart bind while old connections linger in TIME_WAIT; a port
    // that another socket listens on still fails with 10048.
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Keeps the IPv6 socket off IPv4 traffic, so a separate IPv4 socket can listen on the same
    // port. It has to be set before bind().
    if (family == AddressFamily::IPv6)
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    socklen_t len = 0;
    sockaddr_storage ss = anyAddress(family, port, false, len);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0)
        raiseErrno();
    if (::listen(fd.get(), backlog) != 0)
        raiseErrno();
    // With port 0 the kernel picks a free port, so the real number is read back from the socket.
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &blen) != 0)
        raiseErrno();
    std::uint16_t boundPort = 0;
    if (bound.ss_family == AF_INET) {
        sockaddr_in sin;
        std::memcpy(&sin, &bound, sizeof sin);
        boundPort = ntohs(sin.sin_port);
    } else {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, &bound, sizeof sin6);
        boundPort = ntohs(sin6.sin6_port);
    }
    // Released only here, after the last step that can throw; until then the UniqueFd closes the
    // socket on failure.
    return ListenHandle(static_cast<NativeSocket>(fd.release()), boundPort);
}

std::optional<IpAddress> parseIpAddress(std::string_view text)
{
    const std::string terminated(text);
    // inet_pton() stops at the first NUL, so without this test a valid address followed by NUL and
    // other text would be accepted.
    if (terminated.find('\0') != std::string::npos)
        return std::nullopt;
    IpAddress address;
    // A colon decides the family: "::1" is read as IPv6, text without one as IPv4. Host names fail
    // in inet_pton() and give nullopt.
    address.family = terminated.find(':') == std::string::npos ? AddressFamily::IPv4 : AddressFamily::IPv6;
    const int af = address.family == AddressFamily::IPv4 ? AF_INET : AF_INET6;
    if (inet_pton(af, terminated.c_str(), address.bytes.data()) != 1)
        return std::nullopt;
    return address;
}

// The layer holds no state, so all callers share one object, built on the first call.
SocketLayer& systemSockets()
{
    static PosixSocketLayer layer;
    return layer;
}

// A compile-time constant; the kernel may still cap the backlog lower by its own setting.
int maxListenBacklog() noexcept { return SOMAXCONN; }

}  // namespace lintra::platform
