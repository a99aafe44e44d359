// Slow, idle and sudden clients against the real listener and job handler
// (with a recording spooler): clients that trickle one byte a second do not
// hold up anybody else, a stop ends a thousand idle connections at once, and
// bursts of connects all get their jobs through whole.
// Needs about 2 100 descriptors: clients_test.sh raises the limit first.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "platform/socket.h"
#include "tests/fakes/fakespooler.h"
#include "tests/reliability/payload.h"
#include "tests/support/eventually.h"
#include "tests/support/testhost.h"

using namespace lintra;
using namespace lintra::reliability;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace lt = lintra::testing;

namespace {

std::unique_ptr<platform::ClientSocket> connect(std::uint16_t port)
{
    return platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, port);
}

// Waits until the server has read the whole job and closed its side.
void finish(platform::ClientSocket& socket)
{
    socket.shutdownSend();
    std::byte none[1];
    EXPECT_EQ(socket.receive(none), 0u);
    socket.close();
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

TEST(SlowClients, TwoHundredAtOneBytePerSecondDelayNobody)
{
    lt::FakeSpooler spooler;
    lt::TestHost host("P", &spooler);
    host.start(0);

    constexpr std::size_t kSlow = 200;
    constexpr int kSeconds = 5, kFast = 200;
    std::vector<std::unique_ptr<platform::ClientSocket>> slow;
    for (std::size_t i = 0; i < kSlow; ++i)
        slow.push_back(connect(host.port()));

    // One thread drips a byte into every slow connection each second.
    std::atomic<bool> dripping{true};
    std::jthread drip([&] {
        const auto start = Clock::now();
        for (int s = 0; s < kSeconds; ++s) {
            for (auto& c : slow)
                c->sendAll(lt::bytesOf("x"));
            std::this_thread::sleep_until(start + (s + 1) * 1s);
        }
        dripping = false;
    });

    // Meanwhile ordinary jobs, ten at a time, each timed from its connect
    // until the server had all of it.
    std::atomic<int> next{0};
    std::vector<double> latency(kFast);
    const auto fastStart = Clock::now();
    {
        std::vector<std::jthread> senders;
        for (int t = 0; t < 10; ++t)
            senders.emplace_back([&] {
                for (int i; (i = next++) < kFast;) {
                    const auto t0 = Clock::now();
                    auto c = connect(host.port());
                    c->sendAll(jobBytes(static_cast<std::uint32_t>(i) + 4, 10000, 10000));
                    finish(*c);
                    latency[static_cast<std::size_t>(i)] = seconds(Clock::now() - t0);
                }
            });
    }
    ASSERT_TRUE(host.waitForLines(kFast, 10s));
    const double fastSeconds = seconds(Clock::now() - fastStart);
    EXPECT_TRUE(dripping.load()) << "the ordinary jobs had to wait for the slow ones";
    for (const std::string& line : host.lines())
        EXPECT_EQ(okBytes(line), 10000) << line;

    drip.join();
    for (auto& c : slow)
        finish(*c);
    ASSERT_TRUE(host.waitForLines(kFast + kSlow, 10s));
    const auto lines = host.lines();
    for (std::size_t i = kFast; i < lines.size(); ++i)
        EXPECT_EQ(okBytes(lines[i]), kSeconds) << lines[i];
    EXPECT_EQ(spooler.documentsFor("P").size(), kFast + kSlow);

    const double worst = *std::max_element(latency.begin(), latency.end());
    std::printf(
        "slow clients: %d jobs of 10000 bytes in %.2f s beside %zu clients at 1 byte/s; slowest %.3f s\n",
        kFast, fastSeconds, kSlow, worst);
    EXPECT_LT(worst, 2.0);
}

TEST(IdleClients, AThousandAreEndedByAStopWithinSeconds)
{
    lt::FakeSpooler spooler;
    lt::TestHost host("P", &spooler);
    host.start(0);

    // Half never send, half sent a little and wait: a stop ends both kinds.
    constexpr std::size_t kIdle = 1000;
    std::vector<std::unique_ptr<platform::ClientSocket>> idle;
    try {
        for (std::size_t i = 0; i < kIdle; ++i) {
            idle.push_back(connect(host.port()));
            if (i % 2)
                idle.back()->sendAll(lt::bytesOf("half a job"));
        }
    } catch (const platform::SocketError& e) {
        if (e.code() == platform::wsa::kTooManyFiles)
            GTEST_SKIP() << "not enough descriptors for " << kIdle << " connections (ulimit -n 2200)";
        throw;
    }
    lt::eventually([&] { return host.server().connectionCount() >= kIdle; }, 20s);
    ASSERT_EQ(host.server().connectionCount(), kIdle);

    const auto t0 = Clock::now();
    host.stop();
    const double stopSeconds = seconds(Clock::now() - t0);
    std::printf("idle clients: a stop with %zu open connections took %.3f s\n", kIdle, stopSeconds);
    EXPECT_LT(stopSeconds, 5.0);
    EXPECT_EQ(host.server().connectionCount(), 0u);
    EXPECT_FALSE(host.server().active());

    // Every client sees its connection end; a job cut off by the stop is
    // printed as far as it had come, and its line says it was cut. One that
    // never sent a byte brought no job and gets none.
    for (auto& c : idle) {
        std::byte b[16];
        EXPECT_EQ(c->receive(b), 0u);
    }

    // The listener starts again and serves. The lines of the cut-off jobs
    // may still be coming in meanwhile: every line but the new job's OK line
    // is a cut job's, at most one per client that sent something.
    host.start(0);
    lt::sendJob(host.port(), lt::bytesOf("after the stop"));
    const auto served = [&] {
        const auto lines = host.lines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return okBytes(l) == 14; });
    };
    for (auto until = Clock::now() + 30s; !served() && Clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(served());
    std::size_t cut = 0;
    for (const std::string& line : host.lines()) {
        if (okBytes(line) == 14)
            continue;
        EXPECT_NE(line.find(" OK: [127.0.0.1] 10 bytů na P přerušeno"), std::string::npos) << line;
        ++cut;
    }
    EXPECT_LE(cut, kIdle / 2);
    const auto documents = spooler.documentsFor("P");
    EXPECT_EQ(std::count(documents.begin(), documents.end(), "after the stop"), 1);
    EXPECT_EQ(std::count(documents.begin(), documents.end(), "half a job"), std::ptrdiff_t(cut));
}

