// The service module in a whole service run against a recording service
// manager: settings from ../lintra.ini, jobs over real sockets into a
// recording spooler, the job log in lintra.log beside the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "service/printservice.h"
#include "tests/fakes/fakednssd.h"
#include "tests/fakes/fakeservice.h"
#include "tests/fakes/fakespooler.h"
#include "tests/status/httpclient.h"
#include "tests/support/eventually.h"
#include "tests/support/readfile.h"
#include "tests/support/testhost.h"
#include "tests/support/freeport.h"

using namespace lintra;
namespace fs = std::filesystem;
namespace scm = platform::scm;
using namespace std::chrono_literals;
namespace lt = lintra::testing;

namespace {

void writeFile(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

class ServiceRun : public ::testing::Test {
protected:
    fs::path root;
    lt::FakeServiceHost host;
    lt::FakeInstaller installer;
    lt::FakeEventLog eventLog;
    lt::FakeMessageBoxes messages;
    service::ServicePlatform sys{host, installer, eventLog, messages};
    lt::FakeSpooler spooler;
    lt::FakeDnsSd dnssd;
    // Read once, when SetUp builds the module. A derived fixture that wants another announcer has
    // to set it before it calls ServiceRun::SetUp.
    platform::DnsSd* dnssdUsed = &dnssd;  // what the module announces through
    // Passes through to the real log files except for the calls listed in failCalls, which are
    // counted from 1.
    lt::FlakyLogFiles logFiles{platform::systemLogFiles()};
    std::unique_ptr<lt::FakeProcess> process;
    std::unique_ptr<service::ServiceApplication> app;
    std::unique_ptr<service::PrintService> module;
    std::future<int> run;

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A parameterised test's name holds a '/': one folder, not two.
        std::string name = info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        root = fs::temp_directory_path() /
            (std::string("lintra-svc-") + name + "-" +
             std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())));
        fs::remove_all(root);
        fs::create_directories(root / "lintrahost");
        const std::string program = (root / "lintrahost" / "lintrahost").string();
        process = std::make_unique<lt::FakeProcess>(program);
        renewService();
    }
    // A new service module over the same folder, as a new run of the program
    // makes it. Its status page takes a free port unless lintra.ini says.
    void renewService()
    {
        module.reset();
        app = std::make_unique<service::ServiceApplication>(process->programFilePath(), sys);
        module = std::make_unique<service::PrintService>(service::PrintService::Deps{
            sys, *app, *process, logFiles, &spooler, dnssdUsed, (root / "spool").string(), "127.0.0.1:0"});
        app->setService(*module);
    }
    void TearDown() override
    {
        // A test that ended early may leave its service starting or running:
        // its thread ends (stopped if it still runs) before the module goes.
        if (run.valid()) {
            for (bool stopped = false; run.wait_for(50ms) != std::future_status::ready;) {
                const auto states = host.states();
                if (!stopped && !states.empty() && states.back() == scm::kRunning) {
                    host.send(scm::kControlStop);
                    stopped = true;
                }
            }
        }
        module.reset();
        fs::remove_all(root);
    }

    fs::path logPath() const { return root / "lintrahost" / "lintra.log"; }

    void startService()
    {
        run = std::async(std::launch::async, [this] { return app->run({}); });
    }
    bool running() { return host.waitForReports(3) && host.states()[2] == scm::kRunning; }
    std::uint16_t port() { return module->listener.boundPorts().at(0); }
    int stopService()
    {
        host.send(scm::kControlStop);
        if (run.wait_for(10s) != std::future_status::ready)
            return -1;
        return run.get();
    }
    // Runs a start that must fail: its one event-log entry ("" when the start
    // did not end, ended well or made another number of entries).
    std::string failedStartEntry()
    {
        startService();
        if (run.wait_for(10s) != std::future_status::ready || run.get() == 0)
            return "";
        const auto entries = eventLog.entries();
        return entries.size() == 1 ? entries[0].second : "";
    }
    // Starts with printer A on the [setup] port and B and C on ports of their
    // own, C for 192.0.2.1 only; setupKeys go into [setup], between between
    // the two further sections. Returns the ports of B and C.
    std::pair<std::uint16_t, std::uint16_t> startThreePrinters(const std::string& setupKeys,
                                                               const std::string& between);
    bool logHas(std::size_t lines)
    {
        return lt::eventually([&] {
            const std::string text = lt::readFile(logPath());
            std::size_t n = 0;
            for (std::size_t p = 0; (p = text.find("\r\n", p)) != std::string::npos; p += 2)
                ++n;
            return n >= lines;
        });
    }
};

}  // namespace

