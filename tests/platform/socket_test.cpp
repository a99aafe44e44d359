/*
 * Runs the socket layer over real loopback connections and checks what one end sees when the other
 * sends, half-closes, resets or falls silent, or when its own side is closed under a blocked call.
 * The connection tests listen on port 0, so the system picks a free port, which the client learns
 * through port(). Where a call has to block while the test acts, it runs on a second thread, and
 * its result or exception comes back through a future. The address and error texts are checked
 * without a connection.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/socket.h"

using namespace lintra::platform;
using namespace std::chrono_literals;

namespace {

std::span<const std::byte> asBytes(const std::string& s)
{
    return std::as_bytes(std::span(s.data(), s.size()));
}

// Reads until receive returns 0, which stands for the peer's orderly end, a reset after data and
// an expired time-out alike; timedOut() tells the last apart. A SocketError passes through, and
// the bytes gathered so far are lost with it.
std::string receiveAll(Connection& c)
{
    std::string out;
    std::byte buf[4096];
    for (;;) {
        const std::size_t n = c.receive(buf);
        if (n == 0)
            return out;
        out.append(reinterpret_cast<const char*>(buf), n);
    }
}

// Both ends of one loopback connection, and the socket that accepted it.
struct LoopbackPair {
    std::unique_ptr<ListeningSocket> listening;
    std::unique_ptr<ClientSocket> client;
    std::unique_ptr<Connection> server;
};

LoopbackPair connectOnLoopback(AddressFamily family)
{
    LoopbackPair pair;
    pair.listening = systemSockets().listen(family, 0, 15);
    // The system completes the connect to a listening socket without waiting for accept, so one
    // thread can do both in this order; accept first would block with no client to come.
    pair.client = systemSockets().connectLoopback(family, pair.listening->port());
    pair.server = pair.listening->accept();
    return pair;
}

}  // namespace

TEST(AddressText, IPv6IsEightUncompressedCapitalGroups)
{
    const std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(ipv6Text(loopback), "0:0:0:0:0:0:0:1");
    // Bytes 12 and 13, 0x00 0x0a, print as A: leading zeros go, but a run of zero groups is not
    // shortened to a double colon.
    const std::uint8_t doc[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0xbc, 0xde};
    EXPECT_EQ(ipv6Text(doc), "2001:DB8:0:0:0:0:A:BCDE");
    const std::uint8_t v4[4] = {10, 0, 0, 7};
    EXPECT_EQ(ipv4Text(v4), "10.0.0.7");
}

TEST(SocketErrorText, NamedNumbersHaveFixedTexts)
{
    EXPECT_STREQ(SocketError(10048).what(), "Socket Error # 10048\r\nAddress already in use.");
    EXPECT_STREQ(SocketError(10013).what(), "Socket Error # 10013\r\nAccess denied.");
    EXPECT_STREQ(SocketError(10049).what(), "Socket Error # 10049\r\nCannot assign requested address.");
}

TEST(Sockets, PortInUseFailsWith10048)
{
    auto& layer = systemSockets();
    auto first = layer.listen(AddressFamily::IPv4, 0, 15);
    try {
        // first must stay alive up to here, since it is what keeps the port taken.
        layer.listen(AddressFamily::IPv4, first->port(), 15);
        FAIL() << "second bind succeeded";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.code(), 10048);
        EXPECT_STREQ(e.what(), "Socket Error # 10048\r\nAddress already in use.");
    }
}

TEST(Sockets, BothFamiliesCarryBytesAndNameThePeer)
{
    auto& layer = systemSockets();
    struct Case {
        AddressFamily family;
        const char* peer;
    };
    for (const Case c :
         {Case{AddressFamily::IPv4, "127.0.0.1"}, Case{AddressFamily::IPv6, "0:0:0:0:0:0:0:1"}}) {
        if (c.family == AddressFamily::IPv6 && !layer.hasIPv6())
            continue;
        auto listening = layer.listen(c.family, 0, 15);
        auto client = layer.connectLoopback(c.family, listening->port());
        auto server = listening->accept();
        ASSERT_TRUE(server);
        EXPECT_EQ(server->peerAddress(), c.peer);
        client->sendAll(asBytes("hello"));
        client->shutdownSend();  // half-close ends the job
        EXPECT_EQ(receiveAll(*server), "hello");
        EXPECT_FALSE(server->timedOut());
    }
}

// A peer whose machine is gone says nothing: only the system's probes find it.
TEST(Sockets, EveryAcceptedConnectionProbesItsPeer)
{
    for (const AddressFamily family : {AddressFamily::IPv4, AddressFamily::IPv6}) {
        if (family == AddressFamily::IPv6 && !systemSockets().hasIPv6())
            continue;
        const LoopbackPair pair = connectOnLoopback(family);
        ASSERT_TRUE(pair.server);
        EXPECT_TRUE(pair.server->keepsAlive());
    }
}

// A silent peer ends its connection after the receive time-out, with the
// bytes that came before; a time-out of zero waits on.
TEST(Sockets, SilenceForTheReceiveTimeoutEndsTheConnectionWithWhatArrived)
{
    const LoopbackPair silent = connectOnLoopback(AddressFamily::IPv4);
    silent.server->setReceiveTimeout(1s);
    silent.client->sendAll(asBytes("part of a job"));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(receiveAll(*silent.server), "part of a job");
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_TRUE(silent.server->timedOut());
    EXPECT_GE(waited, 900ms);  // the whole second of silence, not less
    EXPECT_LT(waited, 30s);

    const LoopbackPair patient = connectOnLoopback(AddressFamily::IPv4);
    patient.server->setReceiveTimeout(0s);
    // result is declared after patient and its destructor waits for the task, so the thread cannot
    // outlive the connection it uses by reference.
    auto result = std::async(std::launch::async, [&] { return receiveAll(*patient.server); });
    // This wait is longer than the one second used above, so a zero taken as a very short time-out
    // would show up here as ready.
    EXPECT_EQ(result.wait_for(1500ms), std::future_status::timeout);
    patient.client->sendAll(asBytes("late"));
    patient.client->shutdownSend();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(result.get(), "late");
    EXPECT_FALSE(patient.server->timedOut());
}

TEST(Sockets, ResetAfterDataDeliversTheDataThenEnds)
{
    auto& layer = systemSockets();
    auto listening = layer.listen(AddressFamily::IPv4, 0, 15);
    auto client = layer.connectLoopback(AddressFamily::IPv4, listening->port());
    auto server = listening->accept();
    const std::string data(1000, 'x');
    client->sendAll(asBytes(data));
    std::this_thread::sleep_for(50ms);  // the bytes reach the server before the reset
    client->reset();
    // receive has to report the reset as an end, not as an error: a SocketError would escape
    // receiveAll and take the 1000 bytes with it.
    EXPECT_EQ(receiveAll(*server), data);
}

TEST(Sockets, CloseWakesABlockedAccept)
{
    auto listening = systemSockets().listen(AddressFamily::IPv4, 0, 15);
    auto result = std::async(std::launch::async, [&] { return listening->accept(); });
    // Gives the other thread time to block in accept, so that close has a waiting call to wake.
    std::this_thread::sleep_for(50ms);
    listening->close();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), nullptr);
}

TEST(Sockets, AbortWakesABlockedReceiveWithAnError)
{
    auto& layer = systemSockets();
    auto listening = layer.listen(AddressFamily::IPv4, 0, 15);
    auto client = layer.connectLoopback(AddressFamily::IPv4, listening->port());
    auto server = listening->accept();
    auto result = std::async(std::launch::async, [&] { return receiveAll(*server); });
    std::this_thread::sleep_for(50ms);
    server->abort();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    // get() rethrows what left receiveAll on the other thread. Aborting one's own side is an error
    // there, whereas an end made by the peer is a plain 0.
    EXPECT_THROW(result.get(), SocketError);
    // The client sees its connection ended.
    std::byte buf[16];
    EXPECT_EQ(client->receive(buf), 0u);
}
