// The server side of the benchmarks: one of
//   ours   the real listener and job handler, spooling into a discarding
//          spooler, log steps run on a main-queue thread as in the hosts,
//          with the spool folder $TMPDIR/spool as the programs keep one;
//   nospool  the same without a spool folder (the job path before it had
//          one: a job the spooler cannot take fails);
//   away   ours with a spooler that refuses every job for a cause that
//          passes: each job is made safe in the spool folder;
//   status ours with the status endpoint fed by every job (its model and
//          its HTTP server on 127.0.0.1, "status_port N" printed after the
//          port), for the run with the page polled;
//   hold   the holding sink;  drain  the draining sink (bench/sinks.h).
// ours with --printer NAME sends the jobs there through the job path's routing
// spooler (socket://, file:; any other name: the discarding spooler).
// Prints "port N" (the IPv4 port) once it listens, serves until its standard
// input ends or --max-seconds pass, then stops and prints one line per
// figure: jobs, bytes, log_lines and budget_bytes (ours: the jobs' memory
// budget), base_rss_kib and peak_rss_kib (the process's resident high-water
// mark before serving and at the end), and the whole path's times
// (bench/pathtimes.h: ours to the end of the spool, the sinks to the end of
// the read); ours also spool_bytes and spool_seconds (the time from each
// document's start to its end, summed: a forwarding rate) and
// server_jobs_per_s (jobs logged per second from the first job's start to
// the last line). --read-size sets the sinks' read size (default 256 KiB), --backlog their listen backlog (default: the system's
// longest). --ports N (ours) serves N ports as a host with further printers
// does, each further one a ServedPort of its own: "ports A,B,..." follows the
// first port's line.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <atomic>
#include <optional>
#include <vector>

#include "bench/pathtimes.h"
#include "bench/sinks.h"
#include "job/jobhandler.h"
#include "job/jobspool.h"
#include "job/listener.h"
#include "job/mainqueue.h"
#include "job/routingspooler.h"
#include "job/servedport.h"
#include "status/statusmodel.h"
#include "status/statusserver.h"
#include "tests/fakes/fakednssd.h"
#include "tests/fakes/fakespooler.h"

namespace {

using namespace lintra;

using Clock = std::chrono::steady_clock;

// Times every document of the spooler it wraps, from its start to its end.
class TimedSpooler final : public platform::SpoolerInFront {
public:
    explicit TimedSpooler(platform::Spooler& inner) : SpoolerInFront(inner) {}

    platform::Result<std::unique_ptr<platform::RawDocument>>
    startJobDocument(const std::string& printer, const std::string& docName,
                     const platform::JobOrigin& origin) override
    {
        const auto start = Clock::now();
        auto document = behind().startJobDocument(printer, docName, origin);
        if (!document)
            return document.error();
        return std::unique_ptr<platform::RawDocument>(
            std::make_unique<Document>(*this, std::move(document).value(), start));
    }
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> nanoseconds{0};

private:
    class Document final : public platform::RawDocument {
    public:
        Document(TimedSpooler& owner, std::unique_ptr<RawDocument> inner, Clock::time_point start)
            : owner_(owner), inner_(std::move(inner)), start_(start)
        {}
        platform::Result<void> write(std::span<const std::byte> data) override
        {
            owner_.bytes += data.size();
            return inner_->write(data);
        }
        platform::Result<void> finish() override
        {
            auto r = inner_->finish();
            owner_.nanoseconds += static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count());
            return r;
        }

    private:
        TimedSpooler& owner_;
        std::unique_ptr<RawDocument> inner_;
        Clock::time_point start_;
    };
};

class BenchHost final : public job::JobHost {
public:
    explicit BenchHost(std::string printer) : printer_(std::move(printer))
    {
        spool.recording = false;
        spool.printers = {"bench"};
        spool.defaultName = "bench";
    }

