// A print scheduler that goes away: a private CUPS scheduler of this test's
// own is stopped while jobs are being spooled and started again later. The
// listener runs the whole time; while the scheduler is gone every job gives a
// failure line, and once it is back jobs print again.
//
//   LINTRA_CUPS_FIXTURE  tests/cups/cups-fixture.sh
//   LINTRA_OUTAGE_DIR    the scheduler's folder (CUPS_SERVER names its socket)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "job/jobspool.h"
#include "platform/socket.h"
#include "tests/fakes/fakespooler.h"
#include "tests/reliability/payload.h"
#include "tests/support/eventually.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testhost.h"

using namespace lintra;
using namespace lintra::reliability;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class SpoolerOutage : public ::testing::Test {
protected:
    fs::path dir;
    std::string fixture;
    lintra::testing::FakeSpooler spooler{platform::systemSpooler()};
    lintra::testing::TestHost host{"lintra-raw", &spooler};

    int scheduler(const char* command)
    {
        const std::string cmd = "bash '" + fixture + "' " + command + " '" + dir.string() + "'";
        return std::system(cmd.c_str());
    }

    void SetUp() override
    {
        const char* f = std::getenv("LINTRA_CUPS_FIXTURE");
        const char* d = std::getenv("LINTRA_OUTAGE_DIR");
        ASSERT_TRUE(f && d) << "LINTRA_CUPS_FIXTURE and LINTRA_OUTAGE_DIR name the scheduler";
        fixture = f;
        dir = d;
        // Each case has a scheduler of its own, so the cases may run side by
        // side; libcups finds it by CUPS_SERVER.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (name.starts_with("With")) {
            dir += "-s";
            ASSERT_EQ(::setenv("CUPS_SERVER", (dir / "run" / "cups.sock").c_str(), 1), 0);
        }
        ASSERT_EQ(scheduler("start"), 0);
        host.start(0);
    }
    void TearDown() override
    {
        host.stop();
        scheduler("stop");
    }

    fs::path captures() const { return dir / "out" / "lintra-raw"; }

    // Sends jobs [first, first + count) of `size(i)` bytes from `clients`
    // connections at a time.
    template <typename Size>
    void send(std::uint32_t first, std::uint32_t count, std::size_t clients, Size size)
    {
        std::atomic<std::uint32_t> next{first};
        std::vector<std::jthread> threads;
        for (std::size_t c = 0; c < clients; ++c)
            threads.emplace_back([&] {
                for (std::uint32_t i; (i = next++) < first + count;)
                    lintra::testing::sendJob(host.port(), jobBytes(i, size(i), size(i)));
            });
    }

    // Waits until the folder holds `n` documents, then checks that each is
    // one of the jobs [first, first + n) whole; returns the jobs found.
    std::set<std::uint32_t> printed(std::uint32_t first, std::size_t n, std::size_t (*size)(std::uint32_t))
    {
        std::set<std::uint32_t> found;
        lintra::testing::eventually(
            [&] {
                std::size_t have = 0;
                for (const auto& e : fs::directory_iterator(captures()))
                    have += e.path().filename().string().front() != '.' ? 1u : 0u;
                return have >= n;
            },
            60s, 50ms);
        for (const auto& e : fs::directory_iterator(captures())) {
            if (e.path().filename().string().front() == '.')
                continue;
            const auto doc = readBytes(e.path());
            const auto tag = tagOf(doc);
            if (!tag || *tag < first || *tag >= first + n) {
                ADD_FAILURE() << e.path().filename() << " is none of jobs " << first << "..";
                continue;
            }
            EXPECT_EQ(hashOf(doc), hashOf(jobBytes(*tag, size(*tag), size(*tag)))) << "job " << *tag;
            EXPECT_TRUE(found.insert(*tag).second) << "job " << *tag << " twice";
            fs::remove(e.path());
        }
        return found;
    }

    // How the lines [from, to) split into OK and failure lines.
    std::pair<std::size_t, std::size_t> outcome(std::size_t from, std::size_t to)
    {
        const auto lines = host.lines();
        std::size_t ok = 0, failed = 0;
        for (std::size_t i = from; i < to && i < lines.size(); ++i) {
            if (okBytes(lines[i]))
                ++ok;
            else if (isFailureLine(lines[i]) && lines[i].ends_with(" tisk na lintra-raw"))
                ++failed;
            else
                ADD_FAILURE() << "not a job line: " << lines[i];
        }
        return {ok, failed};
    }
};

