// The load client: N jobs of one size from C concurrent connections to a
// loopback port. A job is: connect, send its bytes, close the sending side
// and wait until the server has closed its side, which it does once it has
// read the whole job; so a job's latency runs from the connect to the moment
// the server had every byte. With --reset-after K a job sends K bytes and
// then resets the connection instead. With --together every client connects
// first and all send only once every connection stands (one job per client);
// --connect-concurrency N lets at most N of those connects be under way at a
// time (otherwise all start at the same instant). With --max-seconds S the
// run ends after S seconds however far it got (a server that stalls for
// good on a lost connection): the jobs not done are counted as unfinished.
//
// A generated job (not --file) starts with a stamp: its connect's time on
// the steady clock in nanoseconds, 8 bytes, so the server can time the
// whole job path to its own end (bench/pathtimes.h).
//
// Prints one line per figure at the end: jobs_ok, connect_failures,
// send_failures, seconds, jobs_per_s, mb_per_s (10^6 bytes), latency_p50_ms,
// latency_p99_ms, latency_max_ms, unfinished, and start_ns (the first
// connect's time on the steady clock). Seconds run to the last job done.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace {

using namespace lintra;
using Clock = std::chrono::steady_clock;

struct Options {
    // Job k goes to ports[k % ports.size()]: one port, or several of one
    // server ("A,B,C").
    std::vector<std::uint16_t> ports;
    platform::AddressFamily family = platform::AddressFamily::IPv4;
    std::uint64_t jobs = 1;
    std::uint64_t size = 0;
    std::size_t clients = 1;
    std::optional<std::uint64_t> resetAfter;
    bool together = false;
    std::ptrdiff_t connectConcurrency = 0;  // 0: no limit
    int maxSeconds = 0;  // 0: no limit
    std::string file;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: lintra-load --port P[,P...] [--family 4|6] [--jobs N] [--size BYTES|--file PATH]\n"
                 "                   [--clients C] [--reset-after K] [--together] [--max-seconds S]\n"
                 "  sizes take K, M, G (binary) or k, m, g (decimal) suffixes\n");
    std::exit(2);
}

std::uint64_t parseSize(const std::string& text)
{
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str())
        usage();
    const std::string suffix = end;
    std::uint64_t unit = 1;
    if (suffix == "K")
        unit = 1024;
    else if (suffix == "M")
        unit = 1024ull * 1024;
    else if (suffix == "G")
        unit = 1024ull * 1024 * 1024;
    else if (suffix == "k")
        unit = 1000;
    else if (suffix == "m")
        unit = 1000ull * 1000;
    else if (suffix == "g")
        unit = 1000ull * 1000 * 1000;
    else if (!suffix.empty())
        usage();
    return n * unit;
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--together") {
            o.together = true;
            continue;
        }
        if (i + 1 >= argc)
            usage();
        const std::string v = argv[++i];
        if (a == "--port") {
            for (std::size_t at = 0; at <= v.size();) {
                const std::size_t comma = std::min(v.find(',', at), v.size());
                o.ports.push_back(static_cast<std::uint16_t>(std::stoul(v.substr(at, comma - at))));
                at = comma + 1;
            }
        } else if (a == "--family")
            o.family = v == "6" ? platform::AddressFamily::IPv6 : platform::AddressFamily::IPv4;
        else if (a == "--jobs")
            o.jobs = parseSize(v);
        else if (a == "--size")
            o.size = parseSize(v);
        else if (a == "--clients")
            o.clients = static_cast<std::size_t>(parseSize(v));
        else if (a == "--reset-after")
            o.resetAfter = parseSize(v);
        else if (a == "--file")
            o.file = v;
        else if (a == "--connect-concurrency")
            o.connectConcurrency = static_cast<std::ptrdiff_t>(parseSize(v));
        else if (a == "--max-seconds")
            o.maxSeconds = std::atoi(v.c_str());
        else
            usage();
    }
    if (o.ports.empty() || std::find(o.ports.begin(), o.ports.end(), 0) != o.ports.end() || o.clients == 0 ||
        (o.together && o.jobs != o.clients))
        usage();
    return o;
}

