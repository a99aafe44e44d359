// The job path's own targets for real: a TCP sink on loopback (IPv4 and
// IPv6), folders, a FIFO read by another process and devices, the refusals
// with their reasons, and the copy folder.
#include "job/routingspooler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <future>
#include <regex>
#include <thread>

#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakespooler.h"
#include "job/jobbuffer.h"
#include "job/jobhandler.h"
#include "job/jobspool.h"
#include "job/spoolstore.h"
#include "job/spoolwriter.h"
#include "platform/socket.h"
#include "tests/support/randombytes.h"
#include "tests/support/readfile.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testhost.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lintra {
namespace {

namespace fs = std::filesystem;
using job::RoutingSpooler;
using job::TargetName;
using testing::TempFolder;

// A printer on a loopback port: takes one connection and keeps all it
// receives until the sender closes.
class TcpSink {
public:
    explicit TcpSink(platform::AddressFamily family, std::uint16_t port = 0)
        : socket_(platform::systemSockets().listen(family, port, 4)),
          received_(std::async(std::launch::async, [this] {
              std::string bytes;
              const auto connection = socket_->accept();
              if (!connection)
                  return bytes;
              std::vector<std::byte> buffer(1 << 16);
              while (const std::size_t n = connection->receive(buffer))
                  bytes.append(reinterpret_cast<const char*>(buffer.data()), n);
              return bytes;
          }))
    {}
    ~TcpSink() { socket_->close(); }
    std::uint16_t port() const { return socket_->port(); }
    std::string received() { return received_.get(); }

private:
    std::unique_ptr<platform::ListeningSocket> socket_;
    std::future<std::string> received_;
};

job::JobBuffer streamOf(const std::string& bytes)
{
    job::JobBuffer buffer;
    buffer.append(std::as_bytes(std::span(bytes.data(), bytes.size())));
    buffer.finish();
    return buffer;
}

platform::Result<void> spool(platform::Spooler& spooler, const std::string& printer, const std::string& bytes,
                             const std::string& client = "10.0.0.7")
{
    job::JobBuffer stream = streamOf(bytes);
    return job::spoolJobDocument(printer, stream, job::kDocumentName, platform::JobOrigin{client}, spooler);
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(TempFolder::pathText(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

std::string fileTarget(const TempFolder& folder, const std::string& name = {})
{
    return "file:" + (name.empty() ? TempFolder::pathText(folder.path()) : folder.file(name));
}

struct Fixture : ::testing::Test {
    testing::FakeSpooler system;
    testing::FakeClock clock;
    RoutingSpooler spooler{system, clock};
    TempFolder folder;
};

using RoutingSpoolerTest = Fixture;

// The job path to a printer, its jobs that cannot print now waiting in a
// spool folder that tries them again every 20 ms.
struct WaitingHost {
    WaitingHost(const std::string& printer, RoutingSpooler& spooler, testing::FakeClock& clock,
                const TempFolder& folder)
        : host(printer, &spooler, &clock),
          spool(host, folder.file("spool"),
                job::RetryTiming{std::chrono::milliseconds(20), std::chrono::milliseconds(200),
                                 std::chrono::hours(1)})
    {
        EXPECT_TRUE(spool.start().ok());
        host.useJobSpool(&spool);
        host.start();
    }
    testing::TestHost host;
    job::JobSpool spool;
};

TEST(TargetNames, AreReadAsWrittenAndMalformedOnesSayWhy)
{
    struct Case {
        std::string printer;
        bool target;
        bool ok;
        TargetName::Form form;
        std::string hostOrPath;
        std::uint16_t port;
    };
    using F = TargetName::Form;
    const Case cases[] = {
        {"Kancelar", false, false, F::Socket, "", 0},
        {"socket://printer.example", true, true, F::Socket, "printer.example", 9100},
        {"socket://10.0.0.9:9101", true, true, F::Socket, "10.0.0.9", 9101},
        {"socket://[fd00::9]", true, true, F::Socket, "fd00::9", 9100},
        {"socket://[::1]:65535/", true, true, F::Socket, "::1", 65535},
        {"socket://", true, false, F::Socket, "", 0},
        {"socket://::1", true, false, F::Socket, "", 0},
        {"socket://[::1", true, false, F::Socket, "", 0},
        {"socket://host:0", true, false, F::Socket, "", 0},
        {"socket://host:65536", true, false, F::Socket, "", 0},
        {"socket://host:x", true, false, F::Socket, "", 0},
        {"file:/srv/jobs", true, true, F::File, "/srv/jobs", 0},
        {"file:C:\\jobs", true, true, F::File, "C:\\jobs", 0},
        {"file:", true, false, F::File, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        const auto target = job::parseTargetName(c.printer);
        EXPECT_EQ(target.has_value(), c.target);
        EXPECT_EQ(job::isTargetName(c.printer), c.target);
        if (!target)
            continue;
        ASSERT_EQ(target->ok(), c.ok);
        if (!c.ok) {
            EXPECT_NE(target->error().text.find(c.printer), std::string::npos) << target->error().text;
            continue;
        }
        EXPECT_EQ(target->value().form, c.form);
        EXPECT_EQ(c.form == F::Socket ? target->value().host : target->value().path, c.hostOrPath);
        if (c.form == F::Socket) {
            EXPECT_EQ(target->value().port, c.port);
        }
    }
}

TEST(FolderFileName, IsStampNumberAndClientWithoutColons)
{
    EXPECT_EQ(job::folderFileName({2024, 3, 5, 4, 7, 9, 500}, 12, "10.0.0.7"),
              "20240305-040709-12-10.0.0.7.prn");
    EXPECT_EQ(
        job::folderFileName({2027, 12, 31, 23, 59, 58, 0}, 1, "0000:0000:0000:0000:0000:0000:0000:0001"),
        "20271231-235958-1-0000_0000_0000_0000_0000_0000_0000_0001.prn");
}

TEST_F(RoutingSpoolerTest, SendsEveryByteToATcpSinkOnIPv4AndIPv6)
{
    const struct {
        platform::AddressFamily family;
        std::string host;
    } sinks[] = {{platform::AddressFamily::IPv4, "127.0.0.1"},
                 {platform::AddressFamily::IPv4, "localhost"},
                 {platform::AddressFamily::IPv6, "[::1]"}};
    const std::size_t sizes[] = {0, 1, job::kSpoolPieceSize + 1, std::size_t{64} << 20};
    for (const auto& sink : sinks) {
        if (sink.family == platform::AddressFamily::IPv6 && !platform::systemSockets().hasIPv6())
            continue;
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(sink.host + " " + std::to_string(size));
            TcpSink printer(sink.family);
            const std::string bytes = testing::randomBytes(size, static_cast<unsigned>(size));
            const auto r =
                spool(spooler, "socket://" + sink.host + ":" + std::to_string(printer.port()), bytes);
            ASSERT_TRUE(r.ok()) << r.error().text;
            EXPECT_TRUE(printer.received() == bytes);
        }
    }
    EXPECT_TRUE(system.calls().empty());
}

TEST_F(RoutingSpoolerTest, APrinterThatRefusesOrANameNotFoundFailsAsPassing)
{
    std::uint16_t closedPort = 0;
    {
        TcpSink gone(platform::AddressFamily::IPv4);
        closedPort = gone.port();
    }
    const std::string refused = "socket://127.0.0.1:" + std::to_string(closedPort);
    const struct {
        std::string printer;
        std::string text;
    } cases[] = {{refused, "Connecting to 127.0.0.1:" + std::to_string(closedPort) + ": "},
                 {"socket://no-such-printer.invalid", "Host no-such-printer.invalid not found"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        const auto r = spool(spooler, c.printer, "job");
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().passing);
        EXPECT_EQ(r.error().text.rfind(c.text, 0), 0u) << r.error().text;
    }
}

// A printer that refuses the connection is away for a while: the job waits
// in the spool folder with its waiting line and the reason, and prints, byte
// for byte, once the printer listens again.
TEST_F(RoutingSpoolerTest, ASocketJobWaitsWhileItsPrinterIsDownAndPrintsOnceItListens)
{
    std::uint16_t port = 0;
    {
        TcpSink gone(platform::AddressFamily::IPv4);
        port = gone.port();
    }
    const std::string printer = "socket://127.0.0.1:" + std::to_string(port);
    WaitingHost withSpool(printer, spooler, clock, folder);
    testing::TestHost& host = withSpool.host;
    testing::sendJob(host.port(), testing::bytesOf("waiting job"));
    ASSERT_TRUE(host.waitForLines(1));
    const std::string waiting = "5.3.24 14:07:09 Čeká: [127.0.0.1] 11 bytů na " + printer +
        " (Connecting to 127.0.0.1:" + std::to_string(port) + ": ";
    EXPECT_EQ(host.lines()[0].rfind(waiting, 0), 0u) << host.lines()[0];

    TcpSink back(platform::AddressFamily::IPv4, port);
    EXPECT_EQ(back.received(), "waiting job");
    ASSERT_TRUE(host.waitForLines(2));
    host.stop();
    EXPECT_EQ(host.lines()[1], "5.3.24 14:07:09 OK: [127.0.0.1] 11 bytů na " + printer);
    EXPECT_EQ(host.lines().size(), 2u);
}

// A job left waiting in the spool folder by a former run reaches its folder
// target after the start, named after the client it came from.
TEST_F(RoutingSpoolerTest, AJobFromTheSpoolFolderIsNamedAfterItsClientInAFolderTarget)
{
    const std::string spoolFolder = folder.file("spool");
    fs::create_directory(folder.path() / "jobs");
    const std::string printer = "file:" + folder.file("jobs");
    {
        job::SpoolStore store(platform::spoolFolderAt(spoolFolder));
        ASSERT_TRUE(store.folder().create().ok());
        const std::string bytes = "kept";
        ASSERT_TRUE(store
                        .save(job::PrintJob{.printer = printer,
                                            .clientAddress = "10.0.0.7",
                                            .byteCount = 4,
                                            .failure = {}},
                              job::JobSpool::now(), false,
                              [&](const auto& take) { take(std::as_bytes(std::span(bytes))); })
                        .ok());
    }
    testing::TestHost host(printer, &spooler, &clock);
    job::JobSpool spool(host, spoolFolder);
    ASSERT_TRUE(spool.start().ok());
    ASSERT_TRUE(host.waitForLines(1));
    EXPECT_EQ(host.lines()[0], "5.3.24 14:07:09 OK: [10.0.0.7] 4 bytů na " + printer);
    EXPECT_EQ(namesIn(folder.path() / "jobs"), std::vector<std::string>{"20240305-140709-1-10.0.0.7.prn"});
    EXPECT_EQ(testing::readFile(folder.path() / "jobs" / "20240305-140709-1-10.0.0.7.prn"), "kept");
}

TEST_F(RoutingSpoolerTest, EachJobIsANewFileInTheFolderNamedByTimeNumberAndClient)
{
    const std::string first = testing::randomBytes(100000, 1);
    const std::string second = testing::randomBytes(3, 2);
    ASSERT_TRUE(spool(spooler, fileTarget(folder), first, "10.0.0.7").ok());
    ASSERT_TRUE(
        spool(spooler, fileTarget(folder) + "/", second, "0000:0000:0000:0000:0000:0000:0000:0001").ok());
    ASSERT_TRUE(spool(spooler, fileTarget(folder), "", "10.0.0.8").ok());
    EXPECT_EQ(namesIn(folder.path()),
              (std::vector<std::string>{"20240305-140709-1-10.0.0.7.prn",
                                        "20240305-140709-2-0000_0000_0000_0000_0000_0000_0000_0001.prn",
                                        "20240305-140709-3-10.0.0.8.prn"}));
    EXPECT_TRUE(testing::readFile(folder.path() / "20240305-140709-1-10.0.0.7.prn") == first);
    EXPECT_EQ(testing::readFile(folder.path() / namesIn(folder.path())[1]), second);
}

TEST_F(RoutingSpoolerTest, AFolderTargetNeverOverwritesAFileOrALinkOfTheNextName)
{
    TempFolder outside;
    std::ofstream(folder.path() / "20240305-140709-1-10.0.0.7.prn") << "earlier run";
    bool link = false;
#ifndef _WIN32
    std::ofstream(outside.path() / "victim") << "outside";
    fs::create_symlink(outside.path() / "victim", folder.path() / "20240305-140709-2-10.0.0.7.prn");
    link = true;
#endif
    ASSERT_TRUE(spool(spooler, fileTarget(folder), "new job").ok());
    EXPECT_EQ(testing::readFile(folder.path() / "20240305-140709-1-10.0.0.7.prn"), "earlier run");
    const std::string taken = link ? "20240305-140709-3-10.0.0.7.prn" : "20240305-140709-2-10.0.0.7.prn";
    EXPECT_EQ(testing::readFile(folder.path() / taken), "new job");
    if (link) {
        EXPECT_EQ(testing::readFile(outside.path() / "victim"), "outside");
    }
}

TEST_F(RoutingSpoolerTest, AJobNotYetWholeOrCutOffLeavesNoPrnFile)
{
    auto started = spooler.startJobDocument(fileTarget(folder), job::kDocumentName, {"10.0.0.7"});
    ASSERT_TRUE(started.ok()) << started.error().text;
    const std::string piece(1000, 'x');
    ASSERT_TRUE(started.value()->write(std::as_bytes(std::span(piece.data(), piece.size()))).ok());
    // Nothing under a final name: an unnamed file, or a hidden temporary one.
    const auto whileWriting = namesIn(folder.path());
    ASSERT_LE(whileWriting.size(), 1u);
    for (const std::string& name : whileWriting)
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\..*\.tmp)"))) << name;
    started.value().reset();  // given up: the stream failed, the job was cut off
    EXPECT_TRUE(namesIn(folder.path()).empty());
}

// Only a folder's jobs are written side by side, once a job written there
// found the folder (the answer never looks at the file system itself); every
// other printer's, and those of a path not there, are handed over one at a
// time in the order they came.
TEST_F(RoutingSpoolerTest, OnlyAFolderTargetTakesItsJobsSideBySide)
{
    std::ofstream(folder.path() / "plain") << "x";
    std::vector<std::pair<std::string, bool>> cases = {
        {"Kancelar", true},
        {"socket://127.0.0.1:9", true},
        {fileTarget(folder), false},
        {fileTarget(folder) + "/", false},
        {fileTarget(folder, "missing"), true},
        {fileTarget(folder, "plain"), true},
        {"file:", true},
    };
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);
    cases.emplace_back(fileTarget(folder, "fifo"), true);
    cases.emplace_back("file:/dev/null", true);
#endif
    for (const auto& [printer, oneAtATime] : cases) {
        EXPECT_TRUE(job::handsOverOneAtATime(printer)) << printer << " before its first job";
        (void)spool(spooler, printer, "x");
        EXPECT_EQ(job::handsOverOneAtATime(printer), oneAtATime) << printer;
    }
    // A folder that is gone: its next job finds out, and the jobs after it
    // go one at a time again.
    const std::string gone = fileTarget(folder, "gone");
    fs::create_directory(folder.path() / "gone");
    (void)spool(spooler, gone, "x");
    EXPECT_FALSE(job::handsOverOneAtATime(gone));
    fs::remove_all(folder.path() / "gone");
    (void)spool(spooler, gone, "x");
    EXPECT_TRUE(job::handsOverOneAtATime(gone));
}

// Sends a job and waits for the server's close, so the client's next job
// comes after this one.
void sendAndAwaitClose(std::uint16_t port, const std::string& bytes)
{
    auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, port);
    client->sendAll(std::as_bytes(std::span(bytes.data(), bytes.size())));
    client->shutdownSend();
    std::byte buffer[256];
    while (client->receive(buffer) != 0) {
    }
    client->close();
}

// The job numbers of the .prn files in folder, by their bytes.
std::map<std::string, std::uint64_t> numbersByBytes(const fs::path& folder, const std::string& client)
{
    std::map<std::string, std::uint64_t> numbers;
    const std::regex name("20240305-140709-([0-9]+)-" +
                          std::regex_replace(client, std::regex(R"(\.)"), R"(\.)") + R"(\.prn)");
    for (const std::string& file : namesIn(folder)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(file, m, name)) << file;
        if (!m.empty())
            numbers.emplace(testing::readFile(folder / file), std::stoull(m[1].str()));
    }
    return numbers;
}

