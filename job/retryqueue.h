// The jobs that wait in the spool folder, tried again until they print: one
// queue per printer, in the order of arrival, each on a thread of its own.
// A job the spooler refuses for a cause that may pass waits 2 s, then twice
// as long each time up to 5 minutes, until it prints or has waited its
// keeping time; any other refusal gives it up at once. The log gets the OK
// line (or its "cut" form) when it prints, the failure line when it is given
// up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "job/spoolstore.h"
#include "platform/spooler.h"

namespace lintra::job {

struct RetryTiming {
    std::chrono::milliseconds firstDelay{2000};
    std::chrono::milliseconds maxDelay{5 * 60 * 1000};
    std::chrono::seconds keep{72 * 3600};
};

// The jobs waiting for one printer: how many, their bytes, and why (the
// spooler's last answer, or the reason they started waiting with).
struct WaitingJobs {
    std::size_t jobs = 0;
    std::int64_t bytes = 0;
    std::string reason;
};

// The spoolers of ports that print through one of their own (one that keeps
// the port's copies in its own folder), by port number: a job from such a
// port that waits in the spool folder is tried again through its port's.
using PortSpoolers = std::map<std::uint16_t, std::shared_ptr<platform::Spooler>>;

// How a waiting job ended.
enum class RetryOutcome { printed, givenUp };

class RetryQueue {
public:
    // Called on a queue's thread when a job has ended, after its file is gone.
    using Ended = std::function<void(const SpooledJob&, RetryOutcome)>;
    // Seconds since 1970 now (the system clock; a test's own).
    using Now = std::function<std::int64_t()>;

    RetryQueue(SpoolStore& store, platform::Spooler& spooler, Ended ended, RetryTiming timing = {},
               Now now = {});
    // Stops, waiting as long as the threads need.
    ~RetryQueue();
    RetryQueue(const RetryQueue&) = delete;
    RetryQueue& operator=(const RetryQueue&) = delete;

    // Puts the job at the end of its printer's queue (nothing once stopped:
    // its file waits for the next start); the reason it waits, when told,
    // stands for its printer until the spooler answers otherwise.
    void add(SpooledJob job, const std::string& reason = {});
    // The ports' own spoolers from now on; any other job goes through the
    // spooler the queue was made with.
    void setPortSpoolers(PortSpoolers spoolers);
    // Whether jobs of the printer are waiting (a new one must go behind them).
    bool waiting(const std::string& printer) const;
    std::size_t waitingCount() const;
    // The printers with waiting jobs.
    std::map<std::string, WaitingJobs> waitingJobs() const;

    // Ends the threads. One inside a spooler that does not answer is given
    // up to `grace` and then left running on its own; false then. Its job's
    // file stays, so the next start tries the job again.
    bool stop(std::chrono::milliseconds grace);

private:
    struct PrinterQueue {
        std::deque<SpooledJob> jobs;
        std::string reason;  // why they wait
        std::thread thread;
        bool running = false;
    };
    struct State;

    static void serve(std::shared_ptr<State> state, std::string printer);

    std::shared_ptr<State> state_;
};

}  // namespace lintra::job
