// The service's job log on a full disk: a whole service run (recording
// service manager and event log, recording spooler, real log file) with the
// program's folder on a small tmpfs that the test fills up. The lines that
// could not be written go whole to the event log, after one entry with the
// failure; every job still prints; once there is room again the lines go
// into the file again.
//
// The full-disk case of a settings save (lintra.ini left byte for byte) is
// SaveFailure.FullFileSystemThenTheNextSaveWritesTheWholeModel in
// tests/settings.
//
//   LINTRA_LOGDISK_FS  the fixture folder; its "full" is the tmpfs (when root)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "service/printservice.h"
#include "tests/fakes/fakednssd.h"
#include "tests/fakes/fakeservice.h"
#include "tests/fakes/fakespooler.h"
#include "tests/reliability/payload.h"
#include "tests/support/readfile.h"
#include "tests/support/eventually.h"
#include "tests/support/testhost.h"

using namespace lintra;
using namespace lintra::reliability;
namespace fs = std::filesystem;
namespace scm = platform::scm;
namespace lt = lintra::testing;
using namespace std::chrono_literals;

namespace {

// The whole lines of the log. While the service writes, a line that does not
// fit can stand there in part for a moment, until the failed write is taken
// back: only the finished log must end in a whole line.
std::vector<std::string> logLines(const fs::path& p, bool finished = true)
{
    const std::string text = lt::readFile(p);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (finished) {
        EXPECT_EQ(start, text.size()) << "the log ends in a part line";
    }
    return lines;
}

}  // namespace

TEST(FullLogDisk, TheLinesThatDoNotFitGoWholeToTheEventLog)
{
    const char* fsDir = std::getenv("LINTRA_LOGDISK_FS");
    ASSERT_NE(fsDir, nullptr);
    const fs::path mount = fs::path(fsDir) / "full";
    if (!fs::exists(mount / ".mounted"))
        GTEST_SKIP() << "no small file system to fill (needs root and tmpfs)";

    const fs::path root = mount / "deploy";
    fs::remove_all(root);
    fs::create_directories(root / "lintrahost");
    std::ofstream(root / "lintra.ini", std::ios::binary) << "[setup]\r\nrawport=0\r\nprinter=P\r\n";
    const fs::path logPath = root / "lintrahost" / "lintra.log";

    lt::FakeServiceHost host;
    lt::FakeInstaller installer;
    lt::FakeEventLog eventLog;
    lt::FakeMessageBoxes messages;
    service::ServicePlatform sys{host, installer, eventLog, messages};
    lt::FakeSpooler spooler;
    lt::FakeProcess process((root / "lintrahost" / "lintrahost").string());
    service::ServiceApplication app(process.programFilePath(), sys);
    lt::FakeDnsSd dnssd;  // the announcement plays no part here
    service::PrintService module({sys, app, process, platform::systemLogFiles(), &spooler, &dnssd,
                                  (root / "spool").string(), "127.0.0.1:0"});
    app.setService(module);
    auto run = std::async(std::launch::async, [&] { return app.run({}); });
    ASSERT_TRUE(host.waitForReports(3));
    ASSERT_EQ(host.states()[2], scm::kRunning);
    const std::uint16_t port = module.listener.boundPorts().at(0);

    // Job n has n bytes, so a line names its job. Each job is waited for
    // until its line is in the file or in the event log.
    const std::string diskFull = "System Error.  Code: 112.\r\nThere is not enough space on the disk";
    const auto linesInEventLog = [&] {
        std::vector<std::string> lines;
        for (const auto& [source, message] : eventLog.entries())
            if (message != diskFull)
                lines.push_back(message);
        return lines;
    };
    std::size_t sent = 0;
    const auto sendOne = [&] {
        ++sent;
        lt::sendJob(port, jobBytes(static_cast<std::uint32_t>(sent), sent + 3, sent + 3));
        EXPECT_TRUE(lt::eventually([&] {
            return logLines(logPath, false).size() + linesInEventLog().size() >= sent;
        })) << "job "
            << sent << " neither logged nor reported";
    };
    for (int i = 0; i < 5; ++i)
        sendOne();

    // Fill the disk to the last byte.
    const fs::path filler = mount / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }
    {
        std::ofstream out(filler, std::ios::binary | std::ios::app);
        while (out.put('x') && out.flush()) {
        }
    }
    const std::size_t beforeFull = sent;
    for (int i = 0; i < 150; ++i)
        sendOne();
    const std::size_t lostWhileFull = linesInEventLog().size();

    // Room again: the next lines are written.
    fs::remove(filler);
    for (int i = 0; i < 5; ++i)
        sendOne();

    host.send(scm::kControlStop);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);

    const std::vector<std::string> lines = logLines(logPath);
    const std::vector<std::string> reported = linesInEventLog();
    std::set<std::int64_t> logged;
    for (const std::string& line : lines) {
        const auto n = okBytes(line);
        ASSERT_TRUE(n) << line;
        EXPECT_TRUE(logged.insert(*n - 3).second) << "logged twice: " << line;
    }
    std::set<std::int64_t> inEventLog;
    for (const std::string& line : reported) {
        const auto n = okBytes(line);
        ASSERT_TRUE(n) << line;
        EXPECT_FALSE(logged.count(*n - 3)) << "in the file and in the event log: " << line;
        EXPECT_TRUE(inEventLog.insert(*n - 3).second) << "reported twice: " << line;
    }
    const auto entries = eventLog.entries();
    for (const auto& [source, message] : entries)
        EXPECT_EQ(source, "lintrahost");
    // The failure is told once, when the disk ran full, not with every line.
    EXPECT_EQ(entries.size() - reported.size(), 1u);
    EXPECT_EQ(entries.front().second, diskFull);
    std::printf("full log disk: %zu jobs, %zu lines written, %zu in the event log, all %zu printed\n", sent,
                lines.size(), reported.size(), spooler.documentsFor("P").size());

    EXPECT_GT(lostWhileFull, 0u) << "the disk never ran full";
    EXPECT_EQ(lines.size() + reported.size(), sent);
    EXPECT_EQ(reported.size(), lostWhileFull) << "a line went to the event log after the disk had room again";
    for (std::size_t n = 1; n <= beforeFull; ++n)
        EXPECT_TRUE(logged.count(static_cast<std::int64_t>(n))) << "job " << n;
    for (std::size_t n = sent - 4; n <= sent; ++n)
        EXPECT_TRUE(logged.count(static_cast<std::int64_t>(n))) << "job " << n;
    EXPECT_EQ(spooler.documentsFor("P").size(), sent);
    fs::remove_all(root);
}