// Jobs from many clients at once are written into the folder side by side:
// each a whole file under a name of its own, the job numbers 1..N each once,
// and the jobs each client sent one after another numbered in that order.
TEST_F(RoutingSpoolerTest, JobsOfManyClientsAtOnceAreWholeFilesNumberedInTheOrderEachClientSentThem)
{
    testing::TestHost host(fileTarget(folder), &spooler, &clock);
    host.start();
    constexpr int kClients = 12;
    constexpr int kJobsEach = 8;
    const auto jobBytes = [](int client, int job) {
        const auto size = static_cast<std::size_t>((client * 7919 + job * 104729) % 200000);
        return "client " + std::to_string(client) + " job " + std::to_string(job) + "\n" +
            testing::randomBytes(size, static_cast<std::uint32_t>(client * 100 + job));
    };
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            for (int j = 0; j < kJobsEach; ++j)
                sendAndAwaitClose(host.port(), jobBytes(c, j));
        });
    for (std::thread& t : clients)
        t.join();
    ASSERT_TRUE(host.waitForLines(kClients * kJobsEach));
    host.stop();
    for (const std::string& line : host.lines())
        EXPECT_NE(line.find(" OK: [127.0.0.1] "), std::string::npos) << line;

    const auto numbers = numbersByBytes(folder.path(), "127.0.0.1");
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kClients * kJobsEach));
    std::set<std::uint64_t> seen;
    for (int c = 0; c < kClients; ++c) {
        std::uint64_t previous = 0;
        for (int j = 0; j < kJobsEach; ++j) {
            const auto found = numbers.find(jobBytes(c, j));
            ASSERT_NE(found, numbers.end())
                << "client " << c << " job " << j << " is not whole in the folder";
            EXPECT_GT(found->second, previous) << "client " << c << " job " << j;
            previous = found->second;
            seen.insert(found->second);
        }
    }
    EXPECT_EQ(seen.size(), numbers.size());
    EXPECT_EQ(*seen.begin(), 1u);
    EXPECT_EQ(*seen.rbegin(), static_cast<std::uint64_t>(kClients * kJobsEach));
}