TEST_F(ServiceRun, JobsArePrintedAndAppendedToTheLog)
{
    // The file starts with a UTF-8 byte order mark, which must not hide the [setup] line. The
    // escapes are the UTF-8 bytes of the last two letters of Kancelář.
    writeFile(root / "lintra.ini", "\xEF\xBB\xBF[setup]\r\nrawport=0\r\nprinter=Kancel\xC3\xA1\xC5\x99\r\n");
    writeFile(logPath(), "earlier line\r\n");
    startService();
    ASSERT_TRUE(running());
    lt::sendJob(port(), lt::bytesOf("hello"));
    ASSERT_TRUE(logHas(2));
    // Pausing leaves the listener alone: jobs still print and log.
    host.send(scm::kControlPause);
    // Three reports from the start plus pause pending and paused make five, so the paused state is
    // at index 4.
    ASSERT_TRUE(host.waitForReports(5));
    EXPECT_EQ(host.states()[4], scm::kPaused);
    lt::sendJob(port(), lt::bytesOf("paused job"));
    ASSERT_TRUE(logHas(3));
    EXPECT_EQ(stopService(), 0);

    const std::string log = lt::readFile(logPath());
    // rfind with position 0 matches only at the very beginning, so this shows that the old content
    // was kept and not overwritten.
    EXPECT_EQ(log.rfind("earlier line\r\n", 0), 0u);
    EXPECT_NE(log.find(" OK: [127.0.0.1] 5 bytů na Kancelář\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" OK: [127.0.0.1] 10 bytů na Kancelář\r\n"), std::string::npos) << log;
    EXPECT_EQ(spooler.documentsFor("Kancelář"), (std::vector<std::string>{"hello", "paused job"}));
    // The stop has to release what the start took: the bound port and the settings file object.
    EXPECT_TRUE(module->listener.boundPorts().empty());
    EXPECT_EQ(module->settingsFile, nullptr);
    EXPECT_TRUE(eventLog.entries().empty());
}

TEST_F(ServiceRun, ALineThatCannotBeWrittenGoesWholeToTheEventLog)
{
    writeFile(root / "lintra.ini", "[setup]\r\nrawport=0\r\nprinter=P\r\n");
    logFiles.failCalls = {1};
    startService();
    ASSERT_TRUE(running());
    lt::sendJob(port(), lt::bytesOf("first"));
    lt::eventually([&] { return eventLog.entries().size() >= 2; });
    lt::sendJob(port(), lt::bytesOf("second"));
    ASSERT_TRUE(logHas(1));
    EXPECT_EQ(stopService(), 0);

    // The failure, then the line itself.
    const auto entries = eventLog.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "lintrahost");
    EXPECT_EQ(entries[0].second.rfind("Cannot open file", 0), 0u);
    EXPECT_EQ(entries[1].first, "lintrahost");
    EXPECT_TRUE(entries[1].second.ends_with(" OK: [127.0.0.1] 5 bytů na P")) << entries[1].second;
    const std::string log = lt::readFile(logPath());
    EXPECT_EQ(log.find("5 bytů"), std::string::npos);
    EXPECT_NE(log.find(" OK: [127.0.0.1] 6 bytů na P\r\n"), std::string::npos);
    EXPECT_EQ(spooler.documentsFor("P").size(), 2u);  // both jobs printed
}

// 500 connections from an address the allow list refuses: a few lines in
// lintra.log, not 500; the sums add up to every refusal, the last one told
// by the stop.
TEST_F(ServiceRun, AFloodOfRefusedConnectionsIsAFewLines)
{
    writeFile(root / "lintra.ini", "[setup]\r\nrawport=0\r\nprinter=P\r\nallow=192.0.2.1\r\n");
    startService();
    ASSERT_TRUE(running());
    // Each connection is waited for until the service has closed it, so the
    // stop finds none still in the accept queue.
    const int refused = 500;
    for (int i = 0; i < refused; ++i) {
        auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, port());
        std::byte buf[16];
        EXPECT_EQ(client->receive(buf), 0u);
    }
    EXPECT_EQ(stopService(), 0);
    const std::string log = lt::readFile(logPath());
    long own = 0;
    long summed = 0;
    std::size_t lines = 0;
    for (std::size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = log.substr(start, end - start);
        ++lines;
        if (line.ends_with(" Chyba: [127.0.0.1] tisk na P"))
            ++own;
        else if (const auto at = line.find(" Chyba: [127.0.0.1] ");
                 at != std::string::npos && line.ends_with(" odmítnutých spojení na P"))
            summed += std::atol(line.c_str() + at + 20);
        else
            ADD_FAILURE() << line;
    }
    EXPECT_EQ(own, job::RefusalCounter::kOwnLines);
    EXPECT_EQ(own + summed, refused);
    EXPECT_LT(lines, 50u) << log;
    EXPECT_TRUE(spooler.calls().empty());
}

TEST_F(ServiceRun, SettingsThatCannotBeLoadedFailTheStart)
{
    writeFile(root / "lintra.ini", "[setup]\r\nprinter=Kancel\xE1\xF8\r\n");  // a legacy code page
    startService();
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_NE(run.get(), 0);
    EXPECT_EQ(host.states(),
              (std::vector<std::uint32_t>{scm::kStartPending, scm::kStartPending, scm::kStopped}));
    const auto entries = eventLog.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second,
              "Service failed on start: No mapping for the Unicode character exists in the target multi-byte "
              "code page");
    EXPECT_TRUE(module->listener.boundPorts().empty());
}

