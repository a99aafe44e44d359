/*
 * Measures a job's whole path, from the time its client stamped into the first bytes to the end of
 * its document. A wrapper around each document takes the stamp from the first write and hands it
 * over at the finish; the latencies gather under one mutex until the report sorts them.
 */
#include "bench/pathtimes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lintra::bench {

std::uint64_t stampNow()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::uint64_t stampOf(std::span<const std::byte> firstBytes)
{
    // Too short to hold a stamp: 0 means none, and jobEnded then records no latency.
    if (firstBytes.size() < kStampSize)
        return 0;
    std::uint64_t stamp = 0;
    std::memcpy(&stamp, firstBytes.data(), kStampSize);
    return stamp;
}

void PathTimes::jobEnded(std::uint64_t stamp)
{
    const std::uint64_t now = stampNow();
    const std::lock_guard lock(mutex_);
    // The clock is read before the lock, so threads can arrive here out of order.
    lastEnd_ = std::max(lastEnd_, now);
    // A stamp later than now would wrap the unsigned difference into a huge latency.
    if (stamp != 0 && stamp <= now)
        latencies_.push_back(static_cast<double>(now - stamp) / 1e6);
}

void PathTimes::report()
{
    const std::lock_guard lock(mutex_);
    std::vector<double>& v = latencies_;
    std::sort(v.begin(), v.end());
    // Nearest rank, as the load client takes its own.
    const auto at = [&](double q) {
        if (v.empty())
            return 0.0;
        // With 5 latencies and q 0.50, 2.5 + 0.999999 is cut to rank 3, index 2.
        const auto rank = static_cast<std::size_t>(q * static_cast<double>(v.size()) + 0.999999);
        return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
    };
    std::printf("path_latency_p50_ms %.3f\n", at(0.50));
    std::printf("path_latency_p99_ms %.3f\n", at(0.99));
    std::printf("path_latency_max_ms %.3f\n", v.empty() ? 0.0 : v.back());
    std::printf("path_end_ns %llu\n", static_cast<unsigned long long>(lastEnd_));
}

namespace {

class TimingDocument final : public platform::RawDocument {
public:
    TimingDocument(std::unique_ptr<platform::RawDocument> inner, PathTimes& times)
        : inner_(std::move(inner)), times_(times)
    {}
    platform::Result<void> write(std::span<const std::byte> bytes) override
    {
        // A stamp split over two writes is not joined: the job then goes untimed.
        if (first_) {
            stamp_ = stampOf(bytes);
            first_ = false;
        }
        return inner_->write(bytes);
    }
    platform::Result<void> finish() override
    {
        platform::Result<void> result = inner_->finish();
        // Comes after the inner finish so that its time counts, even when it failed.
        times_.jobEnded(stamp_);
        return result;
    }

private:
    std::unique_ptr<platform::RawDocument> inner_;
    PathTimes& times_;
    bool first_ = true;
    std::uint64_t stamp_ = 0;
};

}  // namespace

platform::Result<std::unique_ptr<platform::RawDocument>>
TimingSpooler::startRawDocument(const std::string& printer, const std::string& docName)
{
    auto document = inner_.startRawDocument(printer, docName);
    if (!document)
        return document;
    return std::unique_ptr<platform::RawDocument>(
        std::make_unique<TimingDocument>(std::move(document).value(), times_));
}

}  // namespace lintra::bench