// Jobs for a folder that is not there yet wait in the spool folder; once it
// is made they are written in the order they came, numbered in that order.
TEST_F(RoutingSpoolerTest, JobsForAFolderNotYetMadeWaitAndAreWrittenInTheOrderTheyCame)
{
    const fs::path jobs = folder.path() / "jobs";
    WaitingHost withSpool("file:" + TempFolder::pathText(jobs), spooler, clock, folder);
    testing::TestHost& host = withSpool.host;
    constexpr int kJobs = 6;
    for (int j = 0; j < kJobs; ++j)
        sendAndAwaitClose(host.port(), "job " + std::to_string(j));
    ASSERT_TRUE(host.waitForLines(kJobs));
    EXPECT_FALSE(fs::exists(jobs));

    fs::create_directory(jobs);
    ASSERT_TRUE(host.waitForLines(2 * kJobs));
    host.stop();
    const auto numbers = numbersByBytes(jobs, "127.0.0.1");
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kJobs));
    for (int j = 1; j < kJobs; ++j)
        EXPECT_LT(numbers.at("job " + std::to_string(j - 1)), numbers.at("job " + std::to_string(j)));
}

#ifndef _WIN32
// The folder kept open between jobs is the one the path names: a folder made
// anew there is taken, a symbolic link put in its place is neither followed
// nor is the folder it replaced written; the job fails and says why.
TEST_F(RoutingSpoolerTest, AFolderSwappedForASymbolicLinkBetweenJobsIsNotFollowed)
{
    TempFolder outside;
    const fs::path jobs = folder.path() / "jobs";
    fs::create_directory(jobs);
    const std::string path = TempFolder::pathText(jobs);
    ASSERT_TRUE(spool(spooler, "file:" + path, "first").ok());
    fs::rename(jobs, folder.path() / "moved");
    fs::create_directory_symlink(outside.path(), jobs);

    const auto refused = spool(spooler, "file:" + path, "second");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text,
              path + " was replaced by a symbolic link, which a folder target does not follow");
    EXPECT_FALSE(refused.error().passing);
    EXPECT_TRUE(namesIn(outside.path()).empty());
    EXPECT_EQ(namesIn(folder.path() / "moved"), std::vector<std::string>{"20240305-140709-1-10.0.0.7.prn"});

    fs::remove(jobs);
    fs::create_directory(jobs);
    ASSERT_TRUE(spool(spooler, "file:" + path, "third").ok());
    EXPECT_EQ(namesIn(jobs), std::vector<std::string>{"20240305-140709-2-10.0.0.7.prn"});
    EXPECT_EQ(testing::readFile(jobs / "20240305-140709-2-10.0.0.7.prn"), "third");
}
#endif

