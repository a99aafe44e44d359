/*
 * Serves the status answers over HTTP from one background thread running an io_context. start
 * opens the listening sockets and launches the thread; acceptNext admits clients and gives each a
 * Session, which goes round from readRequest through requestRead and send until it closes. The
 * tick and the feed's methods run on that same thread, so handlers need no locks among themselves,
 * but a slow call delays every client. stop posts the closing work to the thread, joins it and
 * leaves State ready for another start.
 */
#include "status/statusserver.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "status/statusroutes.h"

namespace lintra::status {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::int64_t secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Declared ahead because State lists sessions while Session in turn uses State.
class Session;

}  // namespace

struct StatusServer::State {
    State(const StatusModel& m, StatusFeed& f, std::function<void()> t, Limits l)
        : model(m), feed(f), tick(std::move(t)), limits(l)
    {}

    const StatusModel& model;
    StatusFeed& feed;
    std::function<void()> tick;
    const Limits limits;
    job::AllowList allowed;
    std::atomic<std::size_t> connections{0};  // outlives the io_context's handlers

    // Members die in reverse order, so the ticker and acceptors, which refer to io, have to stay
    // below it. The 1 tells Asio that a single thread runs it.
    asio::io_context io{1};
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::optional<asio::steady_timer> ticker;
    std::thread thread;
    // Weak pointers, so the list does not keep a finished session alive; its pending handlers own
    // it.
    std::vector<std::weak_ptr<Session>> sessions;  // on the server's thread only
};

namespace {

using State = StatusServer::State;

// One client connection: requests one after another, each answered whole.
class Session : public std::enable_shared_from_this<Session> {
public:
    // Constructor and destructor keep the count, so a connection takes up its place until its last
    // handler has let go of the session.
    Session(tcp::socket socket, State& state) : stream_(std::move(socket)), state_(state)
    {
        ++state_.connections;
    }
    ~Session() { --state_.connections; }

    void readRequest()
    {
        // A Beast parser reads one message only, so each request gets a new one. buffer_ is kept,
        // as it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(state_.limits.headerLimit);
        // No path takes a request body, so one that announces a body ends as a read error and the
        // connection is closed.
        parser_->body_limit(0);
        // One deadline covers the whole read, including the idle wait for the next request on a
        // kept connection.
        stream_.expires_after(state_.limits.requestTimeout);
        // The handler's shared pointer keeps the session alive while it waits. This needs an
        // existing shared owner, so readRequest cannot be called from the constructor.
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code error, std::size_t) { self->requestRead(error); });
    }

    // Errors are ignored because the peer may already be gone. It can run twice for one session:
    // stop closes the stream, and the handler that this aborts calls close again.
    void close()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

private:
    void requestRead(beast::error_code error)
    {
        if (error == http::error::header_limit) {
            // The rest of the header is still unread, so the connection cannot carry another
            // request and is not kept.
            send(Reply{431, "text/plain; charset=utf-8", "request header too large\n"}, false, false);
            return;
        }
        if (error) {
            close();
            return;
        }
        const auto& request = parser_->get();
        // Both views point into parser_, which stays untouched until the next readRequest, well
        // after answer has returned.
        const std::string_view method(request.method_string().data(), request.method_string().size());
        const std::string_view target(request.target().data(), request.target().size());
        send(answer(method, target, state_.model, state_.feed, secondsNow()), request.keep_alive(),
             request.method() == http::verb::head);
    }

    void send(Reply reply, bool keepAlive, bool head)
    {
        // A member, because the asynchronous write uses it after send has returned. Resetting it
        // drops headers of the previous reply, such as the Allow of a 405.
        response_ = {};
        response_.result(reply.status);
        response_.version(11);
        response_.set(http::field::server, "lintrahost");
        response_.set(http::field::content_type, reply.contentType);
        response_.set(http::field::cache_control, "no-store");
        response_.set("X-Content-Type-Options", "nosniff");
        // The page runs its own inline script and style and talks to its own
        // origin only.
        response_.set("Content-Security-Policy",
                      "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                      "connect-src 'self'; frame-ancestors 'none'");
        if (reply.status == 405)
            response_.set(http::field::allow, "GET, HEAD");
        // Taken before the body is moved away. A HEAD reply reports the length a GET would have, 3
        // for "ok\n", but carries no body.
        const std::size_t length = reply.body.size();
        if (!head)
            response_.body() = std::move(reply.body);
        response_.content_length(length);
        response_.keep_alive(keepAlive);
        stream_.expires_after(state_.limits.requestTimeout);
        http::async_write(stream_, response_,
                          [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
                              // The next read starts only once the write is complete, so response_
                              // never serves two replies at a time.
                              if (!error && keepAlive)
                                  self->readRequest();
                              else
                                  self->close();
                          });
    }

    beast::tcp_stream stream_;
    State& state_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::response<http::string_body> response_;
};