// The status page from start to stop: every job the service ended is on it,
// its history is saved in the spool folder and shown again after a restart,
// with the counters of the new run at zero.
TEST_F(ServiceRun, TheStatusPageShowsTheJobsAndKeepsTheirHistoryOverARestart)
{
    writeFile(root / "lintra.ini", "[setup]\r\nrawport=0\r\nprinter=P\r\nstatus=127.0.0.1:0\r\n");
    spooler.printers = {"P"};
    startService();
    ASSERT_TRUE(running());
    ASSERT_EQ(module->statusPorts().size(), 1u);
    const std::uint16_t statusPort = module->statusPorts()[0];
    EXPECT_EQ(lt::httpGet(statusPort, "/healthz").body, "ok\n");
    lt::sendJob(port(), lt::bytesOf("printed job"));
    ASSERT_TRUE(logHas(1));
    spooler.failOpen = true;
    lt::sendJob(port(), lt::bytesOf("failed job"));
    ASSERT_TRUE(logHas(2));

    const std::string json = lt::httpGet(statusPort, "/api/status").body;
    EXPECT_NE(json.find("\"counters\":{\"jobs\":2,\"bytes\":21,\"failures\":1,\"cut\":0}"), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"printers\":[{\"port\":" + std::to_string(port()) +
                        ",\"printer\":\"P\",\"spoolerState\":\"připravena\",\"jobsWaiting\":0"),
              std::string::npos)
        << json;
    const std::size_t failed = json.find("\"bytes\":10,\"durationSeconds\":");
    const std::size_t printed = json.find("\"bytes\":11,\"durationSeconds\":");
    ASSERT_NE(failed, std::string::npos) << json;
    EXPECT_LT(failed, printed);  // newest first
    const std::string metrics = lt::httpGet(statusPort, "/metrics").body;
    EXPECT_NE(metrics.find("lintra_jobs_total{port=\"" + std::to_string(port()) +
                           "\",printer=\"P\",result=\"printed\"} 1\n"),
              std::string::npos)
        << metrics;
    EXPECT_EQ(stopService(), 0);
    EXPECT_TRUE(module->statusPorts().empty());
    EXPECT_TRUE(fs::is_regular_file(root / "spool" / "status-history.txt"));

    // A new run of the service: the old jobs are shown, none is counted.
    renewService();
    const std::size_t reports = host.statuses().size();
    startService();
    ASSERT_TRUE(host.waitForReports(reports + 3) && host.states()[reports + 2] == scm::kRunning);
    const std::string again = lt::httpGet(module->statusPorts().at(0), "/api/status").body;
    EXPECT_NE(again.find("\"counters\":{\"jobs\":0,"), std::string::npos) << again;
    EXPECT_NE(again.find("\"bytes\":11,"), std::string::npos) << again;
    EXPECT_NE(again.find("\"bytes\":10,"), std::string::npos) << again;
    EXPECT_EQ(stopService(), 0);
    EXPECT_TRUE(eventLog.entries().empty());
}