TEST_F(RoutingSpoolerTest, FileTargetsThatAreNoFolderOrDeviceFailWithTheReason)
{
    std::ofstream(folder.path() / "plain") << "x";
    const std::string plain = folder.file("plain");
    const std::string missing = folder.file("missing");
    const struct {
        std::string printer;
        std::string text;
        bool passing;
    } cases[] = {
        {"file:" + plain, plain + " is a file, not a folder, a character device or a FIFO", false},
        {"file:" + missing, missing + ": ", true},
        {"file:", "file: names no path (file:PATH)", false},
        {"socket://[::1", "socket://[::1 is not socket://HOST[:PORT] (an IPv6 address in brackets)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        const auto r = spool(spooler, c.printer, "job");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text.rfind(c.text, 0), 0u) << r.error().text;
        EXPECT_EQ(r.error().passing, c.passing);
    }
    EXPECT_EQ(testing::readFile(plain), "x");
}

TEST_F(RoutingSpoolerTest, TheServiceWritesOnlyThePathsItsInstallationAllowed)
{
    TempFolder other;
    spooler.restrictPaths(std::vector<std::string>{TempFolder::pathText(folder.path()) + "/"});
    ASSERT_TRUE(spool(spooler, fileTarget(folder), "allowed").ok());
    const auto r = spool(spooler, fileTarget(other), "not allowed");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text,
              TempFolder::pathText(other.path()) +
                  " was not named in lintra.ini when the service was installed: install the "
                  "service again (lintrahost /install) to let it write there");
    EXPECT_TRUE(namesIn(other.path()).empty());
    spooler.setCopyFolder(TempFolder::pathText(other.path()));
    EXPECT_FALSE(spool(spooler, "Kancelar", "copy not allowed").ok());
    EXPECT_TRUE(system.calls().empty());
}