// The bytes of a job: a pattern block sent over and over, or a file, read
// piece by piece while it is sent (as a print command streams it).
struct Payload {
    std::vector<std::byte> block;
    std::string file;
};

constexpr std::size_t kPieceSize = 1024 * 1024;
constexpr std::size_t kStampSize = 8;

Payload makePayload(Options& o)
{
    Payload p;
    if (!o.file.empty()) {
        std::ifstream in(o.file, std::ios::binary | std::ios::ate);
        if (!in) {
            std::fprintf(stderr, "lintra-load: cannot read %s\n", o.file.c_str());
            std::exit(1);
        }
        o.size = static_cast<std::uint64_t>(in.tellg());
        p.file = o.file;
        return p;
    }
    p.block.resize(static_cast<std::size_t>(std::clamp<std::uint64_t>(o.size, 1, kPieceSize)));
    std::uint32_t x = 2463534242u;  // xorshift: not all zeros, not compressible
    for (std::byte& b : p.block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = std::byte(static_cast<unsigned char>(x));
    }
    return p;
}

struct Totals {
    std::atomic<std::uint64_t> ok{0};
    std::atomic<std::uint64_t> connectFailures{0};
    std::atomic<std::uint64_t> sendFailures{0};
    std::atomic<std::uint64_t> bytes{0};
    std::mutex mutex;
    std::vector<double> latencies;  // ms, of the jobs that went through
    Clock::time_point lastDone{};
};

// One job on a connection that stands (connected at `connected`). Returns
// the bytes sent.
std::uint64_t sendJob(platform::ClientSocket& socket, const Options& o, const Payload& p,
                      Clock::time_point connected)
{
    const std::uint64_t limit = o.resetAfter ? std::min(*o.resetAfter, o.size) : o.size;
    std::uint64_t sent = 0;
    if (p.file.empty() && limit >= kStampSize) {
        const auto stamp = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(connected.time_since_epoch()).count());
        std::byte bytes[kStampSize];
        std::memcpy(bytes, &stamp, kStampSize);
        socket.sendAll(bytes);
        sent = kStampSize;
    }
    if (!p.file.empty()) {
        std::ifstream in(p.file, std::ios::binary);
        std::vector<char> piece(kPieceSize);
        while (sent < limit && in) {
            in.read(piece.data(),
                    static_cast<std::streamsize>(std::min<std::uint64_t>(kPieceSize, limit - sent)));
            const auto n = static_cast<std::size_t>(in.gcount());
            socket.sendAll(std::as_bytes(std::span(piece.data(), n)));
            sent += n;
        }
    } else {
        while (sent < limit) {
            const auto start = static_cast<std::size_t>(sent % p.block.size());
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(p.block.size() - start, limit - sent));
            socket.sendAll(std::span<const std::byte>(p.block).subspan(start, n));
            sent += n;
        }
    }
    if (o.resetAfter) {
        socket.reset();
        return sent;
    }
    socket.shutdownSend();
    std::byte sink[256];
    while (socket.receive(sink) != 0) {
    }
    socket.close();
    return sent;
}

void record(Totals& t, Clock::time_point start, std::uint64_t sent)
{
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const std::lock_guard lock(t.mutex);
    t.ok.fetch_add(1);
    t.bytes.fetch_add(sent);
    t.latencies.push_back(ms);
    t.lastDone = std::max(t.lastDone, Clock::now());
}

double percentile(std::vector<double>& v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank.
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(v.size()) + 0.999999);
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

}  // namespace

