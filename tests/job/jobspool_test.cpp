// The spool folder and its retry queues: a job the spooler cannot take now
// waits on the disk, its client sees a clean close, and it prints when the
// spooler is back; a job that cannot be made safe ends with a reset. Over
// real loopback sockets, with a recording spooler and a real folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include "job/jobspool.h"
#include "job/spoolstore.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakespooler.h"
#include "tests/fakes/flushfailingspoolfolder.h"
#include "tests/support/eventually.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testhost.h"

namespace fs = std::filesystem;
namespace job = lintra::job;
namespace platform = lintra::platform;
using namespace std::chrono_literals;
using lintra::testing::bytesOf;
using lintra::testing::eventually;
using lintra::testing::FakeClock;
using lintra::testing::FakeSpooler;
using lintra::testing::FlushFailingSpoolFolder;
using lintra::testing::TempFolder;
using lintra::testing::TestHost;

namespace {

// Short waits, so a test sees several tries in a moment.
constexpr job::RetryTiming kFast{10ms, 40ms, std::chrono::seconds(3600)};

std::size_t jobFiles(const fs::path& folder)
{
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        n += e.path().extension() == ".job";
    return n;
}

// How the server ended a job's connection, as its client sees it.
enum class Close { clean, reset };

class Spooling : public ::testing::Test {
protected:
    TempFolder temp;
    std::string folder = temp.file("spool");
    FakeSpooler spooler;
    FakeClock clock;
    TestHost host{"Kancelar", &spooler, &clock};
    std::unique_ptr<job::JobSpool> spool;

    void SetUp() override
    {
        spooler.printers = {"Kancelar"};
        startSpool();
        host.start(0);
    }
    void TearDown() override
    {
        host.stop();
        spool.reset();
    }
    void startSpool(job::RetryTiming timing = kFast)
    {
        host.useJobSpool(nullptr);
        spool.reset();
        spool = std::make_unique<job::JobSpool>(host, folder, timing);
        ASSERT_TRUE(spool->start().ok());
        host.useJobSpool(spool.get());
    }
    // Sends the job, closes the sending side and waits for the server's end.
    Close send(const std::string& bytes)
    {
        auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, host.port());
        client->sendAll(bytesOf(bytes));
        client->shutdownSend();
        std::byte b[16];
        while (client->receive(b) != 0) {
        }
        return client->endedByReset() ? Close::reset : Close::clean;
    }
    void spoolerAway(bool away)
    {
        spooler.openFailurePasses = true;
        spooler.failOpen = away;
    }
};

}  // namespace

// The spooler away: the client sees a clean close as soon as the job is on
// the disk, the log says it waits and why; when the spooler is back it
// prints, byte for byte, with its OK line, and its file is gone.
TEST_F(Spooling, AJobWaitsOnTheDiskWhileTheSpoolerIsAwayAndPrintsWhenItIsBack)
{
    spoolerAway(true);
    EXPECT_EQ(send("first job"), Close::clean);
    ASSERT_TRUE(host.waitForLines(1));
    EXPECT_EQ(host.lines()[0], "5.3.24 14:07:09 Čeká: [127.0.0.1] 9 bytů na Kancelar (refused by the test)");
    EXPECT_EQ(jobFiles(folder), 1u);
    // Tried again and again meanwhile, without another line.
    ASSERT_TRUE(eventually([&] { return spooler.calls().size() >= 3; }));
    EXPECT_EQ(host.lines().size(), 1u);

    spoolerAway(false);
    ASSERT_TRUE(host.waitForLines(2));
    EXPECT_EQ(host.lines()[1], "5.3.24 14:07:09 OK: [127.0.0.1] 9 bytů na Kancelar");
    EXPECT_EQ(spooler.documentsFor("Kancelar"), std::vector<std::string>{"first job"});
    EXPECT_TRUE(eventually([&] { return jobFiles(folder) == 0; }));
}