TEST_F(RoutingSpoolerTest, ACopyOfEveryPrintedJobIsKeptInTheCopyFolder)
{
    TempFolder copies;
    spooler.setCopyFolder(TempFolder::pathText(copies.path()));
    const std::string bytes = testing::randomBytes(50000, 7);
    ASSERT_TRUE(spool(spooler, "Kancelar", bytes).ok());
    ASSERT_TRUE(spool(spooler, fileTarget(folder), "to a folder").ok());
    EXPECT_TRUE(system.document() == bytes);
    EXPECT_EQ(namesIn(copies.path()),
              (std::vector<std::string>{"20240305-140709-1-10.0.0.7.prn", "20240305-140709-3-10.0.0.7.prn"}));
    EXPECT_TRUE(testing::readFile(copies.path() / "20240305-140709-1-10.0.0.7.prn") == bytes);
    EXPECT_EQ(testing::readFile(copies.path() / "20240305-140709-3-10.0.0.7.prn"), "to a folder");

    // A job that was not printed is not kept; a copy folder that is not
    // there prints nothing.
    system.failFinish = true;
    EXPECT_FALSE(spool(spooler, "Kancelar", "not printed").ok());
    EXPECT_EQ(namesIn(copies.path()).size(), 2u);
    system.failFinish = false;
    spooler.setCopyFolder(copies.file("missing"));
    const std::size_t taken = system.documentsTaken();
    EXPECT_FALSE(spool(spooler, "Kancelar", "no copy").ok());
    EXPECT_EQ(system.documentsTaken(), taken);
}

