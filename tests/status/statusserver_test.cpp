// The HTTP server on real sockets: the answers, hostile clients (each is
// answered or closed, and the server keeps answering others), and the allow
// list beyond the loopback.
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "status/statusserver.h"
#include "tests/status/fakefeed.h"
#include "tests/status/httpclient.h"

using namespace lintra::status;
using namespace std::chrono_literals;
namespace lt = lintra::testing;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A short request timeout, so a slow client's end is seen quickly; the
// deadlines below are far beyond it.
const Limits kTestLimits{64, 8192, 500ms};
constexpr auto kDeadline = 20s;

// Members are built in this order and destroyed in reverse. The server takes the model and the
// feed in its constructor, so both must stand above it.
struct Server {
    StatusModel model{0, ""};
    lt::FakeFeed feed;
    StatusServer server{model, feed, {}, kTestLimits};

    // Port 0 lets the system choose, and boundPorts() tells which port it became. at(0) throws
    // when nothing was bound, which ends the test before it connects to a wrong port.
    std::uint16_t start(const char* address = "127.0.0.1", const char* allow = "")
    {
        const auto failures = server.start({{address, 0}}, lintra::job::AllowList::parse(allow));
        EXPECT_TRUE(failures.empty()) << failures.front();
        return server.boundPorts().at(0);
    }
};

// Sends the bytes (in pieces with a pause between, for a slow client) and
// reads until the server closes or the deadline passes. closed: the server
// ended the connection.
struct Exchange {
    std::string received;
    bool closed = false;
};
// Sending blocks but reading is asynchronous, because a plain blocking read could not be ended at
// the deadline, which starts after the last piece is sent. The handlers refer to locals of this
// function, which stay alive until io.run() has returned with no handler left.
Exchange exchange(std::uint16_t port, const std::vector<std::string>& pieces,
                  std::chrono::milliseconds pause = 0ms)
{
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    boost::system::error_code error;
    for (const std::string& piece : pieces) {
        // The server may close before the last piece is out. A write error therefore just ends the
        // sending, and what was already answered is still read.
        asio::write(socket, asio::buffer(piece), error);
        if (error)
            break;
        std::this_thread::sleep_for(pause);
    }
    Exchange result;
    std::array<char, 4096> buffer;
    asio::steady_timer deadline(io, kDeadline);
    std::function<void()> readMore = [&] {
        socket.async_read_some(asio::buffer(buffer), [&](boost::system::error_code e, std::size_t n) {
            result.received.append(buffer.data(), n);
            // An error ends the chain of reads, the end of the stream included. Cancelling the
            // timer lets io.run() return at once instead of after 20 s.
            if (e) {
                result.closed = true;
                deadline.cancel();
                return;
            }
            readMore();
        });
    };
    readMore();
    // A cancelled timer comes here with an error and leaves the socket alone. On expiry e is
    // empty, and closing the socket aborts the pending read, so io.run() can finish.
    deadline.async_wait([&](boost::system::error_code e) {
        if (!e)
            socket.close();
    });
    io.run();
    return result;
}

}  // namespace

TEST(StatusServer, AnswersOverHttpAndHeadHasNoBody)
{
    Server s;
    const std::uint16_t port = s.start();
    const lt::HttpAnswer json = lt::httpGet(port, "/api/status");
    EXPECT_EQ(json.status, 200u);
    EXPECT_EQ(json.contentType, "application/json");
    EXPECT_EQ(json.body.rfind("{\"startTime\":0,", 0), 0u);
    const lt::HttpAnswer head = lt::httpGet(port, "/", "127.0.0.1", "HEAD");
    EXPECT_EQ(head.status, 200u);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(lt::httpGet(port, "/nothing").status, 404u);
    s.server.stop();
    EXPECT_TRUE(s.server.boundPorts().empty());
}

