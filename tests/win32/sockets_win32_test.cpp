// Winsock listener, accepted connections and the wake-ups from other threads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace lintra::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kWakeLimit = 5s;  // a wake-up that takes longer counts as a hang

std::vector<std::byte> pattern(std::size_t size)
{
    std::vector<std::byte> data(size);
    // A xorshift generator with a fixed start value: each run sends the same bytes, and lost,
    // repeated or swapped blocks show up in the comparison. The start value must not be zero, as
    // the steps below would then give zeros forever.
    std::uint32_t x = 2463534242u;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::byte>(x);
    }
    return data;
}

// Receives until the connection ends.
std::vector<std::byte> receiveAll(Connection& connection)
{
    std::vector<std::byte> all;
    std::vector<std::byte> buffer(1024 * 1024);
    for (;;) {
        // Zero means that the peer has ended its stream. A broken connection throws SocketError
        // instead, so it cannot pass for a complete transfer.
        const std::size_t n = connection.receive(buffer);
        if (n == 0)
            return all;
        // Only the first n bytes are new; the rest of the buffer is left from earlier rounds.
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

bool skipWithoutIPv6(AddressFamily family)
{
    return family == AddressFamily::IPv6 && !systemSockets().hasIPv6();
}

struct Transfer {
    AddressFamily family;
    std::size_t size;
    // The expected text of the peer's address. For IPv6 it is written out in full, not shortened
    // to "::1".
    const char* peer;
};

class Win32SocketTransfer : public ::testing::TestWithParam<Transfer> {};

TEST_P(Win32SocketTransfer, AcceptsReceivesEveryByteAndSeesTheEnd)
{
    const Transfer t = GetParam();
    if (skipWithoutIPv6(t.family))
        GTEST_SKIP() << "no IPv6";
    // Port 0 lets the system choose a free port, so tests do not compete for a fixed one; port()
    // must then report the chosen number.
    auto listener = systemSockets().listen(t.family, 0, 15);
    ASSERT_NE(listener->port(), 0);
    const std::vector<std::byte> data = pattern(t.size);

    // Connecting works before accept is called, as the system completes the connection and queues
    // it on the listening socket.
    auto client = systemSockets().connectLoopback(t.family, listener->port());
    // Sending needs its own thread: the IPv4 case sends 48 << 20 = 50,331,648 bytes, more than the
    // socket buffers take, so sendAll has to wait until the other side receives.
    auto sender = std::async(std::launch::async, [&] {
        client->sendAll(data);
        client->shutdownSend();
    });
    auto connection = listener->accept();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->peerAddress(), t.peer);
    const std::vector<std::byte> received = receiveAll(*connection);
    // Rethrows here whatever the sending thread threw.
    sender.get();
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);

    // Our side's close reaches the client as the end of the stream.
    connection->disconnect();
    std::byte b[16];
    // The client ended only its sending direction, so it can still receive this end of stream.
    EXPECT_EQ(client->receive(b), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, Win32SocketTransfer,
                         ::testing::Values(Transfer{AddressFamily::IPv4, 48u << 20, "127.0.0.1"},
                                           Transfer{AddressFamily::IPv6, 100000, "0:0:0:0:0:0:0:1"}));

TEST(Win32Sockets, PortInUseRaisesAddressInUse)
{
    auto first = systemSockets().listen(AddressFamily::IPv4, 0, 15);
    const std::uint16_t port = first->port();
    std::vector<AddressFamily> families{AddressFamily::IPv4};
    std::unique_ptr<ListeningSocket> firstV6;
    if (systemSockets().hasIPv6()) {
        // IPv4 and IPv6 sockets on one port do not collide.
        ASSERT_NO_THROW(firstV6 = systemSockets().listen(AddressFamily::IPv6, port, 15));
        families.push_back(AddressFamily::IPv6);
    }
    for (AddressFamily family : families) {
        try {
            // A listener that did succeed would be destroyed at once; the line after it records
            // the failure.
            systemSockets().listen(family, port, 15);
            ADD_FAILURE() << "second bind of port " << port << " succeeded";
        } catch (const SocketError& e) {
            // 10048 is WSAEADDRINUSE. Both the number and the complete text, line break included,
            // are part of what callers get.
            EXPECT_EQ(e.code(), 10048);
            EXPECT_STREQ(e.what(), "Socket Error # 10048\r\nAddress already in use.");
        }
    }
    // The failed attempts left the first socket working.
    auto client = systemSockets().connectLoopback(AddressFamily::IPv4, port);
    EXPECT_NE(first->accept(), nullptr);
}

TEST(Win32Sockets, PortCanBeBoundAgainRightAfterConnectionsEnded)
{
    auto listener = systemSockets().listen(AddressFamily::IPv4, 0, 15);
    const std::uint16_t port = listener->port();
    {
        // Our side ends first, so its end of the connection lingers.
        auto client = systemSockets().connectLoopback(AddressFamily::IPv4, port);
        auto connection = listener->accept();
        ASSERT_NE(connection, nullptr);
        connection->abort();
        std::byte b[16];
        // Waits until the end has reached the client, so the connection is really over before the
        // port is bound again.
        EXPECT_EQ(client->receive(b), 0u);
    }
    // The old listener must be gone first, so that only the remains of the ended connection could
    // still hold the port.
    listener.reset();
    EXPECT_NO_THROW(listener = systemSockets().listen(AddressFamily::IPv4, port, 15));
}

TEST(Win32Sockets, EveryConnectionWakesTheAcceptingThread)
{
    // Each connection arrives just as the accepting thread has taken the one
    // before and asks for the next: the moment when a lost FD_ACCEPT would
    // leave it waiting with a connection in the backlog.
    auto listener = systemSockets().listen(AddressFamily::IPv4, 0, 15);
    // Guards both the counter and the list, which the accepting thread fills.
    std::mutex mutex;
    std::condition_variable acceptedOne;
    int accepted = 0;
    // Both ends of each connection are kept until the test is over, so no connection closes in
    // between and disturbs the sequence.
    std::vector<std::unique_ptr<Connection>> connections;
    std::thread accepting([&] {
        // The loop ends when accept returns null, which it does after the listener is closed.
        while (auto connection = listener->accept()) {
            const std::lock_guard lock(mutex);
            connections.push_back(std::move(connection));
            ++accepted;
            acceptedOne.notify_all();
        }
    });
    std::vector<std::unique_ptr<ClientSocket>> clients;
    int lost = -1;
    for (int i = 0; i < 1000 && lost < 0; ++i) {
        clients.push_back(systemSockets().connectLoopback(AddressFamily::IPv4, listener->port()));
        std::unique_lock lock(mutex);
        // Client i waits for the count i + 1, so the next one connects only after this one was
        // taken. The predicate also covers a notification sent before the wait began. On a timeout
        // the index is kept and the loop stops.
        if (!acceptedOne.wait_for(lock, kWakeLimit, [&] { return accepted == i + 1; }))
            lost = i;
    }
    // Must come before the join: without it the thread would stay in accept and the join would
    // never return.
    listener->close();
    accepting.join();
    EXPECT_EQ(lost, -1) << "connection " << lost << " was never accepted";
}

TEST(Win32Sockets, CloseWakesABlockedAcceptAndStopsListening)
{
    auto listener = systemSockets().listen(AddressFamily::IPv4, 0, 15);
    const std::uint16_t port = listener->port();
    auto accepting = std::async(std::launch::async, [&] { return listener->accept(); });
    // Still no result after 200 ms shows that accept is blocking, so the close below meets a
    // waiting thread.
    EXPECT_EQ(accepting.wait_for(200ms), std::future_status::timeout);
    listener->close();
    // Checked with a limit before get, which would wait without one.
    ASSERT_EQ(accepting.wait_for(kWakeLimit), std::future_status::ready);
    // A closed listener answers with null and not with an exception, which is what lets an
    // accepting loop end normally.
    EXPECT_EQ(accepting.get(), nullptr);

    listener->close();  // a second close does nothing
    EXPECT_EQ(listener->accept(), nullptr);
    try {
        systemSockets().connectLoopback(AddressFamily::IPv4, port);
        ADD_FAILURE() << "port " << port << " still accepts after close";
    } catch (const SocketError& e) {
        // 10061 is WSAECONNREFUSED: nothing listens on the port any more.
        EXPECT_EQ(e.code(), 10061);
    }
}

TEST(Win32Sockets, AbortWakesABlockedReceiveWithAnError)
{
    auto listener = systemSockets().listen(AddressFamily::IPv4, 0, 15);
    auto client = systemSockets().connectLoopback(AddressFamily::IPv4, listener->port());
    auto connection = listener->accept();
    ASSERT_NE(connection, nullptr);
    // The receiver takes these 10 bytes and then waits for more, as the client does not end its
    // stream. The abort thus hits a connection that has already carried data.
    client->sendAll(pattern(10));

    auto receiving = std::async(std::launch::async, [&] { return receiveAll(*connection); });
    EXPECT_EQ(receiving.wait_for(200ms), std::future_status::timeout);
    connection->abort();
    ASSERT_EQ(receiving.wait_for(kWakeLimit), std::future_status::ready);
    try {
        // The exception thrown in the receiving thread comes out here.
        receiving.get();
        ADD_FAILURE() << "receive after abort ended normally";
    } catch (const SocketError& e) {
        // 10004 is WSAEINTR. An abort on our side must be told apart from the peer's normal end,
        // which would make receiveAll return the 10 bytes as if they were complete.
        EXPECT_EQ(e.code(), 10004);
    }
    connection->abort();  // again: harmless, and every later receive fails too
    std::byte b[16];
    EXPECT_THROW(connection->receive(b), SocketError);
    // The client sees the connection end.
    EXPECT_EQ(client->receive(b), 0u);
}

}  // namespace
}  // namespace lintra::platform