// Jobs of one printer print in the order they came, also those that came
// while older ones were waiting (they go behind them, not past them).
TEST_F(Spooling, WaitingJobsPrintInTheOrderTheyCame)
{
    spoolerAway(true);
    for (const char* j : {"one", "two", "three"})
        ASSERT_EQ(send(j), Close::clean);
    ASSERT_TRUE(host.waitForLines(3));
    EXPECT_EQ(host.lines()[0], "5.3.24 14:07:09 Čeká: [127.0.0.1] 3 bytů na Kancelar (refused by the test)");
    EXPECT_EQ(host.lines()[2],
              "5.3.24 14:07:09 Čeká: [127.0.0.1] 5 bytů na Kancelar (čeká za staršími úlohami)");
    spoolerAway(false);
    ASSERT_TRUE(eventually([&] { return spooler.documentsFor("Kancelar").size() == 3; }));
    EXPECT_EQ(spooler.documentsFor("Kancelar"), (std::vector<std::string>{"one", "two", "three"}));
}

// What cannot be made safe is told to the client by a reset, with the
// failure line: a refusal whose cause does not pass, and a spool folder that
// cannot take the job.
TEST_F(Spooling, AJobThatCannotBeMadeSafeEndsWithAResetAndTheFailureLine)
{
    spooler.failOpen = true;  // a cause that does not pass
    EXPECT_EQ(send("refused"), Close::reset);
    ASSERT_TRUE(host.waitForLines(1));
    EXPECT_EQ(host.lines()[0], "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na Kancelar");

    spoolerAway(true);
    fs::remove_all(folder);
    std::ofstream(folder) << "a file where the folder was";
    EXPECT_EQ(send("no room"), Close::reset);
    ASSERT_TRUE(host.waitForLines(2));
    EXPECT_EQ(host.lines()[1], "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na Kancelar");
    EXPECT_TRUE(spooler.documentsFor("Kancelar").empty());
}

// A job that has waited its keeping time is given up with the failure line,
// and its file goes.
TEST_F(Spooling, AJobIsGivenUpAfterItsKeepingTime)
{
    startSpool({10ms, 10ms, std::chrono::seconds(0)});
    spoolerAway(true);
    EXPECT_EQ(send("too late"), Close::clean);
    ASSERT_TRUE(host.waitForLines(2));
    EXPECT_EQ(host.lines()[1], "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na Kancelar");
    EXPECT_EQ(jobFiles(folder), 0u);
}

// A new run finds the jobs a former one left waiting and prints them, cut
// ones with their cut line; the stop keeps a job whose spooler does not
// answer instead of waiting for it.
TEST_F(Spooling, ARestartPrintsWhatTheFormerRunLeft)
{
    spoolerAway(true);
    ASSERT_EQ(send("left over"), Close::clean);
    ASSERT_TRUE(host.waitForLines(1));
    spool->stop(1s);
    // A job cut by a stop of the program is kept as far as it had come.
    const job::PrintJob cut{
        .printer = "Kancelar", .clientAddress = "10.0.0.7", .byteCount = 4, .cut = true, .failure = {}};
    job::SpoolStore store(platform::spoolFolderAt(folder));
    ASSERT_TRUE(store
                    .save(cut, job::JobSpool::now(), true,
                          [](const auto& take) {
                              const std::string bytes = "half";
                              take(std::as_bytes(std::span(bytes)));
                          })
                    .ok());

    spoolerAway(false);
    startSpool();
    ASSERT_TRUE(host.waitForLines(3));
    EXPECT_EQ(host.lines()[1], "5.3.24 14:07:09 OK: [127.0.0.1] 9 bytů na Kancelar");
    EXPECT_EQ(host.lines()[2], "5.3.24 14:07:09 OK: [10.0.0.7] 4 bytů na Kancelar přerušeno");
    EXPECT_EQ(spooler.documentsFor("Kancelar"), (std::vector<std::string>{"left over", "half"}));
}

