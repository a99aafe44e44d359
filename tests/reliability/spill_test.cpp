// Jobs beyond the memory budget, printed through a private CUPS scheduler of
// this test's own: the real listener and job handler with a small budget (so
// that large jobs continue in temporary files), every job compared byte for
// byte with what the capture queue wrote. A spill folder on a full disk
// fails that job alone, with its failure line; no spill file outlives its
// job, also when the client resets the connection part way.
//
//   LINTRA_SPILL_FS   the fixture folder; its "full" is a 256 KiB tmpfs (when root)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>
#include <thread>

#include "job/jobbuffer.h"
#include "job/memorybudget.h"
#include "platform/spillfile.h"
#include "platform/spoolfolder.h"
#include "tests/cups/capture.h"
#include "tests/reliability/payload.h"
#include "tests/support/tempfolder.h"
#include "tests/support/eventually.h"
#include "tests/support/testhost.h"

using namespace lintra;
using namespace lintra::reliability;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace lt = lintra::testing;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::uint64_t kBudget = 8 * kMiB;
constexpr const char* kQueue = "lintra-raw";
constexpr const char* kTitle = "RAW Network Print";

struct Job {
    std::size_t size;
    bool resetPartWay = false;  // sends it all, waits, then resets instead of closing
    bool silentAtTheEnd = false;  // sends it all, then neither closes nor sends until the server closes
    bool cut() const { return resetPartWay || silentAtTheEnd; }
};

struct Case {
    const char* name;
    std::vector<Job> jobs;  // sent at the same time
    bool fullDisk = false;  // the spill folder is the small tmpfs
    std::size_t failures = 0;  // jobs that must fail (the largest ones)
    std::uint64_t maxJobBytes = 0;  // the host's limit (0: none)
    std::chrono::seconds timeout{0};  // the listener's receive time-out (0: none)
};

std::string asText(const std::vector<std::byte>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The descriptors of this process that lead into the folder.
std::vector<std::string> openFilesIn(const fs::path& folder)
{
    std::vector<std::string> open;
    const std::string prefix = fs::canonical(folder).string();
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
        const fs::path target = fs::read_symlink(fd.path(), error);
        if (!error && target.string().rfind(prefix, 0) == 0)
            open.push_back(target.string());
    }
    return open;
}

// Sends job i; a client whose job the server gave up on sees an error.
void send(std::uint16_t port, std::uint32_t i, const Job& job)
{
    try {
        auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, port);
        client->sendAll(jobBytes(i, job.size, job.size));
        if (job.resetPartWay) {
            // The server has most of it by now; the rest is lost with the reset.
            std::this_thread::sleep_for(300ms);
            client->reset();
        } else if (job.silentAtTheEnd) {
            std::byte none[1];
            (void)client->receive(none);  // the server's close, after its time-out
            client->close();
        } else {
            client->close();
        }
    } catch (const platform::SocketError&) {
    }
}

}  // namespace

