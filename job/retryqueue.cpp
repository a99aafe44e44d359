#include "job/retryqueue.h"

#include <algorithm>
#include <atomic>

#include "job/jobhandler.h"
#include "job/routingspooler.h"
#include "job/spoolwriter.h"

namespace lintra::job {

struct RetryQueue::State {
    State(SpoolStore& s, platform::Spooler& p, Ended e, RetryTiming t, Now n)
        : store(s), spooler(p), ended(std::move(e)), timing(t), now(std::move(n))
    {}

    SpoolStore& store;
    platform::Spooler& spooler;
    PortSpoolers portSpoolers;
    Ended ended;
    RetryTiming timing;
    Now now;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, PrinterQueue> printers;
    // The jobs in all queues; changed under the mutex, read without it, so
    // that the common answer "no printer has waiting jobs" takes no lock.
    std::atomic<std::size_t> waiting{0};
    std::size_t threadsRunning = 0;
    bool stopping = false;
};

namespace {

std::int64_t systemNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

RetryQueue::RetryQueue(SpoolStore& store, platform::Spooler& spooler, Ended ended, RetryTiming timing,
                       Now now)
    : state_(std::make_shared<State>(store, spooler, std::move(ended), timing,
                                     now ? std::move(now) : Now(systemNow)))
{}

RetryQueue::~RetryQueue() { stop(std::chrono::milliseconds::max()); }

void RetryQueue::add(SpooledJob job, const std::string& reason)
{
    const std::lock_guard lock(state_->mutex);
    if (state_->stopping)
        return;
    PrinterQueue& queue = state_->printers[job.job.printer];
    const std::string printer = job.job.printer;
    if (!reason.empty() && queue.reason.empty())
        queue.reason = reason;
    queue.jobs.push_back(std::move(job));
    ++state_->waiting;
    if (!queue.running) {
        if (queue.thread.joinable())
            queue.thread.join();  // it has ended: it only clears running as its last step
        queue.running = true;
        ++state_->threadsRunning;
        queue.thread = std::thread(serve, state_, printer);
    }
    state_->changed.notify_all();
}

void RetryQueue::setPortSpoolers(PortSpoolers spoolers)
{
    const std::lock_guard lock(state_->mutex);
    state_->portSpoolers = std::move(spoolers);
}

bool RetryQueue::waiting(const std::string& printer) const
{
    if (state_->waiting.load(std::memory_order_acquire) == 0)
        return false;
    const std::lock_guard lock(state_->mutex);
    const auto it = state_->printers.find(printer);
    return it != state_->printers.end() && !it->second.jobs.empty();
}

std::size_t RetryQueue::waitingCount() const { return state_->waiting.load(std::memory_order_acquire); }

std::map<std::string, WaitingJobs> RetryQueue::waitingJobs() const
{
    const std::lock_guard lock(state_->mutex);
    std::map<std::string, WaitingJobs> all;
    for (const auto& [printer, queue] : state_->printers) {
        if (queue.jobs.empty())
            continue;
        WaitingJobs& w = all[printer];
        w.jobs = queue.jobs.size();
        w.reason = queue.reason;
        for (const SpooledJob& job : queue.jobs)
            w.bytes += job.job.byteCount;
    }
    return all;
}

bool RetryQueue::stop(std::chrono::milliseconds grace)
{
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    const bool ended = grace == std::chrono::milliseconds::max()
        ? (state_->changed.wait(lock, [&] { return state_->threadsRunning == 0; }), true)
        : state_->changed.wait_for(lock, grace, [&] { return state_->threadsRunning == 0; });
    for (auto& [printer, queue] : state_->printers) {
        if (!queue.thread.joinable())
            continue;
        if (!queue.running)
            queue.thread.join();
        else
            queue.thread.detach();  // holds the state; ends when its spooler answers
    }
    return ended;
}

void RetryQueue::serve(std::shared_ptr<State> state, std::string printer)
{
    State& s = *state;
    std::unique_lock lock(s.mutex);
    PrinterQueue& queue = s.printers[printer];
    std::chrono::milliseconds delay = s.timing.firstDelay;
    while (!s.stopping && !queue.jobs.empty()) {
        SpooledJob job = queue.jobs.front();
        // Its port's own spooler, held while the job is with it.
        const auto own = s.portSpoolers.find(job.job.port);
        const std::shared_ptr<platform::Spooler> portSpooler =
            own != s.portSpoolers.end() ? own->second : nullptr;
        platform::Spooler& spooler = portSpooler ? *portSpooler : s.spooler;
        lock.unlock();
        platform::Result<void> printed = platform::SystemError{};
        try {
            auto bytes = s.store.openBytes(job);
            printed = bytes ? spoolJobDocument(printer, *bytes.value(), kDocumentName,
                                               platform::JobOrigin{job.job.clientAddress}, spooler)
                            : bytes.error();
        } catch (const std::exception& e) {
            // The file cannot be read back: the job cannot be printed.
            printed = platform::SystemError{0, e.what()};
        }
        const bool keepTrying =
            !printed && printed.error().passing && s.now() - job.arrivedAt < s.timing.keep.count();
        if (!keepTrying) {
            // A target's failure line says why it was not written.
            if (!printed && isTargetName(printer))
                job.job.failure = printed.error().text;
            (void)s.store.remove(job);
            s.ended(job, printed ? RetryOutcome::printed : RetryOutcome::givenUp);
        }
        lock.lock();
        if (keepTrying)
            queue.reason = printed.error().text;
        if (keepTrying) {
            s.changed.wait_for(lock, delay, [&] { return s.stopping; });
            delay = std::min(delay * 2, s.timing.maxDelay);
            continue;
        }
        queue.jobs.pop_front();
        --s.waiting;
        if (queue.jobs.empty())
            queue.reason.clear();
        delay = s.timing.firstDelay;
    }
    queue.running = false;
    --s.threadsRunning;
    s.changed.notify_all();
}

}  // namespace lintra::job