// The folder's files as the store reads them back: whole ones oldest first;
// one the program was still writing when it ended (shorter than its header
// says) is removed; another program's files are left alone.
TEST(SpoolStore, FindsWholeJobsInOrderAndDropsHalfWrittenOnes)
{
    TempFolder temp;
    job::SpoolStore store(platform::spoolFolderAt(temp.file("spool")));
    ASSERT_TRUE(store.folder().create().ok());
    auto save = [&](const std::string& client, const std::string& bytes) {
        auto saved =
            store.save(job::PrintJob{.printer = "P",
                                     .clientAddress = client,
                                     .byteCount = std::int64_t(bytes.size()),
                                     .failure = {}},
                       1700000000, false, [&](const auto& take) { take(std::as_bytes(std::span(bytes))); });
        EXPECT_TRUE(saved.ok());
        return saved.value().fileName;
    };
    save("10.0.0.1", "first");
    const std::string half = save("10.0.0.2", "second");
    save("10.0.0.3", std::string(100000, 'x'));
    fs::resize_file(temp.path() / "spool" / half, fs::file_size(temp.path() / "spool" / half) - 1);
    std::ofstream(temp.path() / "spool" / "notes.txt") << "not a job";

    auto jobs = store.waitingJobs();
    ASSERT_TRUE(jobs.ok());
    ASSERT_EQ(jobs.value().size(), 2u);
    EXPECT_EQ(jobs.value()[0].job.clientAddress, "10.0.0.1");
    EXPECT_EQ(jobs.value()[1].job.clientAddress, "10.0.0.3");
    EXPECT_EQ(jobs.value()[1].arrivedAt, 1700000000);
    EXPECT_FALSE(fs::exists(temp.path() / "spool" / half));
    EXPECT_TRUE(fs::exists(temp.path() / "spool" / "notes.txt"));

    auto bytes = store.openBytes(jobs.value()[1]);
    ASSERT_TRUE(bytes.ok());
    std::string back(100000, '\0');
    EXPECT_EQ(bytes.value()->read(std::as_writable_bytes(std::span(back))), back.size());
    EXPECT_EQ(back, std::string(100000, 'x'));
}

// Jobs saved together share a group flush but not its failures: a file that
// cannot be flushed fails its own job only, a folder that cannot be flushed
// the jobs of that group only; a failed job leaves no file behind, every
// other job is on the disk.
TEST(SpoolStore, AFailedFlushFailsOnlyTheJobsItCovers)
{
    TempFolder temp;
    auto owned = std::make_unique<FlushFailingSpoolFolder>(platform::spoolFolderAt(temp.file("spool")));
    FlushFailingSpoolFolder& folder = *owned;
    folder.failingMarker = "unflushable";
    folder.folderFails = [](std::size_t n) { return n % 3 == 1; };
    folder.fileFlushTime = 2ms;
    job::SpoolStore store(std::move(owned));
    ASSERT_TRUE(store.folder().create().ok());
    const auto save = [&](const std::string& b) {
        const job::PrintJob job{
            .printer = "P", .clientAddress = "10.0.0.1", .byteCount = std::ssize(b), .failure = {}};
        return store
            .save(job, 1700000000, false, [&](const auto& take) { take(std::as_bytes(std::span(b))); })
            .ok();
    };

    // Whether each job (by its bytes) was saved; rounds of savers starting
    // together until one group held a job that failed beside one that did not.
    std::map<std::string, bool> saved;
    const auto mixedGroup = [&] {
        for (const auto& flush : folder.folderFlushes()) {
            const auto bad = std::count_if(flush.files.begin(), flush.files.end(), [](const std::string& f) {
                return f.find("unflushable") != std::string::npos;
            });
            if (!flush.failed && bad > 0 && bad < std::ssize(flush.files))
                return true;
        }
        return false;
    };
    for (int round = 0; round < 50 && !mixedGroup(); ++round) {
        constexpr std::size_t kSavers = 6;
        std::vector<std::string> bytes;
        for (std::size_t i = 0; i < kSavers; ++i)
            bytes.push_back("job " + std::to_string(round) + "." + std::to_string(i) +
                            (i % 2 == 0 ? " fine" : " unflushable"));
        std::vector<char> ok(kSavers);
        std::latch start(kSavers);
        std::vector<std::thread> savers;
        for (std::size_t i = 0; i < kSavers; ++i) {
            savers.emplace_back([&, i] {
                start.arrive_and_wait();
                ok[i] = save(bytes[i]);
            });
        }
        for (std::thread& t : savers)
            t.join();
        for (std::size_t i = 0; i < kSavers; ++i)
            saved[bytes[i]] = ok[i] != 0;
    }
    ASSERT_TRUE(mixedGroup()) << "the savers never met in one group flush";

    std::size_t covered = 0, kept = 0;
    for (const auto& flush : folder.folderFlushes()) {
        for (const std::string& file : flush.files) {
            const std::string bytes = file.substr(file.find("\n\n") + 2);
            const bool safe = !flush.failed && bytes.find("unflushable") == std::string::npos;
            EXPECT_EQ(saved.at(bytes), safe) << bytes;
            ++covered;
            kept += safe;
        }
    }
    EXPECT_EQ(covered, saved.size());

    // A large job's file is flushed by its own saver, with the same outcome.
    folder.folderFails = [](std::size_t) { return false; };
    for (const std::string mark : {"fine", "unflushable"}) {
        const std::string b = std::string(2 * 1024 * 1024, 'x') + mark;
        const bool ok = save(b);
        EXPECT_EQ(ok, mark == "fine");
        kept += ok;
    }
    auto jobs = store.waitingJobs();
    ASSERT_TRUE(jobs.ok());
    EXPECT_EQ(jobs.value().size(), kept);
}

