// The job path over real loopback sockets: the real listener and handler
// with a recording spooler and a fixed clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "job/memorybudget.h"
#include "platform/process.h"
#include "platform/spillfile.h"
#include "platform/thread.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakespooler.h"
#include "tests/support/eventually.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testhost.h"
#include "tests/support/wine.h"

namespace platform = lintra::platform;
using namespace std::chrono_literals;
using lintra::testing::bytesOf;
using lintra::testing::eventually;
using lintra::testing::FakeClock;
using lintra::testing::FakeSpooler;
using lintra::testing::sendJob;
using lintra::testing::TestHost;
using platform::AddressFamily;

namespace {

class JobPath : public ::testing::Test {
protected:
    FakeSpooler spooler;
    FakeClock clock;
    TestHost host{"Kancelar", &spooler, &clock};

    void SetUp() override { host.start(0); }

    std::unique_ptr<platform::ClientSocket> connect(AddressFamily f = AddressFamily::IPv4)
    {
        return platform::systemSockets().connectLoopback(f, host.port(f));
    }
    // Waits until every connection's handler has finished.
    bool idle()
    {
        return eventually([&] { return host.server().connectionCount() == 0; });
    }
};

}  // namespace

// Whether the host answers at once (its printer is fixed at the accept) or
// on a worker (as the desktop's main thread does).
TEST_F(JobPath, JobIsSpooledAndLogged)
{
    const std::string data(512, 'A');
    std::size_t lines = 0;
    for (const bool atOnce : {true, false}) {
        SCOPED_TRACE(atOnce ? "answers at once" : "answers on a worker");
        host.answersAtOnce = atOnce;
        sendJob(host.port(), bytesOf(data));
        ASSERT_TRUE(host.waitForLines(++lines));
        EXPECT_EQ(host.lines().back(), "5.3.24 14:07:09 OK: [127.0.0.1] 512 bytů na Kancelar");
    }
    EXPECT_EQ(spooler.documentsFor("Kancelar"), (std::vector<std::string>{data, data}));
}

TEST_F(JobPath, ConnectAndCloseLeavesNoTrace)
{
    connect()->close();
    ASSERT_TRUE(eventually([&] { return host.printerRequests == 1; }));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(spooler.calls().empty());
    EXPECT_TRUE(host.lines().empty());
}

// A reset is told from a clean close: the job is printed, and its line says
// it was cut.
TEST_F(JobPath, ResetAfter1000BytesIsACutJobOfThoseBytes)
{
    auto client = connect();
    const std::string data(1000, 'r');
    client->sendAll(bytesOf(data));
    // A reset drops what the server has not read yet (Windows does): the
    // listener must have taken the connection first. It asks for the printer
    // as it takes it, which may come late on a busy machine.
    ASSERT_TRUE(eventually([&] { return host.printerRequests == 1; }));
    std::this_thread::sleep_for(50ms);
    client->reset();
    ASSERT_TRUE(host.waitForLines(1));
    EXPECT_EQ(host.lines()[0], "5.3.24 14:07:09 OK: [127.0.0.1] 1000 bytů na Kancelar přerušeno");
    EXPECT_EQ(spooler.document(), data);
}

TEST_F(JobPath, NothingHappensUntilTheClientCloses)
{
    auto client = connect();
    client->sendAll(bytesOf("%!PS\n"));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(spooler.calls().empty());
    EXPECT_TRUE(host.lines().empty());
    client->shutdownSend();
    ASSERT_TRUE(host.waitForLines(1));
    EXPECT_EQ(spooler.document(), "%!PS\n");
}

TEST_F(JobPath, IPv6ClientIsLoggedWithEightGroups)
{
    if (host.port(AddressFamily::IPv6) == 0)
        GTEST_SKIP() << "no IPv6 on this system";
    sendJob(host.port(AddressFamily::IPv6), bytesOf("x"), AddressFamily::IPv6);
    ASSERT_TRUE(host.waitForLines(1));
    EXPECT_EQ(host.lines()[0], "5.3.24 14:07:09 OK: [0:0:0:0:0:0:0:1] 1 bytů na Kancelar");
}