    std::string jobPrinter() override
    {
        std::call_once(started_, [this] { first = Clock::now(); });
        return printer_;
    }
    // From its command line, as the service's comes from its settings.
    bool printerAnswersAtOnce() const override { return true; }
    // The status model takes every job, as the service's does.
    void jobFinished(const job::PrintJob& job, const std::string& timestamp) override
    {
        if (!status)
            return;
        status::JobRecord record;
        record.timeText = timestamp;
        record.client = job.clientAddress;
        record.printer = job.printer;
        record.bytes = job.byteCount;
        record.durationSeconds = std::chrono::duration<double>(job.duration).count();
        record.result =
            job.end == job::JobEnd::Printed ? status::JobResult::Printed : status::JobResult::Failed;
        status->jobFinished(record);
    }
    void queueLogStep(std::function<void()> step) override { queue.post(std::move(step)); }
    void logSink(const std::string&) override
    {
        ++lines;
        last = Clock::now();
    }
    platform::Spooler& spooler() override { return timing; }
    job::JobSpool* jobSpool() override { return folder.get(); }
    platform::SpillFiles& spillFiles() override
    {
        return folder ? folder->spillFiles() : JobHost::spillFiles();
    }

    std::unique_ptr<job::JobSpool> folder;
    job::MainQueue queue;
    // Takes every document and throws its bytes away, counting documents and
    // bytes: the benchmarks measure the job path, not a print system.
    testing::FakeSpooler spool;
    job::RoutingSpooler routing{spool};
    TimedSpooler timed{routing};
    bench::PathTimes times;
    bench::TimingSpooler timing{timed, times};
    std::uint64_t lines = 0;  // main-queue thread only
    Clock::time_point first;
    Clock::time_point last;  // main-queue thread only
    std::unique_ptr<status::StatusModel> status;  // mode status only

private:
    std::string printer_;
    std::once_flag started_;
};
// What the status endpoint asks of the host: one printer, the listener's
// open connections.
class BenchFeed final : public status::StatusFeed {
public:
    explicit BenchFeed(const job::Listener& listener) : listener_(listener) {}
    std::vector<status::PrinterRow> printers() override { return {{9100, "bench", "připravena", 0, ""}}; }
    std::int64_t spoolBytes() override { return 0; }
    std::int64_t connectionsOpen() override { return static_cast<std::int64_t>(listener_.connectionCount()); }
    status::Health health() override { return {}; }

private:
    const job::Listener& listener_;
};

// A figure from /proc/self/status in KiB ("VmHWM", "VmRSS"), 0 when absent.
std::uint64_t statusKib(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
    }
    return 0;
}

struct Options {
    std::string mode = "ours";
    std::string printer = "bench";
    int maxSeconds = 600;
    std::size_t readSize = bench::Sink::kReadSize;
    int backlog = lintra::platform::maxListenBacklog();
    int ports = 1;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: lintra-benchserver --mode ours|nospool|away|status|hold|drain [--printer NAME] "
                 "[--max-seconds S] "
                 "[--read-size BYTES] [--backlog N] [--ports N]\n");
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            usage();
        if (a == "--mode")
            o.mode = argv[++i];
        else if (a == "--printer")
            o.printer = argv[++i];
        else if (a == "--read-size")
            o.readSize = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
        else if (a == "--backlog")
            o.backlog = std::atoi(argv[++i]);
        else if (a == "--ports")
            o.ports = std::atoi(argv[++i]);
        else if (a == "--max-seconds")
            o.maxSeconds = std::atoi(argv[++i]);
        else
            usage();
    }
    if ((o.mode != "ours" && o.mode != "nospool" && o.mode != "away" && o.mode != "status" &&
         o.mode != "hold" && o.mode != "drain") ||
        o.readSize == 0 || o.ports < 1 || (o.ports > 1 && o.mode != "ours"))
        usage();
    return o;
}

// Waits until standard input ends or the time is up.
void waitForEnd(int maxSeconds)
{
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool ended = false;
    };
    auto state = std::make_shared<State>();
    // The reader may stay blocked when the time runs out: it is left behind
    // (with its own share of the state) and the process ends without it.
    std::thread([state] {
        while (std::cin.get() != std::char_traits<char>::eof()) {
        }
        const std::lock_guard lock(state->m);
        state->ended = true;
        state->cv.notify_all();
    }).detach();
    std::unique_lock lock(state->m);
    state->cv.wait_for(lock, std::chrono::seconds(maxSeconds), [&] { return state->ended; });
}