TEST_F(RoutingSpoolerTest, ATargetIsAnnouncedAsWrittenAndOtherNamesAsTheSpoolerTellsThem)
{
    system.makesAndModels = {{"Kancelar", "HP LaserJet 4"}};
    EXPECT_EQ(spooler.printerMakeAndModel("socket://10.0.0.9:9101"), "socket://10.0.0.9:9101");
    EXPECT_EQ(spooler.printerMakeAndModel("file:/srv/jobs"), "file:/srv/jobs");
    EXPECT_EQ(spooler.printerMakeAndModel("Kancelar"), "HP LaserJet 4");
}

TEST_F(RoutingSpoolerTest, AFailedTargetsLineSaysWhyAndAPrintedOneIsTheOkLine)
{
    std::ofstream(folder.path() / "plain") << "x";
    testing::TestHost host("file:" + folder.file("plain"), &spooler, &clock);
    host.start();
    testing::sendJob(host.port(), testing::bytesOf("12345"));
    ASSERT_TRUE(host.waitForLines(1));
    host.setPrinter(fileTarget(folder));
    testing::sendJob(host.port(), testing::bytesOf("12345"));
    ASSERT_TRUE(host.waitForLines(2));
    host.stop();
    EXPECT_EQ(host.lines()[0],
              "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na file:" + folder.file("plain") + " (" +
                  folder.file("plain") + " is a file, not a folder, a character device or a FIFO)");
    EXPECT_EQ(host.lines()[1], "5.3.24 14:07:09 OK: [127.0.0.1] 5 bytů na " + fileTarget(folder));
}