TEST(StatusServer, HostileRequestsAreAnsweredOrClosedAndOthersAreStillServed)
{
    Server s;
    const std::uint16_t port = s.start();
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        const char* answerStart;  // nullptr: closed without an answer
    };
    const std::string longTarget = "GET /" + std::string(10000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string longHeader =
        "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(100000, 'b') + "\r\n\r\n";
    // The byte string states its length, 11, because it holds zero bytes that would otherwise end
    // it. The unfinished headers are sent within 150 ms and lack the closing blank line, so the
    // 500 ms request timeout has to end that case.
    const Case cases[] = {
        {"a very long URL", {longTarget}, "HTTP/1.1 431"},
        {"a very long header", {longHeader}, "HTTP/1.1 431"},
        {"bytes that are not HTTP",
         {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
         nullptr},
        {"a print job sent to the wrong port", {"%!PS-Adobe-3.0\n%%Title: x\nshowpage\n\x04"}, nullptr},
        {"a path out of the tree", {"GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"}, "HTTP/1.1 404"},
        {"a body", {"POST /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"}, nullptr},
        {"headers that never end", {"GET / HTTP/1.1\r\n", "Host: x\r\n", "X-A: 1\r\n"}, nullptr},
    };
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const Exchange result = exchange(port, c.pieces, 50ms);
        EXPECT_TRUE(result.closed) << c.what << ": still open at the deadline";
        // An exchange that ran to the deadline takes at least 20 s, so this bound catches a
        // connection the server left open.
        EXPECT_LT(std::chrono::steady_clock::now() - started, kDeadline) << c.what;
        if (c.answerStart)
            EXPECT_EQ(result.received.rfind(c.answerStart, 0), 0u) << c.what << ": " << result.received;
        else
            EXPECT_EQ(result.received.find("200 OK"), std::string::npos) << c.what << ": " << result.received;
        EXPECT_EQ(lt::httpGet(port, "/healthz").status, 200u) << "after " << c.what;
    }
}

TEST(StatusServer, AThousandConnectionsAtOnceAreClosedOrTimedOutAndTheServerAnswersAgain)
{
    // Both ends of the 1000 connections live in this process, so it may need some 2000
    // descriptors, more than the usual soft limit of 1024 on Linux.
    lintra::platform::raiseOpenFileLimit();
    Server s;
    const std::uint16_t port = s.start();
    asio::io_context io;
    std::vector<tcp::socket> sockets;
    for (int i = 0; i < 1000; ++i) {
        sockets.emplace_back(io);
        sockets.back().connect({asio::ip::make_address("127.0.0.1"), port});
    }
    // Every one of them ends from the server's side: at once beyond the
    // connection limit, after the request timeout within it.
    std::size_t ended = 0;
    std::array<char, 64> buffer;
    for (tcp::socket& socket : sockets) {
        boost::system::error_code error;
        // No request was sent, so this read blocks until the server ends the connection, which
        // sets the error. Received bytes would leave the error empty and the socket out of the
        // count.
        socket.read_some(asio::buffer(buffer), error);
        ended += error ? 1u : 0u;
    }
    EXPECT_EQ(ended, sockets.size());
    EXPECT_EQ(lt::httpGet(port, "/healthz").status, 200u);
}

TEST(StatusServer, TheAllowListAppliesBeyondTheLoopbackOnly)
{
    struct Case {
        const char* bind;
        const char* allow;
        bool served;
    };
    const Case cases[] = {
        {"127.0.0.1", "10.0.0.0/8", true},  // the loopback: the list does not apply
        {"0.0.0.0", "10.0.0.0/8", false},
        {"0.0.0.0", "10.0.0.0/8 127.0.0.1", true},
        {"0.0.0.0", "", true},  // no list: every client
    };
    for (const Case& c : cases) {
        Server s;
        const std::uint16_t port = s.start(c.bind, c.allow);
        const lt::HttpAnswer answer = lt::httpGet(port, "/healthz");
        EXPECT_EQ(answer.status, c.served ? 200u : 0u) << c.bind << " allow=" << c.allow;
    }
}

TEST(StatusServer, AnAddressThatCannotBeBoundIsReportedAndTheOthersServe)
{
    Server first;
    const std::uint16_t taken = first.start();
    StatusModel model(0, "");
    lt::FakeFeed feed;
    StatusServer second(model, feed, {}, kTestLimits);
    // The first address is still held by the other server and fails; the one after it must be
    // bound all the same, and is then the sole entry of boundPorts().
    const auto failures = second.start({{"127.0.0.1", taken}, {"127.0.0.1", 0}}, {});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("127.0.0.1:" + std::to_string(taken) + ": ", 0), 0u) << failures[0];
    ASSERT_EQ(second.boundPorts().size(), 1u);
    EXPECT_EQ(lt::httpGet(second.boundPorts()[0], "/healthz").status, 200u);
}

TEST(StatusServer, TheTickRunsOnItsThreadAndOnceMoreAtTheStop)
{
    StatusModel model(0, "");
    lt::FakeFeed feed;
    // Atomic, since the server's thread counts while this one reads, and declared before the
    // server so that it outlives it.
    std::atomic<int> ticks{0};
    StatusServer server(
        model, feed, [&ticks] { ++ticks; }, kTestLimits);
    (void)server.start({{"127.0.0.1", 0}}, {});
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (ticks == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(ticks.load(), 1);
    // At least one more is expected, not exactly one, because a regular tick may fall between this
    // reading and the stop. The last tick must be done when stop() returns.
    const int before = ticks;
    server.stop();
    EXPECT_GE(ticks.load(), before + 1);
}