void report(const char* key, std::uint64_t value)
{
    std::printf("%s %llu\n", key, static_cast<unsigned long long>(value));
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    const std::uint64_t baseRss = statusKib("VmHWM");
    try {
        if (o.mode == "ours" || o.mode == "nospool" || o.mode == "away" || o.mode == "status") {
            BenchHost host(o.printer);
            if (o.mode != "nospool") {
                const char* tmp = std::getenv("TMPDIR");
                host.folder = std::make_unique<job::JobSpool>(
                    host, std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/spool");
                if (auto started = host.folder->start(); !started)
                    throw std::runtime_error("spool folder: " + started.error().text);
            }
            if (o.mode == "away") {
                host.spool.openFailurePasses = true;
                host.spool.failOpen = true;
            }
            std::thread mainThread([&] { host.queue.run(); });
            job::Listener server(&host);
            // Nothing is announced: the advertisers are never told of a
            // listener.
            testing::FakeDnsSd dnssd;
            std::vector<std::unique_ptr<job::ServedPort>> further;
            std::vector<job::Listener*> listeners{&server};
            for (int i = 1; i < o.ports; ++i) {
                further.push_back(std::make_unique<job::ServedPort>(
                    host, [&host] { return host.jobPrinter(); }, dnssd, [](const std::string&) {}));
                listeners.push_back(&further.back()->listener);
            }
            job::startAll(listeners);
            std::printf("port %u\n", static_cast<unsigned>(server.boundPorts().front()));
            if (!further.empty()) {
                std::string all = std::to_string(server.boundPorts().front());
                for (const auto& port : further)
                    all += "," + std::to_string(port->boundPort());
                std::printf("ports %s\n", all.c_str());
            }
            BenchFeed feed(server);
            std::unique_ptr<status::StatusServer> statusServer;
            if (o.mode == "status") {
                host.status = std::make_unique<status::StatusModel>(0, "");
                statusServer = std::make_unique<status::StatusServer>(*host.status, feed);
                (void)statusServer->start({{"127.0.0.1", 0}}, {});
                std::printf("status_port %u\n", static_cast<unsigned>(statusServer->boundPorts().at(0)));
            }
            std::fflush(stdout);
            waitForEnd(o.maxSeconds);
            if (statusServer)
                statusServer->stop();
            further.clear();
            server.setActive(false);
            const std::size_t waiting = host.folder ? host.folder->waitingCount() : 0;
            if (host.folder)
                host.folder->stop(std::chrono::seconds(1));
            host.queue.stop();
            mainThread.join();
            report("jobs", host.spool.documentsTaken());
            report("jobs_waiting", waiting);
            report("bytes", host.spool.bytesTaken());
            report("log_lines", host.lines);
            report("budget_bytes", job::MemoryBudget::process().limit());
            report("spool_bytes", host.timed.bytes.load());
            std::printf("spool_seconds %.6f\n", static_cast<double>(host.timed.nanoseconds.load()) / 1e9);
            const double serving = std::chrono::duration<double>(host.last - host.first).count();
            std::printf("server_jobs_per_s %.1f\n",
                        serving > 0 ? static_cast<double>(host.lines) / serving : 0.0);
            host.times.report();
        } else {
            bench::PathTimes times;
            bench::Sink sink(o.mode == "hold" ? bench::SinkKind::Hold : bench::SinkKind::Drain, o.backlog,
                             times, o.readSize);
            sink.start();
            std::printf("port %u\n", static_cast<unsigned>(sink.port()));
            std::fflush(stdout);
            waitForEnd(o.maxSeconds);
            sink.stop();
            report("jobs", sink.jobs());
            report("bytes", sink.bytes());
            times.report();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lintra-benchserver: %s\n", e.what());
        std::fflush(stdout);
        std::_Exit(1);
    }
    report("base_rss_kib", baseRss);
    report("peak_rss_kib", statusKib("VmHWM"));
    std::fflush(stdout);
    // The standard-input reader may still be blocked; do not wait for it.
    std::_Exit(0);
}