#ifdef _WIN32
TEST_F(RoutingSpoolerTest, APortDeviceTakesTheJob)
{
    const auto r = spool(spooler, "file:\\\\.\\NUL", testing::randomBytes(100000, 3));
    EXPECT_TRUE(r.ok()) << r.error().text;
}
#else
TEST_F(RoutingSpoolerTest, AFifoReadByAnotherProgramGetsTheJobsOneAfterAnother)
{
    const std::string fifo = folder.file("printer");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No reader: the device is not ready, which may pass.
    const auto unread = spool(spooler, "file:" + fifo, "x");
    ASSERT_FALSE(unread.ok());
    EXPECT_TRUE(unread.error().passing);

    const std::string first = testing::randomBytes(3 << 20, 4);
    const std::string second = testing::randomBytes(70000, 5);
    FILE* reader = ::popen(("exec cat '" + fifo + "'").c_str(), "r");
    ASSERT_NE(reader, nullptr);
    auto received = std::async(std::launch::async, [reader] {
        std::string bytes;
        char buffer[65536];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, reader))
            bytes.append(buffer, n);
        ::pclose(reader);
        return bytes;
    });
    // Once the reader has opened the FIFO, the test keeps a writing end of
    // its own, as a printer's device stays there between jobs: the reader
    // reads both jobs, in order, and ends when that end is closed too.
    int keeper = -1;
    for (int i = 0; i < 3000 && keeper < 0; ++i) {
        keeper = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (keeper < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(keeper, 0);
    const auto r1 = spool(spooler, "file:" + fifo, first);
    const auto r2 = spool(spooler, "file:" + fifo, second);
    ::close(keeper);
    ASSERT_TRUE(r1.ok()) << r1.error().text;
    ASSERT_TRUE(r2.ok()) << r2.error().text;
    EXPECT_TRUE(received.get() == first + second);
}

TEST_F(RoutingSpoolerTest, ACharacterDeviceTakesTheJob)
{
    EXPECT_TRUE(spool(spooler, "file:/dev/null", testing::randomBytes(100000, 3)).ok());
}
#endif

}  // namespace
}  // namespace lintra