namespace {

// The size of job i of a burst: 4 to 20 003 bytes, spread so that no two
// neighbours are alike.
std::size_t burstJobSize(std::uint32_t i) { return 4 + (i * 7919u) % 20000u; }

struct Burst {
    const char* name;
    std::size_t clients;  // threads
    std::size_t jobsPerClient;
    bool together;  // every client connects at the same instant, then all send
};

}  // namespace

// Every connect of a burst reaches the listener and every job is printed
// whole: the accept queue holds what the accepting thread has not taken yet,
// and no client sees its connection reset.
TEST(Bursts, EveryConnectOfABurstIsServedWhole)
{
    const Burst cases[] = {
        {"1000 connections at once", 1000, 1, true},
        {"5000 connections as fast as they open", 8, 625, false},
    };
    for (const Burst& c : cases) {
        SCOPED_TRACE(c.name);
        lt::FakeSpooler spooler;
        lt::TestHost host("P", &spooler);
        host.start(0);
        const std::size_t total = c.clients * c.jobsPerClient;

        std::atomic<std::size_t> failures{0};
        std::mutex errorMutex;
        std::map<std::string, int> errors;  // what the clients saw, by message
        auto failed = [&](const platform::SocketError& e, const char* step) {
            ++failures;
            const std::lock_guard lock(errorMutex);
            ++errors[std::string(step) + ": " + e.what()];
        };
        std::barrier connected(static_cast<std::ptrdiff_t>(c.clients));
        std::barrier go(static_cast<std::ptrdiff_t>(c.clients));
        const auto t0 = Clock::now();
        {
            std::vector<std::jthread> clients;
            for (std::size_t t = 0; t < c.clients; ++t)
                clients.emplace_back([&, t] {
                    for (std::size_t k = 0; k < c.jobsPerClient; ++k) {
                        const auto i = static_cast<std::uint32_t>(t * c.jobsPerClient + k);
                        std::unique_ptr<platform::ClientSocket> socket;
                        if (c.together)
                            go.arrive_and_wait();
                        try {
                            socket = connect(host.port());
                        } catch (const platform::SocketError& e) {
                            failed(e, "connect");
                        }
                        if (c.together)
                            connected.arrive_and_wait();
                        if (!socket)
                            continue;
                        try {
                            socket->sendAll(jobBytes(i, burstJobSize(i), burstJobSize(i)));
                            socket->close();
                        } catch (const platform::SocketError& e) {
                            failed(e, "send");
                        }
                    }
                });
        }
        EXPECT_EQ(failures.load(), 0u);
        for (const auto& [error, count] : errors)
            ADD_FAILURE() << count << " x " << error;
        ASSERT_TRUE(host.waitForLines(total, 60s))
            << host.lines().size() << " of " << total << " jobs logged";
        std::printf("bursts: %s: %zu jobs in %.2f s\n", c.name, total, seconds(Clock::now() - t0));

        // Each job exactly once, byte for byte.
        std::map<std::uint32_t, int> seen;
        for (const std::string& doc : spooler.documentsFor("P")) {
            const auto bytes = std::as_bytes(std::span(doc.data(), doc.size()));
            const auto tag = tagOf(bytes);
            ASSERT_TRUE(tag && *tag < total) << doc.size();
            ASSERT_EQ(doc.size(), burstJobSize(*tag)) << *tag;
            EXPECT_EQ(hashOf(bytes), hashOf(jobBytes(*tag, doc.size(), doc.size()))) << *tag;
            ++seen[*tag];
        }
        EXPECT_EQ(seen.size(), total);
        for (const auto& [tag, count] : seen)
            EXPECT_EQ(count, 1) << tag;
        for (const std::string& line : host.lines())
            EXPECT_TRUE(okBytes(line)) << line;
    }
}