int main(int argc, char** argv)
{
    Options o = parse(argc, argv);
    const Payload payload = makePayload(o);
    platform::SocketLayer& sockets = platform::systemSockets();
    Totals totals;
    totals.latencies.reserve(static_cast<std::size_t>(o.jobs));
    std::atomic<std::uint64_t> next{0};
    std::barrier gate(static_cast<std::ptrdiff_t>(o.clients));
    std::counting_semaphore<> connecting(o.connectConcurrency > 0 ? o.connectConcurrency
                                                                  : static_cast<std::ptrdiff_t>(o.clients));

    const Clock::time_point begin = Clock::now();
    std::vector<std::thread> clients;
    clients.reserve(o.clients);
    for (std::size_t i = 0; i < o.clients; ++i) {
        clients.emplace_back([&] {
            if (o.together) {
                const Clock::time_point start = Clock::now();
                std::unique_ptr<platform::ClientSocket> socket;
                connecting.acquire();
                try {
                    socket = sockets.connectLoopback(o.family, o.ports[next.fetch_add(1) % o.ports.size()]);
                } catch (const std::exception&) {
                    totals.connectFailures.fetch_add(1);
                }
                connecting.release();
                gate.arrive_and_wait();
                if (!socket)
                    return;
                try {
                    record(totals, start, sendJob(*socket, o, payload, start));
                } catch (const std::exception&) {
                    totals.sendFailures.fetch_add(1);
                }
                return;
            }
            for (std::uint64_t job; (job = next.fetch_add(1)) < o.jobs;) {
                const Clock::time_point start = Clock::now();
                std::unique_ptr<platform::ClientSocket> socket;
                try {
                    socket = sockets.connectLoopback(o.family, o.ports[job % o.ports.size()]);
                } catch (const std::exception&) {
                    totals.connectFailures.fetch_add(1);
                    continue;
                }
                try {
                    record(totals, start, sendJob(*socket, o, payload, start));
                } catch (const std::exception&) {
                    totals.sendFailures.fetch_add(1);
                }
            }
        });
    }
    // The clients end, or the time is up: then those still waiting stay
    // behind and the process ends without them.
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    std::size_t done = 0;
    std::thread waiter([&] {
        for (std::thread& t : clients) {
            t.join();
            const std::lock_guard lock(doneMutex);
            ++done;
            doneChanged.notify_all();
        }
    });
    {
        std::unique_lock lock(doneMutex);
        const auto all = [&] { return done == clients.size(); };
        if (o.maxSeconds > 0)
            doneChanged.wait_for(lock, std::chrono::seconds(o.maxSeconds), all);
        else
            doneChanged.wait(lock, all);
    }

    const std::lock_guard lock(totals.mutex);
    const std::uint64_t ok = totals.ok.load();
    const std::uint64_t failed = totals.connectFailures.load() + totals.sendFailures.load();
    const std::uint64_t unfinished = o.jobs > ok + failed ? o.jobs - ok - failed : 0;
    const Clock::time_point end = unfinished > 0 ? totals.lastDone : Clock::now();
    const double seconds = std::max(std::chrono::duration<double>(end - begin).count(), 1e-9);

    std::vector<double>& lat = totals.latencies;
    const double p50 = percentile(lat, 0.50);
    const double p99 = percentile(lat, 0.99);
    const double max = lat.empty() ? 0 : *std::max_element(lat.begin(), lat.end());
    std::printf("jobs_ok %llu\n", static_cast<unsigned long long>(ok));
    std::printf("connect_failures %llu\n", static_cast<unsigned long long>(totals.connectFailures.load()));
    std::printf("send_failures %llu\n", static_cast<unsigned long long>(totals.sendFailures.load()));
    std::printf("unfinished %llu\n", static_cast<unsigned long long>(unfinished));
    std::printf("seconds %.4f\n", seconds);
    std::printf("jobs_per_s %.1f\n", static_cast<double>(ok) / seconds);
    std::printf("mb_per_s %.1f\n", static_cast<double>(totals.bytes.load()) / 1e6 / seconds);
    std::printf("latency_p50_ms %.3f\n", p50);
    std::printf("latency_p99_ms %.3f\n", p99);
    std::printf("latency_max_ms %.3f\n", max);
    std::printf("start_ns %lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(begin.time_since_epoch()).count()));
    std::fflush(stdout);
    if (unfinished > 0)
        std::_Exit(1);
    waiter.join();
    return failed == 0 ? 0 : 1;
}
