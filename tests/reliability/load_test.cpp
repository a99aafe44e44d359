// Mixed load through the real job path into a private CUPS scheduler: jobs of
// 1 byte to 1 MiB from many concurrent connections, one in ten reset by the
// client part-way. Every job is hashed as it is sent and again as the capture
// backend wrote it; the log lines must tell exactly what arrived.
//
//   LINTRA_LOAD_JOBS     number of jobs (CI: a few thousand; 10000 by hand)
//   LINTRA_LOAD_CLIENTS  concurrent connections (200)
//   LINTRA_CUPS_DIR      the private scheduler's folder (CUPS_SERVER names it)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/oserror.h"
#include "platform/socket.h"
#include "platform/spooler.h"
#include "tests/fakes/fakespooler.h"
#include "tests/reliability/payload.h"
#include "tests/support/testhost.h"

using namespace lintra;
using namespace lintra::reliability;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxJob = 1024 * 1024;

std::size_t envCount(const char* name, std::size_t fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}

// What job i is: every hundredth one byte, one in ten reset after part of its
// bytes, the others spread over 4 bytes to 1 MiB.
struct Planned {
    std::size_t size = 0;
    std::size_t resetAfter = 0;  // 0: sent whole and closed
};

Planned plan(std::uint32_t i)
{
    Mix mix(0x4C4F4144ull + 7919ull * i);
    if (i % 100 == 0)
        return {1, 0};
    if (i % 10 == 5) {
        const std::size_t size = mix.logBetween(64, kMaxJob);
        return {size, mix.between(32, size - 1)};
    }
    return {mix.logBetween(4, kMaxJob), 0};
}

struct Sent {
    bool done = false;
    std::size_t bytes = 0;
    std::uint64_t hash = 0;
    int connectRetries = 0;
};

std::size_t countDocuments(const fs::path& folder)
{
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".prn" && e.path().filename().string().front() != '.')
            ++n;
    return n;
}

}  // namespace