std::size_t smallJob(std::uint32_t i) { return 1000 + 37 * i; }
std::size_t largeJob(std::uint32_t i) { return 200000 + 7001 * i; }

}  // namespace

TEST_F(SpoolerOutage, FailureLinesWhileItIsGoneThenJobsPrintAgain)
{
    const std::vector<std::uint16_t> ports = host.server().boundPorts();

    // Up: every job prints.
    send(0, 20, 4, smallJob);
    ASSERT_TRUE(host.waitForLines(20));
    EXPECT_EQ(outcome(0, 20), (std::pair<std::size_t, std::size_t>{20, 0}));
    EXPECT_EQ(printed(0, 20, smallJob).size(), 20u);

    // The scheduler stops while 40 large jobs are on their way; each still
    // gets exactly one line, OK only for a document the scheduler took.
    {
        std::jthread load([&] { send(100, 40, 8, largeJob); });
        ASSERT_TRUE(host.waitForLines(30));
        ASSERT_EQ(scheduler("stop"), 0);
    }
    ASSERT_TRUE(host.waitForLines(60));
    const auto [okDuring, failedDuring] = outcome(20, 60);
    EXPECT_EQ(okDuring + failedDuring, 40u);
    const auto failedCalls = spooler.failures();
    for (const auto& [op, n] : failedCalls)
        std::printf("failed spooler calls at the stop: %s: %d\n", op.c_str(), n);
    // (A cancelled document counts as ended too, so there may be more.)
    EXPECT_GE(spooler.documentsTaken(), static_cast<std::uint64_t>(20 + okDuring))
        << "an OK line for a document the scheduler did not take";

    // Gone: failure lines only, and the server keeps serving.
    const auto outageStart = Clock::now();
    send(200, 30, 5, smallJob);
    ASSERT_TRUE(host.waitForLines(90));
    const double outageSeconds = std::chrono::duration<double>(Clock::now() - outageStart).count();
    EXPECT_EQ(outcome(60, 90), (std::pair<std::size_t, std::size_t>{0, 30}));
    EXPECT_EQ(host.server().boundPorts(), ports);

    // Back: the same listener prints again.
    ASSERT_EQ(scheduler("start"), 0);
    send(300, 20, 4, smallJob);
    ASSERT_TRUE(host.waitForLines(110));
    EXPECT_EQ(outcome(90, 110), (std::pair<std::size_t, std::size_t>{20, 0}));
    EXPECT_EQ(printed(300, 20, smallJob).size(), 20u);
    EXPECT_TRUE(host.server().active());
    EXPECT_EQ(host.server().boundPorts(), ports);

    std::printf("outage: before 20 OK; at the stop %zu OK, %zu failed of 40; while gone 0 OK, 30 failed "
                "in %.2f s; after the restart 20 OK, 20 printed; listener never restarted\n",
                okDuring, failedDuring, outageSeconds);
}

// With a spool folder the same outage loses nothing: while the scheduler is
// gone every client still sees a clean close, each job gets its waiting
// line, and once the scheduler is back every job prints byte for byte, in
// the order it came, with its OK line.
TEST_F(SpoolerOutage, WithASpoolFolderJobsWaitAndPrintWhenItIsBack)
{
    lintra::testing::TempFolder temp;
    job::JobSpool spool(host, temp.file("spool"), {100ms, 500ms, std::chrono::seconds(3600)});
    ASSERT_TRUE(spool.start().ok());
    host.useJobSpool(&spool);
    ASSERT_EQ(scheduler("stop"), 0);

    constexpr std::uint32_t kJobs = 20;
    for (std::uint32_t i = 0; i < kJobs; ++i) {
        auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, host.port());
        client->sendAll(jobBytes(i, largeJob(i), largeJob(i)));
        client->shutdownSend();
        std::byte b[16];
        while (client->receive(b) != 0) {
        }
        EXPECT_FALSE(client->endedByReset()) << "job " << i;
    }
    ASSERT_TRUE(host.waitForLines(kJobs));
    for (const std::string& line : host.lines())
        EXPECT_NE(line.find(" Čeká: [127.0.0.1] "), std::string::npos) << line;

    ASSERT_EQ(scheduler("start"), 0);
    EXPECT_EQ(printed(0, kJobs, largeJob).size(), kJobs);
    ASSERT_TRUE(host.waitForLines(2 * kJobs));
    EXPECT_EQ(outcome(kJobs, 2 * kJobs), (std::pair<std::size_t, std::size_t>{kJobs, 0}));
    host.stop();
    host.useJobSpool(nullptr);
}