// A job the spooler cannot take for a cause that passes waits in the spool
// folder: the page shows it waiting for its printer with the spooler's reason
// and its bytes in the spool, and once the spooler takes it, it is printed
// (counted once, in the history) and nothing waits any more.
TEST_F(ServiceRun, TheStatusPageShowsAJobWaitingWithItsReasonUntilItPrints)
{
    writeFile(root / "lintra.ini", "[setup]\r\nrawport=0\r\nprinter=P\r\nstatus=127.0.0.1:0\r\n");
    spooler.printers = {"P"};
    spooler.openFailurePasses = true;
    spooler.failOpen = true;
    startService();
    ASSERT_TRUE(running());
    const std::uint16_t statusPort = module->statusPorts().at(0);
    lt::sendJob(port(), lt::bytesOf("waiting job"));
    ASSERT_TRUE(logHas(1));  // its waiting line
    const std::string waitingRow = "\"printer\":\"P\",\"spoolerState\":\"připravena\",\"jobsWaiting\":1,"
                                   "\"waitingReason\":\"refused by the test\"";
    const std::string json = lt::httpGet(statusPort, "/api/status").body;
    EXPECT_NE(json.find(waitingRow), std::string::npos) << json;
    EXPECT_NE(json.find("\"counters\":{\"jobs\":0,"), std::string::npos) << json;
    const std::string series = "{port=\"" + std::to_string(port()) + "\",printer=\"P\"";
    const std::string metrics = lt::httpGet(statusPort, "/metrics").body;
    EXPECT_NE(metrics.find("lintra_jobs_waiting" + series + "} 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("lintra_spool_bytes 11\n"), std::string::npos) << metrics;

    spooler.failOpen = false;
    ASSERT_TRUE(logHas(2));  // its OK line, after a retry
    EXPECT_EQ(spooler.documentsFor("P"), std::vector<std::string>{"waiting job"});
    const std::string printed = lt::httpGet(statusPort, "/api/status").body;
    EXPECT_NE(printed.find("\"jobsWaiting\":0,\"waitingReason\":\"\""), std::string::npos) << printed;
    EXPECT_NE(printed.find("\"counters\":{\"jobs\":1,\"bytes\":11,\"failures\":0,\"cut\":0}"),
              std::string::npos)
        << printed;
    const std::string after = lt::httpGet(statusPort, "/metrics").body;
    EXPECT_NE(after.find("lintra_jobs_total" + series + ",result=\"printed\"} 1\n"), std::string::npos)
        << after;
    EXPECT_NE(after.find("lintra_jobs_waiting" + series + "} 0\n"), std::string::npos) << after;
    EXPECT_NE(after.find("lintra_spool_bytes 0\n"), std::string::npos) << after;
    EXPECT_EQ(stopService(), 0);
}

// Clients that hold the status page's connections (headers that never end,
// bytes that are not HTTP, more connections than it takes) hold up no print
// job, and the page answers once they are gone.
TEST_F(ServiceRun, HostileStatusClientsNeverHoldUpPrinting)
{
    platform::raiseOpenFileLimit();
    writeFile(root / "lintra.ini", "[setup]\r\nrawport=0\r\nprinter=P\r\nstatus=127.0.0.1:0\r\n");
    startService();
    ASSERT_TRUE(running());
    const std::uint16_t statusPort = module->statusPorts().at(0);
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> hostile;
    for (int i = 0; i < 300; ++i) {
        hostile.emplace_back(io);
        hostile.back().connect({boost::asio::ip::make_address("127.0.0.1"), statusPort});
        const std::string bytes =
            i % 2 ? "GET / HTTP/1.1\r\nHost: x\r\n" : std::string("\x16\x03\x01\x00", 4);
        boost::system::error_code ignored;
        hostile.back().write_some(boost::asio::buffer(bytes), ignored);
    }
    lt::sendJob(port(), lt::bytesOf("meanwhile"));
    ASSERT_TRUE(logHas(1));
    EXPECT_EQ(spooler.documentsFor("P"), (std::vector<std::string>{"meanwhile"}));
    hostile.clear();
    lt::HttpAnswer answer;
    for (int i = 0; i < 200 && answer.status != 200; ++i) {
        answer = lt::httpGet(statusPort, "/api/status");
        if (answer.status != 200)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(answer.body.find("\"counters\":{\"jobs\":1,"), std::string::npos) << answer.body;
    EXPECT_EQ(stopService(), 0);
}

// A "status" entry that is no address fails the start, as a bad "allow"
// entry does; "status=0" leaves the page off.
TEST_F(ServiceRun, TheStatusKeyIsReadAtTheStart)
{
    writeFile(root / "lintra.ini", "[setup]\r\nrawport=0\r\nprinter=P\r\nstatus=0\r\n");
    startService();
    ASSERT_TRUE(running());
    EXPECT_TRUE(module->statusPorts().empty());
    EXPECT_EQ(stopService(), 0);

    writeFile(root / "lintra.ini", "[setup]\r\nrawport=0\r\nprinter=P\r\nstatus=localhost:9180\r\n");
    renewService();
    EXPECT_EQ(
        failedStartEntry(),
        "Service failed on start: The \"status\" entry \"localhost:9180\" is not 0 nor an address and a "
        "port (127.0.0.1:9180, [::1]:9180).");
}

TEST_F(ServiceRun, MalformedAllowEntryFailsTheStart)
{
    writeFile(root / "lintra.ini", "[setup]\r\nrawport=0\r\nallow=10.0.0.0/8, 192.168.1.300\r\n");
    EXPECT_EQ(
        failedStartEntry(),
        "Service failed on start: The \"allow\" entry \"192.168.1.300\" is not an IPv4 or IPv6 address or "
        "network.");
    EXPECT_TRUE(module->listener.boundPorts().empty());
}

TEST_F(ServiceRun, PortInUseFailsTheStart)
{
    // Port 0 takes any free port and port() tells which. The socket lives until the end of the
    // test, so the port stays occupied during the whole start.
    auto taken = platform::systemSockets().listen(platform::AddressFamily::IPv4, 0, 15);
    writeFile(root / "lintra.ini", "[setup]\r\nrawport=" + std::to_string(taken->port()) + "\r\n");
    startService();
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_NE(run.get(), 0);
    ASSERT_EQ(eventLog.entries().size(), 1u);
    EXPECT_EQ(eventLog.entries()[0].first, "lintrahost1");
    // 10048 is the Winsock number for an address in use. The line stands outside the _WIN32 block,
    // so the same number and text are expected on other platforms too.
    EXPECT_EQ(eventLog.entries()[0].second,
              "Service failed on start: Socket Error # 10048\r\nAddress already in use.");
    EXPECT_FALSE(module->listener.active());
}

std::pair<std::uint16_t, std::uint16_t> ServiceRun::startThreePrinters(const std::string& setupKeys,
                                                                       const std::string& between)
{
    const std::uint16_t second = lt::freePort();
    std::uint16_t third = lt::freePort();
    while (third == second)
        third = lt::freePort();
    writeFile(root / "lintra.ini",
              "[setup]\r\nrawport=0\r\nprinter=A\r\n" + setupKeys + "[port " + std::to_string(second) +
                  "]\r\nprinter=B\r\n" + between + "[port " + std::to_string(third) +
                  "]\r\nprinter=C\r\nallow=192.0.2.1\r\n");
    startService();
    return {second, third};
}

// Three printers on three ports: each job goes to its port's printer and its
// line names it; the allow list of one port refuses the client there only;
// each port is its own DNS-SD instance, withdrawn at the stop.
TEST_F(ServiceRun, EveryPortPrintsToItsOwnPrinter)
{
    const auto [second, third] = startThreePrinters("", "[other]\r\nk=v\r\n");
    ASSERT_TRUE(running());
    ASSERT_EQ(module->furtherPorts.size(), 2u);
    lt::sendJob(port(), lt::bytesOf("to A"));
    lt::sendJob(second, lt::bytesOf("to B!"));
    lt::sendJob(third, lt::bytesOf("refused"));
    ASSERT_TRUE(logHas(3));
    ASSERT_TRUE(dnssd.waitForCalls(3));
    std::vector<std::string> announced = dnssd.calls();
    std::sort(announced.begin(), announced.end());
    const auto instance = [](const std::string& printer, std::uint16_t p) {
        return "announce(" + printer + " on pc1,_pdl-datastream._tcp," + std::to_string(p) +
            ",txtvers=1,qtotal=1,ty=" + printer + ",note=pc1,pdl=application/octet-stream)";
    };
    EXPECT_EQ(announced,
              (std::vector<std::string>{instance("A", port()), instance("B", second), instance("C", third)}));
    EXPECT_EQ(stopService(), 0);

    EXPECT_EQ(spooler.documentsFor("A"), (std::vector<std::string>{"to A"}));
    EXPECT_EQ(spooler.documentsFor("B"), (std::vector<std::string>{"to B!"}));
    EXPECT_TRUE(spooler.documentsFor("C").empty());
    const std::string log = lt::readFile(logPath());
    EXPECT_NE(log.find(" OK: [127.0.0.1] 4 bytů na A\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" OK: [127.0.0.1] 5 bytů na B\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Chyba: [127.0.0.1] tisk na C\r\n"), std::string::npos) << log;
    EXPECT_EQ(dnssd.live(), 0);
    EXPECT_TRUE(module->furtherPorts.empty());
    EXPECT_TRUE(eventLog.entries().empty());
}

// The status page tells every served port apart: a row per printer, each job
// with the port it came on and its printer, the metrics per port and
// printer. A refusal the log sums up is still counted, but only those with a
// line of their own join the history.
TEST_F(ServiceRun, TheStatusPageShowsEveryPortAndItsPrinter)
{
    spooler.printers = {"A", "B"};
    const std::pair<std::uint16_t, std::uint16_t> ports = startThreePrinters("status=127.0.0.1:0\r\n", "");
    ASSERT_TRUE(running());
    const std::uint16_t second = ports.first;
    const std::uint16_t third = ports.second;
    lt::sendJob(port(), lt::bytesOf("to A"));
    lt::sendJob(second, lt::bytesOf("to B!"));
    ASSERT_TRUE(logHas(2));
    const int refused = job::RefusalCounter::kOwnLines + 3;
    for (int i = 0; i < refused; ++i) {
        auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, third);
        std::byte buf[16];
        EXPECT_EQ(client->receive(buf), 0u);
    }
    const std::uint16_t statusPort = module->statusPorts().at(0);
    const auto at = [](std::uint16_t p, const std::string& printer) {
        return "\"port\":" + std::to_string(p) + ",\"printer\":\"" + printer + "\"";
    };
    const auto metric = [](std::uint16_t p, const std::string& printer, const char* result, int n) {
        return "lintra_jobs_total{port=\"" + std::to_string(p) + "\",printer=\"" + printer + "\",result=\"" +
            result + "\"} " + std::to_string(n) + "\n";
    };
    std::string metrics;
    ASSERT_TRUE(lt::eventually([&] {
        metrics = lt::httpGet(statusPort, "/metrics").body;
        return metrics.find(metric(third, "C", "refused", refused)) != std::string::npos;
    })) << metrics;
    EXPECT_NE(metrics.find(metric(port(), "A", "printed", 1)), std::string::npos) << metrics;
    EXPECT_NE(metrics.find(metric(second, "B", "printed", 1)), std::string::npos) << metrics;
    EXPECT_NE(
        metrics.find("lintra_job_bytes_total{port=\"" + std::to_string(second) + "\",printer=\"B\"} 5\n"),
        std::string::npos)
        << metrics;

    const std::string json = lt::httpGet(statusPort, "/api/status").body;
    const auto row = [&](std::uint16_t p, const std::string& printer, const std::string& state) {
        return "{" + at(p, printer) + ",\"spoolerState\":\"" + state +
            "\",\"jobsWaiting\":0,\"waitingReason\":\"\"}";
    };
    EXPECT_NE(json.find("\"printers\":[" + row(port(), "A", "připravena") + "," +
                        row(second, "B", "připravena") + "," + row(third, "C", "není v systému") + "]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"client\":\"127.0.0.1\"," + at(port(), "A") + ",\"bytes\":4,"), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"client\":\"127.0.0.1\"," + at(second, "B") + ",\"bytes\":5,"), std::string::npos)
        << json;
    std::size_t refusalsShown = 0;
    for (std::size_t p = 0;
         (p = json.find("\"client\":\"127.0.0.1\"," + at(third, "C"), p)) != std::string::npos; ++p)
        ++refusalsShown;
    EXPECT_EQ(refusalsShown, static_cast<std::size_t>(job::RefusalCounter::kOwnLines)) << json;
    EXPECT_EQ(stopService(), 0);
}

// Every port or none: a further port in use fails the start naming it, and
// the ports already bound are closed again. So does a section that cannot be
// served, before anything listens.
class ServiceRunWithAFurtherPort : public ServiceRun, public ::testing::WithParamInterface<int> {};

TEST_P(ServiceRunWithAFurtherPort, ThatCannotBeServedFailsTheStart)
{
    auto taken = platform::systemSockets().listen(platform::AddressFamily::IPv4, 0, 15);
    const std::string busy = std::to_string(taken->port());
    struct Case {
        std::string ini;
        std::string entry;
    };
    const Case cases[] = {
        {"[setup]\r\nrawport=0\r\nprinter=A\r\n[port " + busy + "]\r\nprinter=B\r\n",
         "Service failed on start: Port " + busy + ": Socket Error # 10048\r\nAddress already in use."},
        {"[setup]\r\nrawport=0\r\n[port 70000]\r\nprinter=B\r\n",
         "Service failed on start: lintra.ini [port 70000]: \"70000\" is no TCP port (1-65535)"},
        {"[setup]\r\nrawport=0\r\n[port " + busy + "]\r\nprinter=B\r\nallow=10.0.0.300\r\n",
         "Service failed on start: lintra.ini [port " + busy +
             "]: The \"allow\" entry \"10.0.0.300\" is not an IPv4 or IPv6 address or network."},
    };
    const Case& c = cases[GetParam()];
    writeFile(root / "lintra.ini", c.ini);
    startService();
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_NE(run.get(), 0);
    ASSERT_EQ(eventLog.entries().size(), 1u);
    EXPECT_EQ(eventLog.entries()[0].second, c.entry);
    EXPECT_FALSE(module->listener.active());
    EXPECT_TRUE(dnssd.calls().empty());
}

INSTANTIATE_TEST_SUITE_P(PortInUseBadPortBadAllowList, ServiceRunWithAFurtherPort, ::testing::Range(0, 3));

TEST_F(ServiceRun, MissingSettingsMeanPort9100AndNoPrinter)
{
    // loadSettings is called directly, with no service run: the values can be checked without
    // binding port 9100.
    module->loadSettings();
    EXPECT_EQ(module->listener.port, 9100);
    EXPECT_EQ(module->serviceSettings.port, "9100");
    EXPECT_EQ(module->serviceSettings.printer, "");
    // The port rule applies to what the file says.
    writeFile(root / "lintra.ini", "[SETUP]\r\nRAWPORT=$238C\r\n");
    // Section and key are found whatever their case, and $ marks a hexadecimal number: 238C is
    // 8192 + 768 + 128 + 12 = 9100.
    module->loadSettings();
    EXPECT_EQ(module->listener.port, 9100);
    writeFile(root / "lintra.ini", "[setup]\r\nrawport=70000\r\n");
    module->loadSettings();
    // Only the low 16 bits of the number count: 70000 - 65536 = 4464.
    EXPECT_EQ(module->listener.port, 4464);
}

TEST_F(ServiceRun, TheListenerIsAnnouncedFromStartToStop)
{
    writeFile(root / "lintra.ini", "[setup]\r\nrawport=0\r\nprinter=Kancel\xC3\xA1\xC5\x99\r\n");
    spooler.makesAndModels = {{"Kancelář", "HP LaserJet 4000"}};
    startService();
    ASSERT_TRUE(running());
    ASSERT_TRUE(dnssd.waitForCalls(1));
    EXPECT_EQ(dnssd.calls()[0],
              "announce(Kancelář on pc1,_pdl-datastream._tcp," + std::to_string(port()) +
                  ",txtvers=1,qtotal=1,ty=HP LaserJet 4000,note=pc1,pdl=application/octet-stream)");
    EXPECT_EQ(stopService(), 0);
    EXPECT_EQ(dnssd.live(), 0);
    EXPECT_EQ(dnssd.calls(), (std::vector<std::string>{dnssd.calls()[0], "withdraw(Kancelář on pc1)"}));
    EXPECT_TRUE(eventLog.entries().empty());
}

TEST_F(ServiceRun, AnAnnouncementThatFailsIsOneEventLogEntryAndJobsStillPrint)
{
    writeFile(root / "lintra.ini", "[setup]\r\nrawport=0\r\nprinter=P\r\n");
    dnssd.failure = "avahi: Not permitted";
    startService();
    ASSERT_TRUE(running());
    lt::sendJob(port(), lt::bytesOf("job"));
    ASSERT_TRUE(logHas(1));
    lt::eventually([&] { return !eventLog.entries().empty(); });
    EXPECT_EQ(stopService(), 0);
    EXPECT_EQ(
        eventLog.entries(),
        (std::vector<std::pair<std::string, std::string>>{{"lintrahost1", "DNS-SD: avahi: Not permitted"}}));
    EXPECT_EQ(spooler.documentsFor("P"), (std::vector<std::string>{"job"}));
}

TEST_F(ServiceRun, TheDnssdKeyAtZeroAnnouncesNothing)
{
    writeFile(root / "lintra.ini", "[setup]\r\nrawport=0\r\nprinter=P\r\ndnssd=0\r\n");
    startService();
    ASSERT_TRUE(running());
    lt::sendJob(port(), lt::bytesOf("job"));
    ASSERT_TRUE(logHas(1));
    EXPECT_EQ(stopService(), 0);
    // Looked at after the stop, so it covers a withdrawal at the end as well as an announcement at
    // the start.
    EXPECT_TRUE(dnssd.calls().empty());
}

#ifdef _WIN32
// The Windows layer pointed at the stand-in dnsapi (tests/win32/standin): a
// call that fails and a function that is missing.
struct DnsapiCase {
    const char* library;  // beside the stand-in's own test
    const char* printer;
    // The exact text of the one event log entry the run must leave.
    const char* entry;
};

// Runs the same whole service with the real Windows announcer in place of the fake one; the
// spooler and the service manager stay fakes.
class ServiceRunOverDnsapi : public ServiceRun, public ::testing::WithParamInterface<DnsapiCase> {
protected:
    void SetUp() override
    {
        const std::string tests(platform::folderOfPath(platform::systemProcess().programFilePath()));
        // Nothing is put between the folder and "..", so folderOfPath has to return its path with
        // the separator at the end.
        standIn = platform::dnsSdFromLibrary(tests + "..\\win32\\" + GetParam().library);
        // Has to come before the base SetUp, which hands this pointer to the module.
        dnssdUsed = standIn.get();
        ServiceRun::SetUp();
    }
    void TearDown() override
    {
        // The base destroys the module first; the announcer it points to may go only after that.
        ServiceRun::TearDown();
        standIn.reset();
    }
    std::unique_ptr<platform::DnsSd> standIn;
};

TEST_P(ServiceRunOverDnsapi, TheJobStillPrintsAndTheFailureIsOneEventLogEntry)
{
    writeFile(root / "lintra.ini",
              std::string("[setup]\r\nrawport=0\r\nprinter=") + GetParam().printer + "\r\n");
    startService();
    ASSERT_TRUE(running());
    lt::sendJob(port(), lt::bytesOf("job"));
    ASSERT_TRUE(logHas(1));
    lt::eventually([&] { return !eventLog.entries().empty(); });
    EXPECT_EQ(stopService(), 0);
    EXPECT_EQ(eventLog.entries(),
              (std::vector<std::pair<std::string, std::string>>{{"lintrahost1", GetParam().entry}}));
    EXPECT_EQ(spooler.documentsFor(GetParam().printer), (std::vector<std::string>{"job"}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ServiceRunOverDnsapi,
    ::testing::Values(DnsapiCase{"dnsapi_standin.dll", "P [refuse]",
                                 "DNS-SD: dnsapi: DnsServiceRegister failed with 87"},
                      DnsapiCase{"dnsapi_standin_partial.dll", "P",
                                 "DNS-SD: dnsapi: DnsServiceDeRegister is not available on this system"}));
#endif

// What /install hands the service manager beyond the command line: the
// account, the job log as the one writable file, and the capability for a
// port below 1024 only when lintra.ini asks for one at that time.
TEST_F(ServiceRun, InstallNamesTheAccountTheLogAndAPrivilegedPortOnlyWhenAsked)
{
    struct Case {
        const char* ini;  // nullptr: no lintra.ini
        bool privileged;
    };
    const Case cases[] = {
        {nullptr, false},
        {"[setup]\r\nrawport=9100\r\n", false},
        {"[setup]\r\nrawport=515\r\n", true},
        {"[setup]\r\nrawport=1023\r\n", true},
        {"[setup]\r\nrawport=1024\r\n", false},
        {"[setup]\r\nrawport=0\r\n", false},  // any free port
        {"[setup]\r\nrawport=65551\r\n", true},  // the low 16 bits: 15
        {"[setup]\r\nrawport=\xE1\xF8\r\n", false},  // cannot be loaded: the start says so
        {"[setup]\r\nrawport=9100\r\n[port 515]\r\nprinter=P\r\n", true},  // a further printer's
        {"[setup]\r\nrawport=9100\r\n[port 1024]\r\nprinter=P\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "no file");
        fs::remove(root / "lintra.ini");
        if (c.ini)
            writeFile(root / "lintra.ini", c.ini);
        installer.services.clear();
        ASSERT_EQ(app->run({"/install", "/silent"}), 0);
        const auto& d = installer.services.at("lintrahost1");
        EXPECT_EQ(d.programFile, (root / "lintrahost" / "lintrahost").string());
        EXPECT_EQ(d.account, "lintrahost");
        const std::string log = logPath().string();
        EXPECT_EQ(
            d.writableFiles,
            (std::vector<std::string>{log, log + ".1", log + ".2", log + ".3", log + ".4", log + ".5"}));
        // The spool folder is the service's other writable path.
        EXPECT_EQ(d.writableFolder, (root / "spool").string());
        EXPECT_EQ(d.privilegedPort, c.privileged);
    }
}

// /install hands on the folders and devices lintra.ini names to print to
// (every port's file: target and copy folder), nothing for a spooler's
// printer or a network printer.
TEST_F(ServiceRun, InstallNamesTheFileTargetAndTheCopyFolderAsTheServicesPaths)
{
    struct Case {
        const char* ini;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"[setup]\r\nprinter=Kancelar\r\n", {}},
        {"[setup]\r\nprinter=socket://10.0.0.9\r\ncopy=  \r\n", {}},
        {"[setup]\r\nprinter=file:/srv/jobs\r\n", {"/srv/jobs"}},
        {"[setup]\r\nprinter=file:/dev/usb/lp0\r\ncopy= /srv/archive \r\n", {"/dev/usb/lp0", "/srv/archive"}},
        {"[setup]\r\nprinter=Kancelar\r\ncopy=/srv/archive\r\n", {"/srv/archive"}},
        {"[setup]\r\nprinter=file:\r\n", {}},  // no path: every job says why
        // Every port's, each once; a port's copy= falls back to [setup]'s.
        {"[setup]\r\nprinter=file:/srv/jobs\r\ncopy=/srv/archive\r\n[port "
         "9101]\r\nprinter=file:/dev/usb/lp0\r\n"
         "[port 9102]\r\nprinter=file:/srv/jobs\r\ncopy=/srv/p9102\r\n[port "
         "9103]\r\nprinter=socket://h\r\ncopy=\r\n",
         {"/srv/jobs", "/srv/archive", "/dev/usb/lp0", "/srv/p9102"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        writeFile(root / "lintra.ini", c.ini);
        installer.services.clear();
        ASSERT_EQ(app->run({"/install", "/silent"}), 0);
        EXPECT_EQ(installer.services.at("lintrahost1").targetPaths, c.paths);
    }
}

// A service without a printer says so at its start (one event-log entry),
// and every job it takes still ends with the failure line in lintra.log;
// /install warns about it beside its success message.
TEST_F(ServiceRun, WithoutAPrinterTheStartSaysSoAndEveryJobGetsTheFailureLine)
{
    const std::string settingsPath =
        std::string(platform::folderOfPath(process->programFilePath())) + "../lintra.ini";
    const std::string startText = "No printer is set in " + settingsPath +
        ": every job is received and ends with a failure line in lintra.log until a "
        "printer is set there and the service is started again.";
    writeFile(root / "lintra.ini", "[setup]\r\nrawport=0\r\nprinter=\r\n");
    ASSERT_EQ(app->run({"/install"}), 0);
    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].text,
              "Service installed successfully\nWarning: no printer is set in " + settingsPath +
                  " (printer=). The service will take every job but print none, each ending with a failure "
                  "line in lintra.log. Choose a printer in lintradesk (or set printer= in that file), then "
                  "start the service.");

    startService();
    ASSERT_TRUE(running());
    EXPECT_EQ(eventLog.entries(),
              (std::vector<std::pair<std::string, std::string>>{{"lintrahost1", startText}}));
    lt::sendJob(port(), lt::bytesOf("to nowhere"));
    ASSERT_TRUE(logHas(1));
    EXPECT_EQ(stopService(), 0);
    const std::string log = lt::readFile(logPath());
    EXPECT_NE(log.find(" Chyba: [127.0.0.1] tisk na \r\n"), std::string::npos) << log;
    EXPECT_TRUE(spooler.calls().empty());

    // With a printer: no warning, no entry.
    writeFile(root / "lintra.ini", "[setup]\r\nrawport=0\r\nprinter=P\r\n");
    installer.services.clear();
    ASSERT_EQ(app->run({"/install"}), 0);
    EXPECT_EQ(messages.boxes.back().text, "Service installed successfully");
}