namespace {

// A spooler that does not answer until it is let go.
class HangingSpooler final : public platform::Spooler {
public:
    platform::Result<std::unique_ptr<platform::RawDocument>> startRawDocument(const std::string&,
                                                                              const std::string&) override
    {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return platform::SystemError{1, "gone", true};
    }
    std::vector<std::string> printerNames() override { return {}; }
    std::optional<std::string> defaultPrinter() override { return std::nullopt; }

    bool waitEntered()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return entered_ > 0; });
    }
    void release()
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool released_ = false;
};

}  // namespace

// A stop while the spooler hangs: the job being handed to it is saved to the
// folder, and the stop does not wait for the spooler.
TEST(SpoolStop, KeepsTheJobBeingHandedToASpoolerThatHangs)
{
    TempFolder temp;
    HangingSpooler hanging;
    TestHost host{"Kancelar", &hanging};
    {
        job::JobSpool spool(host, temp.file("spool"), kFast);
        ASSERT_TRUE(spool.start().ok());
        host.useJobSpool(&spool);
        host.start(0);
        std::thread client([&] {
            auto c = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, host.port());
            c->sendAll(bytesOf("stuck job"));
            c->shutdownSend();
            std::byte b[16];
            while (c->receive(b) != 0) {
            }
        });
        ASSERT_TRUE(hanging.waitEntered());
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(spool.stop(100ms));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
        job::SpoolStore store(platform::spoolFolderAt(temp.file("spool")));
        auto jobs = store.waitingJobs();
        ASSERT_TRUE(jobs.ok());
        ASSERT_EQ(jobs.value().size(), 1u);
        EXPECT_EQ(jobs.value()[0].job.byteCount, 9);
        hanging.release();
        host.stop();
        client.join();
    }
}

// A job past the memory budget goes to its idle printer while it still
// arrives; with the spooler away the attempt fails at once, the job is
// received to its end and then waits in the folder whole, like any other,
// and prints byte for byte once the spooler is back.
TEST_F(Spooling, AJobSpooledWhileItArrivesWaitsWholeWhenTheSpoolerIsAway)
{
    constexpr std::size_t kMiB = 1024 * 1024;
    host.stop();
    job::MemoryBudget budget(kMiB);
    host.useMemoryBudget(budget);
    host.useSpillFiles(spool->spillFiles());
    host.start(0);
    spoolerAway(true);
    std::string data(6 * kMiB, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + (i * 5 + i / 8191) % 26);
    const std::vector<std::byte> bytes = bytesOf(data);
    const std::span<const std::byte> all(bytes);

    auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, host.port());
    client->sendAll(all.first(4 * kMiB));
    // Tried while the rest has not been sent.
    ASSERT_TRUE(eventually([&] { return !spooler.calls().empty(); }, 60s));
    EXPECT_TRUE(host.lines().empty());
    client->sendAll(all.subspan(4 * kMiB));
    client->shutdownSend();
    std::byte b[16];
    while (client->receive(b) != 0) {
    }
    EXPECT_FALSE(client->endedByReset());
    ASSERT_TRUE(host.waitForLines(1));
    EXPECT_EQ(host.lines()[0],
              "5.3.24 14:07:09 Čeká: [127.0.0.1] 6291456 bytů na Kancelar (refused by the test)");
    EXPECT_EQ(jobFiles(folder), 1u);

    spoolerAway(false);
    ASSERT_TRUE(host.waitForLines(2));
    EXPECT_EQ(host.lines()[1], "5.3.24 14:07:09 OK: [127.0.0.1] 6291456 bytů na Kancelar");
    EXPECT_TRUE(spooler.documentsFor("Kancelar") == std::vector<std::string>{data});
    EXPECT_TRUE(eventually([&] { return jobFiles(folder) == 0; }));
}
