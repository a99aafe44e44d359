// Runs of refused connections summed up: the counting against given times,
// then the whole path with a real listener whose allow list refuses the
// test's own address.
#include "job/refusallog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "job/allowlist.h"
#include "platform/socket.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakespooler.h"
#include "tests/support/eventually.h"
#include "tests/support/testhost.h"

using namespace lintra;
namespace lt = lintra::testing;
using job::RefusalCounter;
using namespace std::chrono_literals;

namespace {

const RefusalCounter::Time t0{};

std::string sumsText(const std::vector<RefusalCounter::Sum>& sums)
{
    std::string text;
    for (const RefusalCounter::Sum& sum : sums)
        text += sum.address + "=" + std::to_string(sum.count) + " ";
    return text;
}

}  // namespace

TEST(RefusalCounter, TheFirstFewHaveLinesTheRestOneSumPerSecondAndAddress)
{
    RefusalCounter counter;
    // Five own lines for A, then counted; B, and A on another printer, start
    // runs of their own meanwhile.
    for (int i = 0; i < RefusalCounter::kOwnLines; ++i)
        EXPECT_TRUE(counter.refused("A", "P", t0 + i * 1ms));
    EXPECT_FALSE(counter.refused("A", "P", t0 + 10ms));
    EXPECT_TRUE(counter.refused("B", "P", t0 + 20ms));
    EXPECT_TRUE(counter.refused("A", "Q", t0 + 25ms));  // another printer's port: its own run
    for (int i = 0; i < 99; ++i)
        EXPECT_FALSE(counter.refused("A", "P", t0 + 30ms + i * 1ms));
    EXPECT_EQ(counter.nextDue(), t0 + 10ms + 1s);
    EXPECT_EQ(sumsText(counter.takeDue(t0 + 1s)), "");  // its second is not over
    EXPECT_EQ(sumsText(counter.takeDue(t0 + 10ms + 1s)), "A=100 ");
    EXPECT_EQ(counter.nextDue(), std::nullopt);
    // The run goes on: no own lines, the next second's sum.
    EXPECT_FALSE(counter.refused("A", "P", t0 + 1100ms));
    EXPECT_FALSE(counter.refused("A", "P", t0 + 1200ms));
    EXPECT_EQ(sumsText(counter.takeDue(t0 + 2100ms)), "A=2 ");
    // A quiet second ends the run: the next refusal has its own line again.
    EXPECT_TRUE(counter.refused("A", "P", t0 + 3700ms));
}

TEST(RefusalCounter, EndedRunsAreForgotten)
{
    RefusalCounter counter;
    for (int i = 0; i < 3 * static_cast<int>(RefusalCounter::kSweepAbove); ++i)
        EXPECT_TRUE(counter.refused("10.0.0." + std::to_string(i), "P", t0 + i * 1us));
    // Long after: every address starts again with its own lines, and a sum
    // pending for one of them is still taken.
    for (int i = 0; i < RefusalCounter::kOwnLines; ++i)
        EXPECT_TRUE(counter.refused("10.0.0.1", "P", t0 + 10s));
    EXPECT_FALSE(counter.refused("10.0.0.1", "P", t0 + 10s));
    EXPECT_EQ(counter.trackedAddresses(), 1u);
    for (int i = 0; i < 2 * static_cast<int>(RefusalCounter::kSweepAbove); ++i)
        counter.refused("fd00::" + std::to_string(i), "P", t0 + 20s);
    EXPECT_EQ(sumsText(counter.takeDue(t0 + 30s)), "10.0.0.1=1 ");
    EXPECT_EQ(counter.trackedAddresses(), 0u);
}

// A flood from one refused address: its first lines as any refused job, then
// sums in the style of the log's lines, none lost, all on the main thread.
TEST(RefusalLog, AFloodIsItsFirstLinesThenSumsThatAddUp)
{
    lt::FakeSpooler spooler;
    lt::FakeClock clock;
    lt::TestHost host("Kancelar", &spooler, &clock);
    job::RefusalLog log([&](std::function<void()> step) { host.queueLogStep(std::move(step)); },
                        [&](const std::string& line) { host.logSink(line); }, clock);
    host.refusals = &log;
    host.allowedClients = job::AllowList::parse("192.0.2.0/24");
    host.start(0);
    const int refused = 200;
    for (int i = 0; i < refused; ++i) {
        auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, host.port());
        std::byte buf[16];
        EXPECT_EQ(client->receive(buf), 0u);  // closed by the server, unread
    }
    const std::string own = "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na Kancelar";
    const std::string sumStart = "5.3.24 14:07:09 Chyba: [127.0.0.1] ";
    const std::string sumEnd = " odmítnutých spojení na Kancelar";
    const auto summed = [&] {
        long total = 0;
        for (const std::string& line : host.lines()) {
            if (line != own && line.starts_with(sumStart) && line.ends_with(sumEnd))
                total += std::atol(line.c_str() + sumStart.size());
        }
        return total;
    };
    EXPECT_TRUE(lt::eventually([&] { return summed() == refused - RefusalCounter::kOwnLines; }, 10s))
        << summed();
    host.stop();
    const std::vector<std::string> lines = host.lines();
    ASSERT_GE(lines.size(), static_cast<std::size_t>(RefusalCounter::kOwnLines) + 1);
    for (int i = 0; i < RefusalCounter::kOwnLines; ++i)
        EXPECT_EQ(lines[static_cast<std::size_t>(i)], own);
    // Every other line is a sum, at most one per second of the flood.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), own), RefusalCounter::kOwnLines);
    EXPECT_TRUE(spooler.calls().empty());
}

TEST(RefusalLog, AStopTellsWhatWasCountedAtOnce)
{
    lt::FakeClock clock;
    std::vector<std::function<void()>> posted;
    std::vector<std::string> lines;
    job::RefusalLog log([&](std::function<void()> step) { posted.push_back(std::move(step)); },
                        [&](const std::string& line) { lines.push_back(line); }, clock);
    for (int i = 0; i < RefusalCounter::kOwnLines; ++i)
        EXPECT_TRUE(log.ownLine("10.0.0.9", "P"));
    EXPECT_FALSE(log.ownLine("10.0.0.9", "P"));
    EXPECT_FALSE(log.ownLine("10.0.0.9", "P"));
    log.stop();  // well before its second is over
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"5.3.24 14:07:09 Chyba: [10.0.0.9] 2 odmítnutých spojení na P"}));
    // Once stopped, a refusal gets its own line again.
    EXPECT_TRUE(log.ownLine("10.0.0.9", "P"));
}