TEST(MixedLoad, EveryOkLineIsAJobThatArrivedByteForByte)
{
    const char* cupsDir = std::getenv("LINTRA_CUPS_DIR");
    ASSERT_NE(cupsDir, nullptr) << "LINTRA_CUPS_DIR names the private scheduler";
    const fs::path captures = fs::path(cupsDir) / "out" / "lintra-raw";
    ASSERT_TRUE(fs::is_directory(captures));
    for (const auto& e : fs::directory_iterator(captures))
        fs::remove(e.path());  // documents of an earlier run

    const auto jobs = static_cast<std::uint32_t>(envCount("LINTRA_LOAD_JOBS", 2000));
    const std::size_t clients = envCount("LINTRA_LOAD_CLIENTS", 200);

    lintra::testing::FakeSpooler spooler{platform::systemSpooler()};
    lintra::testing::TestHost host("lintra-raw", &spooler);
    // Connections the listener took: each one owes a line (an empty one,
    // which none of these clients makes, would not).
    const auto served = [&] { return static_cast<std::uint32_t>(host.server().acceptedCount()); };
    host.start(0);
    const std::uint16_t port4 = host.port(platform::AddressFamily::IPv4);
    const std::uint16_t port6 = host.port(platform::AddressFamily::IPv6);

    std::vector<Sent> sent(jobs);
    std::atomic<std::uint32_t> next{0};
    // Connections made but not yet taken by the listener. The clients keep
    // them below the accept queue of 15: beyond it the kernel drops or
    // resets connects, a burst a busy machine (2 cores) runs into at once.
    std::atomic<std::uint32_t> connecting{0};
    std::atomic<int> sendErrors{0};
    const auto t0 = Clock::now();
    {
        std::vector<std::jthread> threads;
        for (std::size_t c = 0; c < clients; ++c) {
            threads.emplace_back([&] {
                for (std::uint32_t i; (i = next++) < jobs;) {
                    const Planned p = plan(i);
                    const std::size_t count = p.resetAfter ? p.resetAfter : p.size;
                    const std::vector<std::byte> bytes = jobBytes(i, p.size, count);
                    std::unique_ptr<platform::ClientSocket> socket;
                    for (const auto until = Clock::now() + 5s;;) {
                        std::uint32_t pending = connecting.load();
                        if ((pending < served() + 8 || Clock::now() > until) &&
                            connecting.compare_exchange_weak(pending, pending + 1))
                            break;
                        std::this_thread::sleep_for(1ms);
                    }
                    // A full accept queue drops a connect now and then: try again.
                    for (int attempt = 0; !socket; ++attempt) {
                        try {
                            // Both families when the system has IPv6.
                            if (port6 != 0 && i % 2 == 1)
                                socket = platform::systemSockets().connectLoopback(
                                    platform::AddressFamily::IPv6, port6);
                            else
                                socket = platform::systemSockets().connectLoopback(
                                    platform::AddressFamily::IPv4, port4);
                        } catch (const platform::SocketError&) {
                            if (attempt == 5)
                                break;
                            sent[i].connectRetries++;
                            std::this_thread::sleep_for(50ms);
                        }
                    }
                    if (!socket) {
                        --connecting;
                        continue;
                    }
                    try {
                        socket->sendAll(bytes);
                    } catch (const platform::SocketError&) {
                        ++sendErrors;
                        continue;
                    }
                    if (p.resetAfter) {
                        socket->reset();
                    } else {
                        // The server closes its side once it has read the
                        // whole job: only then has the job surely reached it.
                        socket->shutdownSend();
                        std::byte none[1];
                        if (socket->receive(none) != 0)
                            ++sendErrors;
                        socket->close();
                    }
                    sent[i] = {true, count, hashOf(bytes), sent[i].connectRetries};
                }
            });
        }
    }
    const double sendSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(sendErrors.load(), 0) << "the server broke off a job that was still being sent";
    std::size_t connected = 0;
    for (const Sent& s : sent)
        connected += s.done ? 1 : 0;
    EXPECT_EQ(connected, jobs) << "jobs that never got a connection or broke off";

    // One line per job that reached the server; then the scheduler's backlog
    // drains into the folder. A burst of connects overflows the accept queue
    // of 15: the kernel then resets some connections before the server could
    // take them, and those jobs never reach it (neither line nor document).
    const auto linesDue = [&] { return served(); };
    for (const auto until = Clock::now() + std::chrono::seconds(60 + jobs / 20);;) {
        if (host.server().connectionCount() == 0 && host.lines().size() >= linesDue())
            break;
        if (Clock::now() > until) {
            ADD_FAILURE() << host.lines().size() << " lines for " << linesDue() << " jobs served, "
                          << host.server().connectionCount() << " still open";
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    const double linesSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::vector<std::string> lines = host.lines();
    std::multiset<std::int64_t> okCounts;
    std::size_t failures = 0;
    for (const std::string& line : lines) {
        if (const auto n = okBytes(line))
            okCounts.insert(*n);
        else if (isFailureLine(line)) {
            if (++failures <= 5)
                ADD_FAILURE() << line;
        } else
            ADD_FAILURE() << "not a job line: " << line;
    }
    std::size_t arrived = 0;
    std::size_t lastCount = 0;
    for (auto last = Clock::now(); (arrived = countDocuments(captures)) < okCounts.size();) {
        if (arrived != lastCount) {
            lastCount = arrived;
            last = Clock::now();
        } else if (Clock::now() - last > 60s) {
            break;  // no progress for a minute: the rest will not come
        }
        std::this_thread::sleep_for(100ms);
    }
    const double printedSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

    // Every document names its job; its bytes are that job's, whole for a
    // closed job, the part that reached the server for a reset one.
    std::vector<bool> seen(jobs, false);
    std::multiset<std::int64_t> arrivedCounts;
    std::uint64_t bytesVerified = 0;
    std::size_t duplicates = 0, strangers = 0, wrong = 0;
    for (const auto& e : fs::directory_iterator(captures)) {
        if (e.path().extension() != ".prn" || e.path().filename().string().front() == '.')
            continue;
        const std::vector<std::byte> doc = readBytes(e.path());
        std::optional<std::uint32_t> index;
        if (doc.size() == 1)
            index = static_cast<std::uint32_t>(static_cast<std::uint8_t>(doc[0])) * 100;
        else
            index = tagOf(doc);
        if (!index || *index >= jobs || (doc.size() == 1) != (plan(*index).size == 1)) {
            ++strangers;
            ADD_FAILURE() << e.path().filename() << ": " << doc.size() << " bytes of no job";
            continue;
        }
        const std::uint32_t i = *index;
        if (seen[i]) {
            ++duplicates;
            ADD_FAILURE() << "job " << i << " arrived twice";
            continue;
        }
        seen[i] = true;
        arrivedCounts.insert(static_cast<std::int64_t>(doc.size()));
        const Planned p = plan(i);
        const bool rightLength = p.resetAfter ? doc.size() <= sent[i].bytes : doc.size() == sent[i].bytes;
        const std::uint64_t expected =
            doc.size() == sent[i].bytes ? sent[i].hash : hashOf(jobBytes(i, p.size, doc.size()));
        if (!rightLength || hashOf(doc) != expected) {
            ++wrong;
            ADD_FAILURE() << "job " << i << ": " << doc.size() << " bytes arrived, " << sent[i].bytes
                          << " sent" << (p.resetAfter ? " before the reset" : "") << ", hash "
                          << (hashOf(doc) == expected ? "equal" : "differs");
        } else {
            bytesVerified += doc.size();
        }
        fs::remove(e.path());
    }
    std::size_t closedMissing = 0, resetMissing = 0;
    for (std::uint32_t i = 0; i < jobs; ++i) {
        if (seen[i])
            continue;
        const Planned p = plan(i);
        if (closedMissing + resetMissing < 10)
            std::printf("missing: job %u of %zu bytes, %zu sent%s\n", i, p.size, sent[i].bytes,
                        p.resetAfter ? " before a reset" : "");
        ++(p.resetAfter ? resetMissing : closedMissing);
    }

    std::printf("mixed load: %u jobs from %zu clients; %zu OK lines, %zu failure lines; %zu documents "
                "arrived, %zu closed and %zu reset jobs missing (%u never reached the server), %zu twice, "
                "%zu of no job, %zu wrong; "
                "%llu bytes verified; sent in %.1f s, logged after %.1f s, printed after %.1f s\n",
                jobs, clients, okCounts.size(), failures, arrived, closedMissing, resetMissing,
                jobs - served(), duplicates, strangers, wrong, static_cast<unsigned long long>(bytesVerified),
                sendSeconds, linesSeconds, printedSeconds);
    for (const auto& [op, n] : spooler.failures())
        std::printf("failed spooler calls: %s: %d\n", op.c_str(), n);
    ::testing::Test::RecordProperty("jobs_sent", static_cast<int>(jobs));
    ::testing::Test::RecordProperty("jobs_served", static_cast<int>(served()));
    ::testing::Test::RecordProperty("jobs_printed", static_cast<int>(arrivedCounts.size()));
    ::testing::Test::RecordProperty("ok_lines", static_cast<int>(okCounts.size()));
    ::testing::Test::RecordProperty("failure_lines", static_cast<int>(failures));
    ::testing::Test::RecordProperty("bytes_verified", std::to_string(bytesVerified));

    // The scheduler is up the whole time: every job prints, and each line
    // tells how many bytes its document holds.
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(served()));
    // A job that is missing must be one whose connection the server never
    // got: the kernel refuses connections beyond the accept queue of 15 with
    // a reset, which the client sees; the server has nothing to print then.
    // Lost: a job the server took that got no line, or an OK line whose job
    // never arrived. A document beyond the OK lines printed although its
    // line says it failed.
    const auto documents = static_cast<long long>(arrivedCounts.size());
    const auto oks = static_cast<long long>(okCounts.size());
    const long long lost = static_cast<long long>(linesDue()) - static_cast<long long>(lines.size()) +
        std::max(0LL, oks - documents);
    std::printf("lost %lld, printed despite a failure line %lld\n", lost, std::max(0LL, documents - oks));
    EXPECT_EQ(lost, 0) << "jobs that reached the server and were lost";
    EXPECT_EQ(documents, oks);
    EXPECT_EQ(arrivedCounts, okCounts) << "the OK lines' byte counts are not the documents'";
}