TEST_F(JobPath, PrinterIsFixedBeforeTheFirstByte)
{
    auto client = connect();
    ASSERT_TRUE(eventually([&] { return host.printerRequests == 1; }));
    host.setPrinter("Jina");
    client->sendAll(bytesOf("data"));
    client->close();
    ASSERT_TRUE(host.waitForLines(1));
    EXPECT_EQ(host.lines()[0], "5.3.24 14:07:09 OK: [127.0.0.1] 4 bytů na Kancelar");
}

TEST_F(JobPath, JobWithoutAPrinterIsNotSpooledButGetsTheFailureLine)
{
    host.setPrinter("");
    sendJob(host.port(), bytesOf("dropped"));
    ASSERT_TRUE(host.waitForLines(1));
    EXPECT_EQ(host.lines()[0], "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na ");
    ASSERT_TRUE(idle());
    EXPECT_TRUE(spooler.calls().empty());
}

TEST_F(JobPath, SpoolFailuresGiveTheFailureLine)
{
    struct Case {
        const char* name;
        void (*inject)(FakeSpooler&);
    };
    const Case cases[] = {
        {"unknown printer", [](FakeSpooler& s) { s.printers = {"Other"}; }},
        {"document not taken at its end", [](FakeSpooler& s) { s.failFinish = true; }},
        {"piece refused", [](FakeSpooler& s) { s.failWriteNumber = 1; }},
    };
    for (const Case& c : cases) {
        FakeSpooler failing;
        c.inject(failing);
        TestHost h{"Nikde", &failing, &clock};
        h.start(0);
        sendJob(h.port(), bytesOf("job"));
        ASSERT_TRUE(h.waitForLines(1)) << c.name;
        EXPECT_EQ(h.lines()[0], "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na Nikde") << c.name;
    }
}

TEST_F(JobPath, LinesComeInTheOrderSpoolingFinished)
{
    auto first = connect();
    first->sendAll(bytesOf("first"));
    ASSERT_TRUE(eventually([&] { return host.printerRequests == 1; }));
    sendJob(host.port(), bytesOf("second!"));
    ASSERT_TRUE(host.waitForLines(1));
    first->close();
    ASSERT_TRUE(host.waitForLines(2));
    EXPECT_EQ(host.lines()[0], "5.3.24 14:07:09 OK: [127.0.0.1] 7 bytů na Kancelar");
    EXPECT_EQ(host.lines()[1], "5.3.24 14:07:09 OK: [127.0.0.1] 5 bytů na Kancelar");
    EXPECT_EQ(spooler.documentsFor("Kancelar").size(), 2u);
}

