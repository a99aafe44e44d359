// A run of refused connections from one address, summed up: the first few
// get their own failure line as any refused job, the rest are counted and
// told in one line per second and address ("... 1234 odmítnutých spojení na
// ..."), so a client that the allow list refuses cannot flood the log. A
// second without a refusal from the address ends its run. Each printer (a
// port of its own) counts its refusals apart.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace lintra::job {

// The counting, without threads or clocks of its own: every call is given
// the time.
class RefusalCounter {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr int kOwnLines = 5;
    static constexpr std::chrono::seconds kPeriod{1};
    // Beyond this many addresses, those whose run has ended are forgotten at
    // once rather than at the next summing.
    static constexpr std::size_t kSweepAbove = 4096;

    struct Sum {
        std::string address;
        std::string printer;
        std::uint64_t count = 0;
    };

    // A refused connection from the address: true when it gets its own line,
    // false when it is counted into the address's next sum; `opensSum` (when
    // given) tells whether it is that sum's first.
    bool refused(const std::string& address, const std::string& printer, Time now, bool* opensSum = nullptr);
    // The sums whose second is over, each taken once; ended runs are forgotten.
    std::vector<Sum> takeDue(Time now);
    // When the next sum is due (none pending: nothing).
    std::optional<Time> nextDue() const;
    // How many addresses are kept (the memory a flood from many costs).
    std::size_t trackedAddresses() const { return runs_.size(); }

private:
    struct Run {
        int ownLines = 0;
        std::uint64_t counted = 0;
        std::optional<Time> due;
        Time last{};
    };
    void forgetEnded(Time now);

    // By address and printer.
    std::map<std::pair<std::string, std::string>, Run> runs_;
};

// The counter for a host: called on the connection's thread, its sums made
// into lines on the host's main thread by a timer of its own, handed there
// with `post` and written with `sink`. The owner stops it (or destroys it)
// before the main thread it posts to goes away.
class RefusalLog {
public:
    using Post = std::function<void(std::function<void()>)>;
    using Sink = std::function<void(const std::string&)>;

    RefusalLog(Post post, Sink sink, platform::Clock& clock);
    ~RefusalLog();
    RefusalLog(const RefusalLog&) = delete;
    RefusalLog& operator=(const RefusalLog&) = delete;

    // A refused connection: true when the caller logs it with its own
    // failure line as before.
    bool ownLine(const std::string& address, const std::string& printer);
    // Posts every sum counted so far now, however short its second (a stop
    // of the listener: its sums come before what follows).
    void flush();
    // Ends the timer; sums still pending are posted first.
    void stop();

private:
    void timerLoop();
    void postSums(std::vector<RefusalCounter::Sum> sums);

    Post post_;
    Sink sink_;
    platform::Clock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    RefusalCounter counter_;
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace lintra::job