TEST(SpilledJobs, EveryJobIsPrintedWholeOrFailsAloneWithItsLine)
{
    const char* fsDir = std::getenv("LINTRA_SPILL_FS");
    ASSERT_NE(fsDir, nullptr);
    const fs::path fullDisk = fs::path(fsDir) / "full";
    std::vector<Job> smalls;
    for (std::size_t k = 0; k < 10; ++k)
        smalls.push_back({10000 + k});
    auto beside = [&](std::vector<Job> jobs) {
        jobs.insert(jobs.end(), smalls.begin(), smalls.end());
        return jobs;
    };
    const Case cases[] = {
        {"a job below the budget", {{2 * kMiB}}},
        {"a job far above the budget", {{64 * kMiB + 3}}},
        {"several large jobs at once beside small ones",
         beside({{24 * kMiB}, {20 * kMiB + 1}, {16 * kMiB + 7}, {12 * kMiB}})},
        {"a full disk for the spill folder", beside({{32 * kMiB}}), true, 1},
        {"a job reset part way while spilled", {{24 * kMiB, true}}},
        {"a spilled job past the size limit", beside({{40 * kMiB}}), false, 1, 24 * kMiB},
        {"a spilled job silent for the receive time-out", {{24 * kMiB + 5, false, true}}, false, 0, 0, 1s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fullDisk && !fs::exists(fullDisk / ".mounted")) {
            std::printf("skipped \"%s\": no small tmpfs (needs root)\n", c.name);
            continue;
        }
        lt::TempFolder temp;
        const fs::path spillFolder = c.fullDisk ? fullDisk : temp.path();
        const auto files = platform::spillFilesIn(lt::TempFolder::pathText(spillFolder));
        job::MemoryBudget budget(kBudget);
        lt::CaptureFolder out(kQueue);
        lt::TestHost host(kQueue);
        host.useMemoryBudget(budget);
        host.useSpillFiles(*files);
        host.maxJobBytes = c.maxJobBytes;
        host.server().receiveTimeout = c.timeout;
        host.start(0);

        {
            std::vector<std::jthread> clients;
            for (std::size_t i = 0; i < c.jobs.size(); ++i)
                clients.emplace_back(send, host.port(), static_cast<std::uint32_t>(i), c.jobs[i]);
        }
        ASSERT_TRUE(host.waitForLines(c.jobs.size(), 120s)) << host.lines().size() << " lines";
        // Wait for the workers: each job's file goes with its worker.
        lt::eventually([&] { return host.server().connectionCount() == 0; });

        // Every OK line names a job of that size, every other job failed.
        std::multimap<std::int64_t, std::string> okSizes;
        std::size_t failed = 0;
        for (const std::string& line : host.lines()) {
            if (const auto n = okBytes(line))
                okSizes.emplace(*n, line);
            else
                failed += isFailureLine(line);
        }
        EXPECT_EQ(failed, c.failures);
        EXPECT_EQ(okSizes.size() + failed, c.jobs.size());

        // Byte for byte in the capture queue: whole jobs, or for a reset
        // the part the server had.
        std::vector<std::size_t> order(c.jobs.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return c.jobs[a].size < c.jobs[b].size; });
        std::size_t printed = 0;
        for (std::size_t k = 0; k < order.size() - c.failures; ++k) {
            const std::size_t i = order[k];
            const Job& job = c.jobs[i];
            std::size_t size = job.size;
            if (job.cut()) {
                ASSERT_EQ(okSizes.size(), 1u);
                EXPECT_NE(okSizes.begin()->second.find("přerušeno"), std::string::npos)
                    << okSizes.begin()->second;
                size = static_cast<std::size_t>(okSizes.begin()->first);
                ASSERT_GT(size, kBudget) << "the reset came before the job was spilled";
                ASSERT_LE(size, job.size);
            } else {
                EXPECT_EQ(okSizes.count(static_cast<std::int64_t>(size)), 1u) << size;
            }
            EXPECT_TRUE(out.waitForDocument(
                kTitle, asText(jobBytes(static_cast<std::uint32_t>(i), job.size, size)), 120s))
                << "job " << i << " of " << size << " bytes";
            ++printed;
        }
        EXPECT_EQ(printed + c.failures, c.jobs.size());

        // Memory stayed within the budget, beside what each connection has
        // anyway; nothing is held and no spill file is open any more.
        EXPECT_LE(budget.peak(),
                  kBudget + c.jobs.size() * (job::JobBuffer::kFirstBlockSize + job::JobBuffer::kStageSize));
        EXPECT_EQ(budget.used(), 0u);
        EXPECT_TRUE(openFilesIn(spillFolder).empty()) << openFilesIn(spillFolder).front();
        EXPECT_TRUE(fs::directory_iterator(temp.path()) == fs::directory_iterator());

        // The server goes on serving.
        const auto after = jobBytes(99, 3 * kMiB, 3 * kMiB);
        lt::sendJob(host.port(), after);
        ASSERT_TRUE(host.waitForLines(c.jobs.size() + 1, 60s));
        EXPECT_EQ(okBytes(host.lines().back()), static_cast<std::int64_t>(after.size()));
        EXPECT_TRUE(out.waitForDocument(kTitle, asText(after), 60s));
    }
}

// A job's file in the spool folder stops short of filling its file system,
// spilled or kept there for a retry: the write that would leave less than the
// reserve fails, and the reserve is still free for the log and the other jobs.
TEST(SpillFiles, StopShortOfTheFileSystemsReserve)
{
    const char* fsDir = std::getenv("LINTRA_SPILL_FS");
    ASSERT_NE(fsDir, nullptr);
    const fs::path smallDisk = fs::path(fsDir) / "full";
    if (!fs::exists(smallDisk / ".mounted"))
        GTEST_SKIP() << "no small tmpfs (needs root)";
    const std::string folder = lt::TempFolder::pathText(smallDisk);
    const std::vector<std::byte> piece(4096, std::byte{'s'});

    const auto spillFiles = platform::spillFilesIn(folder);
    auto spilled = spillFiles->create();
    const auto spool = platform::spoolFolderAt(folder);
    auto kept = spool->createFile("kept.job");
    ASSERT_TRUE(kept.ok());
    const struct {
        const char* name;
        std::function<bool()> append;
    } cases[] = {
        {"spill file",
         [&] {
             try {
                 spilled->append(piece);
                 return true;
             } catch (const platform::SpillError&) {
                 return false;
             }
         }},
        {"spool file", [&] { return kept.value()->append(piece).ok(); }},
    };
    for (const auto& c : cases) {
        std::uint64_t written = 0;
        while (c.append())
            written += piece.size();
        const fs::space_info space = fs::space(smallDisk);
        EXPECT_GT(written, 0u) << c.name;
        EXPECT_GE(space.available, space.capacity / 20) << c.name << ": " << written << " bytes written";
        // The next writer starts with the room given back.
        spilled.reset();
        kept.value().reset();
        ASSERT_TRUE(spool->removeFile("kept.job").ok());
        spilled = spillFiles->create();
        kept = spool->createFile("kept.job");
        ASSERT_TRUE(kept.ok()) << c.name;
    }
    spilled.reset();
    kept.value().reset();
    EXPECT_TRUE(spool->removeFile("kept.job").ok());
}