TEST_F(JobPath, StopEndsAnIdleConnectionAndWaitsForItsWorker)
{
    auto client = connect();
    client->sendAll(bytesOf("partial"));
    ASSERT_TRUE(eventually([&] { return host.server().connectionCount() == 1; }));
    auto stopped = std::async(std::launch::async, [&] { host.stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(host.server().connectionCount(), 0u);
    EXPECT_FALSE(host.server().active());
    std::byte buf[8];
    EXPECT_EQ(client->receive(buf), 0u);  // the server ended the connection
    // A job cut off by a stop is printed as far as the server had read it,
    // and its line says it was cut (every job's end is logged).
    for (const std::string& line : host.lines()) {
        EXPECT_EQ(line, "5.3.24 14:07:09 OK: [127.0.0.1] 7 bytů na Kancelar přerušeno");
        EXPECT_EQ(spooler.document(), "partial");
    }
}

TEST_F(JobPath, PortInUseFailsTheStartAndStaysStopped)
{
    TestHost other{"Kancelar", &spooler, &clock};
    try {
        other.start(host.port());
        FAIL() << "second listener started";
    } catch (const platform::SocketError& e) {
        EXPECT_STREQ(e.what(), "Socket Error # 10048\r\nAddress already in use.");
    }
    EXPECT_FALSE(other.server().active());
    EXPECT_TRUE(other.server().boundPorts().empty());
}

TEST_F(JobPath, ALaterStartBindsAnew)
{
    const std::uint16_t before = host.port();
    host.stop();
    EXPECT_THROW(platform::systemSockets().connectLoopback(AddressFamily::IPv4, before),
                 platform::SocketError);
    host.start(before);
    EXPECT_EQ(host.port(), before);
    sendJob(host.port(), bytesOf("again"));
    ASSERT_TRUE(host.waitForLines(1));
}

// A client the allow list refuses: the connection is closed before a byte is
// read, nothing reaches the spooler, one failure line names the client.
TEST_F(JobPath, RefusedClientIsClosedAndNeverSpooled)
{
    host.stop();
    host.allowedClients = lintra::job::AllowList::parse("192.0.2.0/24, fd00::/8");
    host.start(0);
    std::vector<AddressFamily> families{AddressFamily::IPv4};
    if (host.port(AddressFamily::IPv6) != 0)
        families.push_back(AddressFamily::IPv6);
    for (const AddressFamily f : families) {
        auto client = connect(f);
        std::byte buf[16];
        EXPECT_EQ(client->receive(buf), 0u);  // closed by the server, unasked
    }
    ASSERT_TRUE(host.waitForLines(families.size()));
    EXPECT_EQ(host.lines()[0], "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na Kancelar");
    if (families.size() == 2) {
        EXPECT_EQ(host.lines()[1], "5.3.24 14:07:09 Chyba: [0:0:0:0:0:0:0:1] tisk na Kancelar");
    }
    // Bytes sent anyway go nowhere.
    for (const AddressFamily f : families) {
        try {
            sendJob(host.port(f), bytesOf(std::string(100000, 'x')), f);
        } catch (const platform::SocketError&) {
            // the server may reset the connection while the bytes go out
        }
    }
    ASSERT_TRUE(host.waitForLines(2 * families.size()));
    EXPECT_TRUE(idle());
    EXPECT_TRUE(spooler.calls().empty());

    // The loopback addresses in the list: both families print.
    host.stop();
    host.allowedClients = lintra::job::AllowList::parse("127.0.0.1 ::1");
    host.start(0);
    for (const AddressFamily f : families)
        sendJob(host.port(f), bytesOf("ok"), f);
    ASSERT_TRUE(host.waitForLines(3 * families.size()));
    EXPECT_EQ(spooler.documentsFor("Kancelar"), std::vector<std::string>(families.size(), "ok"));
}

// No job ends without a log line, whatever stops it: a missing printer name,
// a printer the spooler does not know, a read cut off after some bytes (its
// bytes are printed and the line says it was cut), a job that could not be
// held. A connection that brought no byte at all is no job and leaves no
// line. The client sees a clean close only for a job that was printed (or
// that was no job).
TEST(JobHandler, EveryJobThatBroughtBytesEndsWithALine)
{
    struct Case {
        const char* name;
        const char* printer;
        const char* bytes;
        bool stopped;  // the listener's stop cut the reading off
        bool held;
        const char* line;  // nullptr: no line
        bool spooled;
        const char* closed;  // "clean", "reset", "" (left to the listener, which resets)
    };
    const Case cases[] = {
        {"printed", "Kancelar", "job", false, true, "5.3.24 14:07:09 OK: [10.0.0.7] 3 bytů na Kancelar", true,
         "clean"},
        {"no printer name", "", "job", false, true, "5.3.24 14:07:09 Chyba: [10.0.0.7] tisk na ", false,
         "reset"},
        {"unknown printer", "Ghost", "job", false, true, "5.3.24 14:07:09 Chyba: [10.0.0.7] tisk na Ghost",
         false, "reset"},
        {"cut off after bytes", "Kancelar", "job", true, true,
         "5.3.24 14:07:09 OK: [10.0.0.7] 3 bytů na Kancelar přerušeno", true, "clean"},
        {"cut off without a printer", "", "job", true, true, "5.3.24 14:07:09 Chyba: [10.0.0.7] tisk na ",
         false, "reset"},
        {"not held", "Kancelar", "job", false, false, "5.3.24 14:07:09 Chyba: [10.0.0.7] tisk na Kancelar",
         false, "reset"},
        {"cut off before a byte", "Kancelar", "", true, true, nullptr, false, "clean"},
        {"closed without a byte", "", "", false, true, nullptr, false, "clean"},
        {"failed before a byte", "Kancelar", "", false, false, nullptr, false, ""},
    };
    for (const Case& c : cases) {
        FakeSpooler spooler;
        spooler.printers = {"Kancelar"};
        FakeClock clock;
        TestHost host{c.printer, &spooler, &clock};
        lintra::job::JobInProgress run = lintra::job::openJob(host, "10.0.0.7");
        lintra::job::fixPrinter(host, *run.job);
        run.bytes->append(bytesOf(c.bytes));
        run.stopped = c.stopped;
        run.held = c.held;
        std::string closed;
        lintra::job::completeJob(host, std::move(run), [&](bool safe) { closed = safe ? "clean" : "reset"; });
        if (c.line) {
            ASSERT_TRUE(host.waitForLines(1)) << c.name;
            EXPECT_EQ(host.lines(), std::vector<std::string>{c.line}) << c.name;
        } else {
            // The host's queue runs steps in order: a marker step queued after
            // the job shows that the job queued none.
            host.queueLogStep([&host] { host.logSink("marker"); });
            ASSERT_TRUE(host.waitForLines(1)) << c.name;
            EXPECT_EQ(host.lines(), std::vector<std::string>{"marker"}) << c.name;
        }
        EXPECT_EQ(spooler.documentsFor("Kancelar").size(), c.spooled ? 1u : 0u) << c.name;
        EXPECT_EQ(closed, c.closed) << c.name;
    }
}

// A client that sends part of a job and then falls silent (its machine gone,
// its FIN lost) ends as a reset ends it once the time-out has passed: what
// arrived is printed with its cut line, and the client sees the close. Another
// client meanwhile is served at once.
TEST_F(JobPath, AJobSilentForTheTimeOutIsPrintedAndClosed)
{
    host.stop();
    host.server().receiveTimeout = 1s;
    host.start(0);

    auto silent = connect();
    silent->sendAll(bytesOf("the first half"));
    const auto sent = std::chrono::steady_clock::now();
    sendJob(host.port(), bytesOf("beside it"));
    ASSERT_TRUE(host.waitForLines(1));
    EXPECT_EQ(host.lines()[0], "5.3.24 14:07:09 OK: [127.0.0.1] 9 bytů na Kancelar");

    std::byte b[16];
    EXPECT_EQ(silent->receive(b), 0u);  // the server's close
    const auto waited = std::chrono::steady_clock::now() - sent;
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 20s);
    ASSERT_TRUE(host.waitForLines(2));
    EXPECT_EQ(host.lines()[1], "5.3.24 14:07:09 OK: [127.0.0.1] 14 bytů na Kancelar přerušeno");
    EXPECT_EQ(spooler.documentsFor("Kancelar"), (std::vector<std::string>{"beside it", "the first half"}));
}

// At the connection limit the listener takes no more: the next client waits
// in the system's accept queue, unserved but not refused, and is served as
// soon as a connection has ended; nobody gets a failure line.
TEST_F(JobPath, AtTheConnectionLimitTheNextClientWaitsAndIsServedOnceOneEnds)
{
    host.stop();
    host.server().maxConnections = 2;
    host.start(0);

    auto first = connect();
    auto second = connect();
    eventually([&] { return host.server().connectionCount() == 2; });
    ASSERT_EQ(host.server().connectionCount(), 2u);

    auto waiting = connect();  // completed by the system's queue
    waiting->sendAll(bytesOf("third"));
    waiting->shutdownSend();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(host.server().connectionCount(), 2u);
    EXPECT_TRUE(host.lines().empty());

    first->close();  // brought no byte: no job, no line
    ASSERT_TRUE(host.waitForLines(1));
    EXPECT_EQ(host.lines()[0], "5.3.24 14:07:09 OK: [127.0.0.1] 5 bytů na Kancelar");
    std::byte b[16];
    EXPECT_EQ(waiting->receive(b), 0u);
    second->close();
    EXPECT_TRUE(idle());
    EXPECT_EQ(host.lines().size(), 1u);
    EXPECT_EQ(spooler.documentsFor("Kancelar"), std::vector<std::string>{"third"});
}

// A job past the size limit is not taken: its client's connection is reset
// mid-send and the job gets its failure line, while a job beside it prints.
TEST_F(JobPath, AJobPastTheSizeLimitIsResetWithItsFailureLineAndOthersPrint)
{
    host.stop();
    host.maxJobBytes = 1 << 20;
    host.start(0);

    auto large = connect();
    const std::vector<std::byte> piece(256 * 1024, std::byte{'x'});
    large->sendAll(piece);  // within the limit so far
    sendJob(host.port(), bytesOf("beside"));
    ASSERT_TRUE(host.waitForLines(1));
    EXPECT_EQ(host.lines()[0], "5.3.24 14:07:09 OK: [127.0.0.1] 6 bytů na Kancelar");

    // However large the system's buffers, the reset comes long before 256 MiB.
    bool reset = false;
    for (int i = 0; i < 1024 && !reset; ++i) {
        try {
            large->sendAll(piece);
        } catch (const platform::SocketError&) {
            reset = true;
        }
    }
    EXPECT_TRUE(reset);
    ASSERT_TRUE(host.waitForLines(2));
    EXPECT_EQ(host.lines()[1], "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na Kancelar");
    EXPECT_EQ(spooler.documentsFor("Kancelar"), std::vector<std::string>{"beside"});
}

// Every connection the listener took ends with a line, even when its job
// could not be begun: a host that cannot tell the printer gets the failure
// line, and the client sees the reset, never a clean close.
// So it is whether the host answers at once or on a worker.
TEST_F(JobPath, AJobWhosePrinterCannotBeToldGetsItsFailureLineAndAReset)
{
    host.failPrinterRequests = true;
    std::size_t lines = 0;
    for (const bool atOnce : {true, false}) {
        SCOPED_TRACE(atOnce ? "answers at once" : "answers on a worker");
        host.answersAtOnce = atOnce;
        auto client = connect();
        client->sendAll(bytesOf("data"));
        client->shutdownSend();
        std::byte b[16];
        EXPECT_EQ(client->receive(b), 0u);
        // Wine's Winsock ends a reset connection as if it were closed.
        if (!lintra::testing::runningUnderWine()) {
            EXPECT_TRUE(client->endedByReset());
        }
        ASSERT_TRUE(host.waitForLines(++lines));
        EXPECT_EQ(host.lines().back(), "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na ");
    }
    EXPECT_TRUE(spooler.calls().empty());
}

// Idle connections cost no thread: 2,000 of them stay open while jobs
// beside them print, and the process has no more threads than the shared
// I/O threads and worker pool add to what it had before.
TEST_F(JobPath, TwoThousandIdleConnectionsHoldNoThreadsWhileJobsPrint)
{
    constexpr std::size_t kIdle = 2000;
    platform::raiseOpenFileLimit();
    // Both ends of every connection are in this process.
    if (platform::connectionLimit() < 2 * kIdle + 100)
        GTEST_SKIP() << "too few descriptors for " << kIdle << " connections";
    host.stop();
    const std::size_t before = platform::processThreadCount();
    host.start(0);
    std::vector<std::unique_ptr<platform::ClientSocket>> idle;
    for (std::size_t i = 0; i < kIdle; ++i) {
        idle.push_back(connect());
        if (i % 2 == 0)
            idle.back()->sendAll(bytesOf("half a job"));
    }
    ASSERT_TRUE(eventually([&] { return host.server().connectionCount() == kIdle; }, 60s));
    for (int i = 0; i < 10; ++i)
        sendJob(host.port(), bytesOf("beside " + std::to_string(i)));
    ASSERT_TRUE(host.waitForLines(10));
    // A handful beside: the system's own (Wine starts one for its sockets).
    constexpr std::size_t kHandful = 4;
    const std::size_t during = platform::processThreadCount();
    EXPECT_LE(during,
              before + lintra::job::Listener::kIoThreads + lintra::job::Listener::workerCount() + kHandful)
        << before << " threads before the start";
    EXPECT_TRUE(eventually([&] { return host.server().connectionCount() == kIdle; }));
    EXPECT_EQ(spooler.documentsFor("Kancelar").size(), 10u);
    idle.clear();  // their clean ends: the half jobs print
    ASSERT_TRUE(eventually([&] { return host.server().connectionCount() == 0; }, 60s));
    ASSERT_TRUE(host.waitForLines(10 + kIdle / 2));
}

namespace {

// A spooler whose printer "Pomala" does not answer until the gate opens (a
// CUPS that hangs); every other printer is the fake's at once.
class HangingSpooler final : public platform::Spooler {
public:
    explicit HangingSpooler(FakeSpooler& fake) : fake_(fake) {}
    void open()
    {
        if (!opened_.valid() || opened_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            gate_.set_value();
    }
    std::atomic<int> waiting{0};

    platform::Result<std::unique_ptr<platform::RawDocument>>
    startRawDocument(const std::string& printer, const std::string& name) override
    {
        if (printer == "Pomala") {
            ++waiting;
            opened_.wait();
        }
        return fake_.startRawDocument(printer, name);
    }
    std::vector<std::string> printerNames() override { return fake_.printerNames(); }
    std::optional<std::string> defaultPrinter() override { return fake_.defaultPrinter(); }

private:
    FakeSpooler& fake_;
    std::promise<void> gate_;
    std::shared_future<void> opened_ = gate_.get_future().share();
};

}  // namespace

// A printer whose spooler hangs holds one worker: more of its jobs than
// the pool has workers wait behind the first, in their printer's queue,
// while another printer's job prints past them and new connections are
// still read. Once it answers, its jobs print, the first first.
TEST(JobQueues, AHungPrinterHoldsOneWorkerWhileAnotherPrinterPrints)
{
    FakeSpooler fake;
    HangingSpooler spooler(fake);
    FakeClock clock;
    TestHost slow{"Pomala", &spooler, &clock};
    TestHost fast{"Rychla", &spooler, &clock};
    // However the test ends, the spooler answers before the hosts stop.
    const struct Opener {
        HangingSpooler& spooler;
        ~Opener() { spooler.open(); }
    } opener{spooler};
    slow.start(0);
    fast.start(0);
    sendJob(slow.port(), bytesOf("slow 0"));
    ASSERT_TRUE(eventually([&] { return spooler.waiting == 1; }));
    const std::size_t behind = lintra::job::Listener::workerCount() + 1;
    for (std::size_t i = 1; i <= behind; ++i)
        sendJob(slow.port(), bytesOf("slow " + std::to_string(i)));

    sendJob(fast.port(), bytesOf("fast"));
    ASSERT_TRUE(fast.waitForLines(1));
    EXPECT_EQ(fast.lines()[0], "5.3.24 14:07:09 OK: [127.0.0.1] 4 bytů na Rychla");
    EXPECT_EQ(spooler.waiting, 1);  // the others wait in the queue, not in the spooler
    EXPECT_TRUE(slow.lines().empty());

    spooler.open();
    ASSERT_TRUE(slow.waitForLines(behind + 1));
    const std::vector<std::string> documents = fake.documentsFor("Pomala");
    ASSERT_EQ(documents.size(), behind + 1);
    EXPECT_EQ(documents.front(), "slow 0");
}

// A host whose printer answer waits (the desktop asks its main thread) is
// asked on a worker, never on an I/O thread: while one answer hangs, the
// jobs of connections already open on every I/O thread go on and print.
TEST(JobQueues, APrinterAnswerThatWaitsHoldsAWorkerNotAnIoThread)
{
    // The gate outlives the host, whose stop waits for the held answer.
    std::promise<void> gate;
    const std::shared_future<void> opened = gate.get_future().share();
    FakeSpooler spooler;
    FakeClock clock;
    TestHost host{"Kancelar", &spooler, &clock};
    host.answersAtOnce = false;
    constexpr int kOpen = 24;  // spread over the I/O threads as they take them
    host.beforePrinterAnswer = [&] {
        if (host.printerRequests == kOpen + 1)
            opened.wait();
    };
    const struct Opener {
        std::promise<void>& gate;
        ~Opener() { gate.set_value(); }
    } opener{gate};
    host.start(0);
    std::vector<std::unique_ptr<platform::ClientSocket>> clients;
    for (int i = 0; i < kOpen; ++i) {
        clients.push_back(platform::systemSockets().connectLoopback(AddressFamily::IPv4, host.port()));
        ASSERT_TRUE(eventually([&] { return host.printerRequests == i + 1; }));
    }
    auto held = platform::systemSockets().connectLoopback(AddressFamily::IPv4, host.port());
    ASSERT_TRUE(eventually([&] { return host.printerRequests == kOpen + 1; }));
    for (const auto& client : clients) {
        client->sendAll(bytesOf("job"));
        client->shutdownSend();
    }
    ASSERT_TRUE(host.waitForLines(kOpen, 10s));
    EXPECT_EQ(spooler.documentsFor("Kancelar").size(), static_cast<std::size_t>(kOpen));
}

// A job past the memory budget goes to its printer while it still arrives:
// the spooler has most of what was sent before the client sends the rest.
// Its end decides as for any job: a close prints it byte for byte, a reset
// prints what arrived with its cut line, the size limit passed abandons the
// started document with the failure line. A job for the same printer sent
// meanwhile waits behind it and prints after it.
TEST(SpilledJobStream, IsSpooledWhileItArrivesAndEndsAsItsConnectionDoes)
{
    constexpr std::size_t kMiB = 1024 * 1024;
    constexpr std::size_t kBudget = 4 * kMiB;
    constexpr std::size_t kFirst = 12 * kMiB;  // sent before the spooler must have some
    constexpr std::size_t kRest = 6 * kMiB;
    enum class End { Close, Reset, PastTheLimit, CloseWithAJobBehind };
    const struct {
        const char* name;
        End end;
        const char* line;  // the streamed job's line, without its byte count
    } cases[] = {
        {"closed", End::Close, " bytů na Kancelar"},
        {"reset", End::Reset, " bytů na Kancelar přerušeno"},
        {"past the size limit", End::PastTheLimit, "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na Kancelar"},
        {"closed with a job behind it", End::CloseWithAJobBehind, " bytů na Kancelar"},
    };
    std::string data(kFirst + kRest, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    const std::vector<std::byte> held = bytesOf(data);
    const std::span<const std::byte> bytes(held);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lintra::testing::TempFolder folder;
        const auto files = platform::spillFilesIn(lintra::testing::TempFolder::pathText(folder.path()));
        lintra::job::MemoryBudget budget(kBudget);
        FakeSpooler spooler;
        FakeClock clock;
        TestHost host{"Kancelar", &spooler, &clock};
        host.useMemoryBudget(budget);
        host.useSpillFiles(*files);
        if (c.end == End::PastTheLimit)
            host.maxJobBytes = kFirst + kRest / 2;
        host.start(0);

        auto client = platform::systemSockets().connectLoopback(AddressFamily::IPv4, host.port());
        client->sendAll(bytes.first(kFirst));
        ASSERT_TRUE(eventually([&] { return spooler.bytesTaken() >= kFirst - 2 * kMiB; }, 60s))
            << spooler.bytesTaken() << " bytes taken while the job arrives";
        const std::string behind = "behind";
        if (c.end == End::CloseWithAJobBehind) {
            sendJob(host.port(), bytesOf(behind));
            std::this_thread::sleep_for(100ms);  // it would print by now if it did not wait
            EXPECT_TRUE(host.lines().empty());
        }
        std::size_t arrived = data.size();
        if (c.end == End::Reset) {
            client->reset();
        } else {
            try {
                client->sendAll(bytes.subspan(kFirst));
                client->close();
            } catch (const platform::SocketError&) {
                EXPECT_EQ(c.end, End::PastTheLimit);  // the server reset it
            }
        }
        ASSERT_TRUE(host.waitForLines(c.end == End::CloseWithAJobBehind ? 2 : 1, 60s));
        const std::vector<std::string> lines = host.lines();
        const std::vector<std::string> documents = spooler.documentsFor("Kancelar");
        if (c.end == End::PastTheLimit) {
            EXPECT_EQ(lines[0], c.line);
            EXPECT_TRUE(documents.empty());
            const std::vector<std::string> calls = spooler.calls();
            EXPECT_NE(std::find(calls.begin(), calls.end(), "abandon"), calls.end());
            continue;
        }
        ASSERT_FALSE(documents.empty());
        if (c.end == End::Reset)
            arrived = documents[0].size();
        EXPECT_GE(arrived, kFirst);
        EXPECT_TRUE(documents[0] == data.substr(0, arrived)) << documents[0].size() << " bytes";
        EXPECT_EQ(lines[0], "5.3.24 14:07:09 OK: [127.0.0.1] " + std::to_string(arrived) + c.line);
        if (c.end == End::CloseWithAJobBehind) {
            EXPECT_EQ(documents, (std::vector<std::string>{data, behind}));
            EXPECT_EQ(lines[1], "5.3.24 14:07:09 OK: [127.0.0.1] 6 bytů na Kancelar");
        } else {
            EXPECT_EQ(documents.size(), 1u);
        }
    }
}

// A job spooled while it arrives holds a worker until its bytes end: more
// such jobs than the pool has workers, each from a client that stalls,
// hold half of them at most, so another printer's job prints while they
// all still arrive; each of them prints whole once its client closes.
TEST(SpilledJobStream, ClientsThatStallHoldHalfTheWorkersAtMost)
{
    constexpr std::size_t kMiB = 1024 * 1024;
    const std::size_t stalled = lintra::job::Listener::workerCount();
    lintra::testing::TempFolder folder;
    const auto files = platform::spillFilesIn(lintra::testing::TempFolder::pathText(folder.path()));
    lintra::job::MemoryBudget budget(kMiB);
    FakeSpooler spooler;
    FakeClock clock;
    std::vector<std::unique_ptr<TestHost>> hosts;
    for (std::size_t i = 0; i <= stalled; ++i) {
        hosts.push_back(std::make_unique<TestHost>("P" + std::to_string(i), &spooler, &clock));
        hosts.back()->useMemoryBudget(budget);
        hosts.back()->useSpillFiles(*files);
        hosts.back()->start(0);
    }
    const std::string part(3 * kMiB, 's');
    std::vector<std::unique_ptr<platform::ClientSocket>> clients;
    for (std::size_t i = 0; i < stalled; ++i) {
        clients.push_back(platform::systemSockets().connectLoopback(AddressFamily::IPv4, hosts[i]->port()));
        clients.back()->sendAll(bytesOf(part));
    }
    // The jobs that may stream have taken their workers (their spooler has
    // bytes of each); the others would have by now.
    const std::size_t streams = stalled / 2;
    ASSERT_TRUE(eventually([&] { return spooler.bytesTaken() >= streams * kMiB; }, 60s))
        << spooler.bytesTaken();
    std::this_thread::sleep_for(200ms);

    sendJob(hosts[stalled]->port(), bytesOf("beside"));
    ASSERT_TRUE(hosts[stalled]->waitForLines(1));
    EXPECT_EQ(hosts[stalled]->lines()[0],
              "5.3.24 14:07:09 OK: [127.0.0.1] 6 bytů na P" + std::to_string(stalled));

    for (std::size_t i = 0; i < stalled; ++i) {
        clients[i]->sendAll(bytesOf(part));
        clients[i]->close();
    }
    for (std::size_t i = 0; i < stalled; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(hosts[i]->waitForLines(1, 60s));
        EXPECT_EQ(spooler.documentsFor("P" + std::to_string(i)), std::vector<std::string>{part + part});
    }
}