// Keeps one accept pending per acceptor and renews it from its own handler. The handlers hold
// plain references, so state and acceptor must outlive them; the acceptor sits behind a unique_ptr
// and does not move when the vector grows.
void acceptNext(State& state, tcp::acceptor& acceptor, bool loopback)
{
    acceptor.async_accept([&state, &acceptor, loopback](beast::error_code error, tcp::socket socket) {
        // Closing the acceptor in stop ends the chain here; renewing it would keep io.run from
        // returning.
        if (error == asio::error::operation_aborted)
            return;
        if (error) {
            // Out of descriptors or memory: try again a little later rather
            // than at once, which would only spin.
            auto pause = std::make_shared<asio::steady_timer>(state.io, std::chrono::milliseconds(100));
            // The handler holds the timer's only lasting reference, without which it would be
            // destroyed and cancelled at once. The acceptor may have been closed during the pause,
            // hence the is_open test.
            pause->async_wait([&state, &acceptor, loopback, pause](beast::error_code waitError) {
                if (!waitError && acceptor.is_open())
                    acceptNext(state, acceptor, loopback);
            });
            return;
        }
        beast::error_code peerError;
        const tcp::endpoint peer = socket.remote_endpoint(peerError);
        // Clients of a loopback listener skip the allow list. A peer whose address cannot be read
        // is turned away on either kind.
        const bool allowed = !peerError && (loopback || state.allowed.allows(peer.address().to_string()));
        // Compares the live count, not the size of sessions, which still includes ended ones until
        // the next tick.
        if (allowed && state.connections < state.limits.maxConnections) {
            auto session = std::make_shared<Session>(std::move(socket), state);
            state.sessions.push_back(session);
            session->readRequest();
        } else {
            socket.close(peerError);
        }
        acceptNext(state, acceptor, loopback);
    });
}

void tickEverySecond(State& state)
{
    state.ticker->expires_after(std::chrono::seconds(1));
    state.ticker->async_wait([&state](beast::error_code error) {
        // Cancelling the timer in stop arrives as an error and ends the chain.
        if (error)
            return;
        if (state.tick)
            state.tick();
        // Forget the sessions that have ended.
        std::erase_if(state.sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
        // Set again only after the work is done, so ticks never overlap and the period is one
        // second plus the time the tick takes.
        tickEverySecond(state);
    });
}

}  // namespace

StatusServer::StatusServer(const StatusModel& model, StatusFeed& feed, std::function<void()> tick,
                           Limits limits)
    : state_(std::make_unique<State>(model, feed, std::move(tick), limits))
{}

StatusServer::~StatusServer() { stop(); }

std::vector<std::string> StatusServer::start(const std::vector<settings::StatusAddress>& addresses,
                                             job::AllowList allowed)
{
    // Lets start be called again with new addresses; it does nothing when no thread is running.
    stop();
    state_->allowed = std::move(allowed);
    std::vector<std::string> failures;
    for (const settings::StatusAddress& address : addresses) {
        beast::error_code error;
        // An address that does not parse sets error, which skips the steps below and ends in the
        // failure list. The other addresses are still tried.
        const asio::ip::address ip = asio::ip::make_address(address.address, error);
        auto acceptor = std::make_unique<tcp::acceptor>(state_->io);
        const tcp::endpoint endpoint(ip, address.port);
        if (!error)
            acceptor->open(endpoint.protocol(), error);
        if (!error && ip.is_v6())
            acceptor->set_option(asio::ip::v6_only(true), error);
        if (!error)
            acceptor->set_option(asio::socket_base::reuse_address(true), error);
        if (!error)
            acceptor->bind(endpoint, error);
        if (!error)
            acceptor->listen(asio::socket_base::max_listen_connections, error);
        if (error) {
            // Brackets separate an IPv6 address from the port, as in "[::1]:8080".
            const std::string host = ip.is_v6() ? "[" + address.address + "]" : address.address;
            failures.push_back(host + ":" + std::to_string(address.port) + ": " + error.message());
            continue;
        }
        // Only queues the accept; its handler cannot run before the thread below calls io.run.
        acceptNext(*state_, *acceptor, settings::isLoopbackAddress(address.address));
        state_->acceptors.push_back(std::move(acceptor));
    }
    // The pending timer also keeps io.run going when no address could be opened.
    state_->ticker.emplace(state_->io);
    tickEverySecond(*state_);
    state_->thread = std::thread([this] { state_->io.run(); });
    return failures;
}

// Must not be called from the tick or the feed while the server's thread runs them, as that thread
// would then wait for itself.
void StatusServer::stop()
{
    if (!state_->thread.joinable())
        return;
    // Handlers on the server's thread use the acceptors and sessions, so they are closed there.
    // Closing them aborts the pending operations, and once the handlers have finished io.run has
    // no work left and returns.
    asio::post(state_->io, [this] {
        for (auto& acceptor : state_->acceptors) {
            beast::error_code ignored;
            acceptor->close(ignored);
        }
        for (auto& weak : state_->sessions)
            if (auto session = weak.lock())
                session->close();
        state_->ticker->cancel();
    });
    state_->thread.join();
    // One last tick for changes since the previous one, now on the caller's thread; after the join
    // it cannot overlap another.
    if (state_->tick)
        state_->tick();
    state_->acceptors.clear();
    state_->sessions.clear();
    state_->ticker.reset();
    // Having run out of work, the io_context counts as stopped, and without this the next start's
    // run would return at once.
    state_->io.restart();
}

// Asks the sockets rather than the settings, so an address given with port 0 reports the port the
// system chose. Addresses that failed to open are absent, so positions need not match the list
// passed to start.
std::vector<std::uint16_t> StatusServer::boundPorts() const
{
    std::vector<std::uint16_t> ports;
    for (const auto& acceptor : state_->acceptors) {
        beast::error_code error;
        const tcp::endpoint endpoint = acceptor->local_endpoint(error);
        if (!error)
            ports.push_back(endpoint.port());
    }
    return ports;
}

}  // namespace lintra::status
