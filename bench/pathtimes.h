// The whole job path's times, measured on the server: every job the load
// client sends starts with a stamp, the client's steady clock (the system's
// monotonic clock, the same in every process) in nanoseconds at the job's
// connect. A job's path ends where the server is done with it: ours once the
// spooler has taken the whole document, the sinks once the job was read
// whole. Prints path_latency_p50_ms, path_latency_p99_ms,
// path_latency_max_ms and path_end_ns (the last job's end) for run.sh, which
// takes the client's start (start_ns) to make jobs/s of the whole path.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/spooler.h"

namespace lintra::bench {

inline constexpr std::size_t kStampSize = 8;

// The steady clock now, as the stamp counts it.
std::uint64_t stampNow();
// The stamp at the start of a job's first bytes (0: too short to hold one).
std::uint64_t stampOf(std::span<const std::byte> firstBytes);

class PathTimes {
public:
    // One job whose first bytes held `stamp`, ended now.
    void jobEnded(std::uint64_t stamp);
    void report();

private:
    std::mutex mutex_;
    std::vector<double> latencies_;  // ms
    std::uint64_t lastEnd_ = 0;
};

// A spooler in front of another that times every document it takes: from
// the stamp in its first piece to the end of its finish().
class TimingSpooler final : public platform::Spooler {
public:
    TimingSpooler(platform::Spooler& inner, PathTimes& times) : inner_(inner), times_(times) {}

    platform::Result<std::unique_ptr<platform::RawDocument>>
    startRawDocument(const std::string& printer, const std::string& docName) override;
    std::vector<std::string> printerNames() override { return inner_.printerNames(); }
    std::optional<std::string> defaultPrinter() override { return inner_.defaultPrinter(); }

private:
    platform::Spooler& inner_;
    PathTimes& times_;
};

}  // namespace lintra::bench
