#include "job/listener.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "job/jobspool.h"
#include "job/routingspooler.h"
#include "job/workerpool.h"
#include "platform/socket.h"

namespace lintra::job {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

// How long an accept that failed (no descriptors or memory left) waits
// before the next one.
constexpr std::chrono::milliseconds kAcceptBackOff{10};
// The smallest connection limit beside which the I/O threads each accept.
constexpr std::size_t kShareAbove = 256;
// The most ready handlers (accepts, reads, timers) an I/O thread runs before
// each close it has put off.
constexpr int kReadyBeforeClose = 16;

}  // namespace

// The I/O threads, one io_context each, and the worker pool, shared by every
// listener that is active; made by the first start, ended with the last stop.
class Listener::Engine {
public:
    Engine() : pool_(std::make_unique<WorkerPool>(workerCount()))
    {
        for (std::size_t i = 0; i < kIoThreads; ++i) {
            contexts_.push_back(std::make_unique<asio::io_context>(1));
            guards_.emplace_back(contexts_.back()->get_executor());
        }
        for (std::size_t i = 0; i < kIoThreads; ++i)
            threads_.emplace_back([context = contexts_[i].get()] { serve(*context); });
    }

    ~Engine()
    {
        // The pool first: its tasks end by posting to the I/O threads. Every
        // connection has ended, so the I/O threads then run out of work (and
        // out of closes put off, which they run before they look for more).
        pool_.reset();
        guards_.clear();
        for (std::thread& t : threads_)
            t.join();
    }

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static std::shared_ptr<Engine> acquire()
    {
        static std::mutex mutex;
        static std::weak_ptr<Engine> current;
        const std::lock_guard lock(mutex);
        std::shared_ptr<Engine> engine = current.lock();
        if (!engine) {
            engine = std::make_shared<Engine>();
            current = engine;
        }
        return engine;
    }

    // On an I/O thread: the step (a connection's close) runs once nothing
    // else is ready on this thread, or after kReadyBeforeClose handlers at
    // most; elsewhere, or without memory to keep it, at once.
    static void putOff(const std::function<void()>& step)
    {
        if (putOff_ != nullptr) {
            try {
                putOff_->push_back(step);
                return;
            } catch (...) {
                // Done now rather than not at all.
            }
        }
        step();
    }

    std::size_t contextCount() const { return contexts_.size(); }
    asio::io_context& context(std::size_t i) { return *contexts_[i]; }
    // The I/O thread for the next connection, in turn.
    asio::io_context& nextContext() { return *contexts_[next_.fetch_add(1) % contexts_.size()]; }
    WorkerPool& pool() { return *pool_; }

    // A job spooled while it arrives holds a worker until its bytes end:
    // half the workers at most do that, so that slow clients never take the
    // pool from the other printers. True when the job may take one; it gives
    // it back with endStreaming().
    bool startStreaming()
    {
        std::size_t streams = streams_.load();
        while (streams < pool_->threadCount() / 2) {
            if (streams_.compare_exchange_weak(streams, streams + 1))
                return true;
        }
        return false;
    }
    void endStreaming() { streams_.fetch_sub(1); }

private:
    // An I/O thread's loop. The closes it was given wait until the handlers
    // that are ready have run: a close on loopback delivers the end to the
    // client and wakes it within the call, the costliest step the thread
    // takes, while the accepts and reads behind it are what a job's time
    // waits for. When nothing is ready, a close runs at once; with none to
    // do, the thread sleeps until a handler is ready.
    static void serve(asio::io_context& context)
    {
        std::deque<std::function<void()>> closes;
        putOff_ = &closes;
        for (;;) {
            if (closes.empty()) {
                if (context.run_one() == 0)
                    break;
                continue;
            }
            for (int ran = 0; ran < kReadyBeforeClose && context.poll_one() != 0; ++ran) {
            }
            const std::function<void()> close = std::move(closes.front());
            closes.pop_front();
            close();
        }
        putOff_ = nullptr;
    }

    static thread_local std::deque<std::function<void()>>* putOff_;

    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
    std::vector<std::thread> threads_;
    std::unique_ptr<WorkerPool> pool_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> streams_{0};  // jobs spooled while they arrive
};

thread_local std::deque<std::function<void()>>* Listener::Engine::putOff_ = nullptr;

// One run from a start to its stop: the accepting side. Each acceptor is
// used on its own I/O thread only (its handlers hold the run, so they may
// outlive it; once stopping is set they touch nothing else).
struct Listener::Run {
    struct Acceptor {
        asio::io_context* context = nullptr;
        std::unique_ptr<tcp::acceptor> socket;
        std::unique_ptr<asio::steady_timer> backOff;
        // The connections go to the I/O threads in turn (the system ties the
        // socket to one thread's queue); otherwise they stay on this one.
        bool spreads = false;
    };
    Listener* listener = nullptr;
    Engine* engine = nullptr;
    std::vector<Acceptor> acceptors;
    std::vector<bool> paused;  // at the connection limit; under the listener's lock
    std::size_t limit = 0;
    std::chrono::seconds timeout{0};
    std::atomic<bool> stopping{false};

    static void acceptNext(const std::shared_ptr<Run>& run, std::size_t acceptor);
    void take(tcp::socket socket);
    void dropUnserved(tcp::socket socket) noexcept;
};

// One accepted connection and its job. Everything that touches the socket
// while it is read runs on the connection's own I/O thread, one step at a
// time; the worker pool fixes the printer of a host that may wait for it
// and completes the job. The close follows, never inside the printer's
// queue (whose jobs run one at a time or a few at once: the close would
// hold up the next): on the worker that completed the job when the queue
// has nothing more for it, otherwise on the connection's I/O thread, behind
// its accepts and reads. Once the bytes are in, nothing on the I/O thread
// touches the socket again: a stop or a silence timer that comes later finds
// the connection no longer receiving.
class Listener::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Listener& listener, Engine& engine, JobHost& host, tcp::socket socket,
               std::chrono::seconds timeout)
        : listener_(listener), engine_(engine), host_(host), socket_(std::move(socket)), timeout_(timeout)
    {}

    std::list<std::weak_ptr<Connection>>::iterator entry;

    asio::any_io_executor executor() { return socket_.get_executor(); }

    // The first step on its thread: checks the client, fixes the printer
    // (here when the host answers at once, on the pool otherwise) and starts
    // reading meanwhile.
    void open()
    {
        try {
            const platform::NativeSocket native = nativeSocket();
            platform::prepareAccepted(native);
            run_ = openJob(host_, platform::peerAddress(native));
            const bool atOnce = host_.printerAnswersAtOnce();
            if (!host_.allowedClients.allows(run_.job->clientAddress)) {
                // Closed before a byte is read; the line needs the printer.
                close(true);
                const auto refuse = [self = shared_from_this()] {
                    fixPrinter(self->host_, *self->run_.job);
                    refuseJob(self->host_, self->run_.job);
                    self->listener_.ended(self->entry);
                };
                if (atOnce)
                    refuse();
                else
                    engine_.pool().post(refuse);
                return;
            }
            if (atOnce) {
                fixPrinter(host_, *run_.job);
                due_.store(1, std::memory_order_relaxed);  // the bytes only
            } else {
                engine_.pool().post([self = shared_from_this()] {
                    fixPrinter(self->host_, *self->run_.job);
                    self->oneIn(true);
                });
            }
        } catch (...) {
            drop();
            return;
        }
        receiving_ = true;
        try {
            if (timeout_.count() > 0) {
                timer_.emplace(socket_.get_executor());
                lastHeard_ = std::chrono::steady_clock::now();
                watchSilence();
            }
            readSome();
        } catch (...) {
            cannotHold();
        }
    }

    // A stop of the listener: what arrived so far is the job.
    void stopReading()
    {
        stopping_ = true;
        if (receiving_) {
            ErrorCode ignored;
            socket_.cancel(ignored);
        }
    }

private:
    platform::NativeSocket nativeSocket()
    {
        return static_cast<platform::NativeSocket>(socket_.native_handle());
    }

    void readSome()
    {
        const std::span<std::byte> space = run_.bytes->tail();
        socket_.async_read_some(asio::buffer(space.data(), space.size()),
                                [self = shared_from_this()](const ErrorCode& error, std::size_t count) {
                                    self->read(error, count);
                                });
    }

    void read(const ErrorCode& error, std::size_t count)
    {
        try {
            if (count > 0) {
                run_.bytes->commit(count);
                if (timer_)
                    lastHeard_ = std::chrono::steady_clock::now();
                const std::uint64_t limit = host_.maxJobBytes;
                if (limit != 0 && static_cast<std::uint64_t>(run_.bytes->size()) > limit) {
                    cannotHold();
                    return;
                }
                if (!streamChecked_ && run_.bytes->spilled())
                    streamIfIdle();
            }
            if (!error) {
                if (!stopping_) {
                    readSome();
                    return;
                }
                run_.stopped = true;
            } else if (error == asio::error::eof) {
                // The client's close: the job is whole.
            } else if (error == asio::error::connection_reset || error == asio::error::connection_aborted ||
                       error == asio::error::timed_out || error == asio::error::network_reset) {
                // Reset by the client, or its machine gone (keepalive had no
                // answer): what arrived is the job.
                run_.job->cut = true;
            } else if (error == asio::error::operation_aborted && stopping_) {
                run_.stopped = true;
            } else if (error == asio::error::operation_aborted && timedOut_) {
                run_.job->cut = true;  // silent for the receive time-out
            } else {
                cannotHold();
                return;
            }
            received();
        } catch (...) {
            cannotHold();
        }
    }

    // Silence as long as the receive time-out ends the reading; the timer
    // is set anew only when it fires, not at every read.
    void watchSilence()
    {
        timer_->expires_at(lastHeard_ + timeout_);
        timer_->async_wait([self = shared_from_this()](const ErrorCode& error) {
            if (error || !self->receiving_)
                return;
            if (std::chrono::steady_clock::now() < self->lastHeard_ + self->timeout_) {
                self->watchSilence();
                return;
            }
            self->timedOut_ = true;
            ErrorCode ignored;
            self->socket_.cancel(ignored);
        });
    }

    // The job cannot be held (past the host's limit, no memory or disk
    // left, a failed read): the client sees the reset at once.
    void cannotHold()
    {
        run_.held = false;
        close(false);
        received();
    }

    void received()
    {
        receiving_ = false;
        if (timer_)
            timer_->cancel();
        oneIn(false);
    }

    // The printer is fixed or every byte is in; the second of them
    // completes the job, on the pool behind the jobs of its printer when it
    // needs the spooler, here at once otherwise.
    void oneIn(bool onWorker)
    {
        if (due_.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        if (streaming_) {
            endStream();
            return;
        }
        const auto self = shared_from_this();
        const auto whole = [self, onWorker] {
            self->complete();
            if (onWorker)
                self->closeAndEnd();
            else
                self->closeOnItsThread();
        };
        if (needsSpooler(run_))
            readyForQueue(host_, run_);
        if (!needsSpooler(run_)) {
            whole();
            return;
        }
        try {
            // Behind jobs of its printer that wait already, the job only goes
            // into the spool folder: those are saved side by side, so jobs
            // finishing together share their flushes.
            JobSpool* spool = host_.jobSpool();
            if (spool != nullptr && !run_.stopped && spool->waiting(run_.job->printer)) {
                engine_.pool().post([self] {
                    self->complete();
                    self->closeAndEnd();
                });
                return;
            }
            // The second of the two on a worker (the printer came last): the
            // job goes on there when its printer's queue has room.
            toQueue([self] { self->complete(); }, onWorker);
        } catch (...) {
            whole();  // no memory for a task: done here rather than not at all
        }
    }

    // The job's task in its printer's queue, and its close to follow: the
    // task runs on the calling worker when onWorker and the queue has room.
    // A printer that does not take its jobs one at a time takes them side by
    // side on half the workers at most (a folder that hangs leaves the
    // others to the other printers).
    void toQueue(std::function<void()> task, bool onWorker)
    {
        const auto self = shared_from_this();
        const WorkerPool::QueueKey queue{&host_.spooler(), run_.job->printer};
        const std::size_t atOnce =
            handsOverOneAtATime(run_.job->printer) ? 1 : engine_.pool().threadCount() / 2;
        const auto close = [self](bool queueIdle) {
            if (queueIdle)
                self->closeAndEnd();
            else
                self->closeOnItsThread();
        };
        if (onWorker)
            engine_.pool().runOrPost(queue, std::move(task), close, atOnce);
        else
            engine_.pool().post(queue, std::move(task), close, atOnce);
    }

    // A job past the memory budget is spooled while it still arrives when
    // its printer is fixed and has nothing waiting or running: from now on
    // its printer's queue holds it, so the printer's later jobs go after it.
    // Its bytes stay in memory and in its file until it ends, as any job's.
    void streamIfIdle()
    {
        if (stopping_ || due_.load(std::memory_order_acquire) != 1)
            return;  // the printer is not fixed yet
        streamChecked_ = true;
        const std::string& printer = run_.job->printer;
        JobSpool* spool = host_.jobSpool();
        if (printer.empty() || (spool != nullptr && spool->waiting(printer)) ||
            !engine_.pool().idle({&host_.spooler(), printer}) || !engine_.startStreaming())
            return;
        auto task = [self = shared_from_this(), job = run_.job, bytes = run_.bytes.get()] {
            platform::Result<void> printed = streamJob(self->host_, *job, *bytes);
            self->engine_.endStreaming();  // its bytes are in: the worker is no client's now
            self->run_.streamed = std::move(printed);
            self->complete();
        };
        try {
            run_.bytes->startGrowing();
            toQueue(std::move(task), false);
        } catch (...) {
            // No memory for the task: the job goes the usual way, once in.
            run_.bytes->endGrowing(true);
            engine_.endStreaming();
            return;
        }
        streaming_ = true;
    }

    // The end of a streamed job's bytes, on its I/O thread, which touches
    // the job no more: its task in the printer's queue ends the job. A job
    // a stop cut goes to the spool folder as any other, its document
    // abandoned.
    void endStream()
    {
        try {
            if (needsSpooler(run_))
                readyForQueue(host_, run_);
        } catch (...) {
            run_.held = false;
        }
        const bool kept = run_.stopped && host_.jobSpool() != nullptr;
        run_.bytes->endGrowing(needsSpooler(run_) && !kept);
    }

    // Spools the job (or keeps or fails it) and notes how its connection is
    // to be closed.
    void complete()
    {
        std::optional<bool> safe;
        completeJob(host_, std::move(run_), [&safe](bool s) { safe = s; });
        safe_ = safe.value_or(false);
    }

    // The close that tells the client the outcome (an orderly one only once
    // its job is safe), here: on the I/O thread, or on a worker once the
    // reading is over.
    void closeAndEnd()
    {
        close(safe_);
        listener_.ended(entry);
    }

    // The same on the connection's I/O thread, once its ready handlers ran.
    void closeOnItsThread()
    {
        const auto self = shared_from_this();
        try {
            asio::post(socket_.get_executor(), [self] { Engine::putOff([self] { self->closeAndEnd(); }); });
        } catch (...) {
            closeAndEnd();  // the socket is no longer used elsewhere: its job is done
        }
    }

    void close(bool safe) noexcept
    {
        if (closed_)
            return;
        closed_ = true;
        if (safe)
            platform::orderlyClose(nativeSocket());
        ErrorCode ignored;
        socket_.close(ignored);  // a reset unless orderlyClose readied it
    }

    // No memory to start the job: reset, and the failure line from the pool.
    void drop() noexcept
    {
        close(false);
        try {
            if (!run_.job) {
                run_.job = std::make_shared<PrintJob>();
                run_.job->clientAddress = platform::peerAddress(nativeSocket());
            }
            engine_.pool().post([self = shared_from_this()] {
                fixPrinter(self->host_, *self->run_.job);
                dropJob(self->host_, self->run_.job);
                self->listener_.ended(self->entry);
            });
        } catch (...) {
            listener_.ended(entry);
        }
    }

    Listener& listener_;
    Engine& engine_;
    JobHost& host_;
    tcp::socket socket_;
    std::optional<asio::steady_timer> timer_;
    const std::chrono::seconds timeout_;
    std::chrono::steady_clock::time_point lastHeard_{};
    JobInProgress run_;
    bool receiving_ = false;
    bool stopping_ = false;
    bool timedOut_ = false;
    bool streamChecked_ = false;  // whether the job was looked at for streaming
    bool streaming_ = false;  // spooled while it arrives (on the I/O thread only)
    bool closed_ = false;
    bool safe_ = false;  // set by complete(), before the close on the same thread or one posted
    std::atomic<int> due_{2};  // the printer and the bytes
};

Listener::Listener(JobHost* host) : host_(host) {}

Listener::~Listener() { setActive(false); }

std::size_t Listener::workerCount()
{
    return std::max<std::size_t>(std::thread::hardware_concurrency(), kMinWorkers);
}

void Listener::setActive(bool value)
{
    if (value == active_)
        return;
    if (value)
        start();
    else
        stop();
}

void Listener::start()
{
    // Bind every family first: a failure closes what was set up and leaves
    // the listener stopped. The accept queue is the longest the system
    // allows, so a burst of connects waits there rather than being dropped.
    const int backlog = platform::maxListenBacklog();
    std::vector<platform::ListenHandle> handles;
    std::vector<tcp> protocols;
    handles.push_back(platform::listenOn(platform::AddressFamily::IPv4, port, backlog));
    protocols.push_back(tcp::v4());
    if (platform::systemSockets().hasIPv6()) {
        handles.push_back(platform::listenOn(platform::AddressFamily::IPv6, port, backlog));
        protocols.push_back(tcp::v6());
    }

    std::shared_ptr<Engine> engine = Engine::acquire();
    auto run = std::make_shared<Run>();
    run->listener = this;
    run->engine = engine.get();
    run->limit = maxConnections;
    run->timeout = receiveTimeout;
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        ports.push_back(handles[i].port());
        // Every I/O thread accepts on a handle of its own where the system
        // allows it: a connection is then served where it was taken. Each
        // acceptor checks the limit before it waits for the next client, so
        // at the same instant they may pass it by one each: only with a
        // limit that is large beside them (the descriptors' reserve holds
        // these few more); a small one is kept exactly.
        std::vector<platform::ListenHandle> shared;
        const bool share = run->limit == 0 || run->limit >= kShareAbove;
        for (std::size_t c = 1; share && c < engine->contextCount(); ++c)
            if (platform::ListenHandle more = platform::shareListening(handles[i]))
                shared.push_back(std::move(more));
        const bool spreads = shared.size() + 1 < engine->contextCount();
        shared.insert(shared.begin(), std::move(handles[i]));
        for (std::size_t c = 0; c < shared.size(); ++c) {
            Run::Acceptor acceptor;
            acceptor.context = &engine->context(c);
            acceptor.socket = std::make_unique<tcp::acceptor>(*acceptor.context);
            acceptor.socket->assign(protocols[i],
                                    static_cast<tcp::acceptor::native_handle_type>(shared[c].get()));
            (void)shared[c].release();  // the acceptor's now
            acceptor.backOff = std::make_unique<asio::steady_timer>(*acceptor.context);
            acceptor.spreads = spreads;
            run->acceptors.push_back(std::move(acceptor));
        }
    }
    run->paused.assign(run->acceptors.size(), false);
    {
        const std::lock_guard lock(mutex_);
        run_ = run;
        engine_ = std::move(engine);
    }
    ports_ = std::move(ports);
    for (std::size_t i = 0; i < run->acceptors.size(); ++i)
        asio::post(*run->acceptors[i].context, [run, i] { Run::acceptNext(run, i); });
    active_ = true;
}

void Listener::Run::acceptNext(const std::shared_ptr<Run>& run, std::size_t acceptor)
{
    if (run->stopping)
        return;
    Listener& listener = *run->listener;
    {
        const std::lock_guard lock(listener.mutex_);
        if (run->limit != 0 && listener.connections_.size() + listener.dropping_ >= run->limit) {
            run->paused[acceptor] = true;  // ended() takes it up again
            return;
        }
    }
    Acceptor& a = run->acceptors[acceptor];
    const auto handler = [run, acceptor](const ErrorCode& error, tcp::socket accepted) {
        if (run->stopping)
            return;
        if (error) {
            // Out of descriptors or memory: give the system a moment and go on.
            asio::steady_timer& timer = *run->acceptors[acceptor].backOff;
            timer.expires_after(kAcceptBackOff);
            timer.async_wait([run, acceptor](const ErrorCode& e) {
                if (!e)
                    acceptNext(run, acceptor);
            });
            return;
        }
        run->take(std::move(accepted));
        acceptNext(run, acceptor);
    };
    if (a.spreads)
        a.socket->async_accept(run->engine->nextContext(), handler);
    else
        a.socket->async_accept(handler);
}

void Listener::Run::take(tcp::socket socket)
{
    if (listener->host_ == nullptr) {
        platform::prepareAccepted(static_cast<platform::NativeSocket>(socket.native_handle()));
        ErrorCode ignored;
        socket.close(ignored);  // a reset: nothing was served
        return;
    }
    std::shared_ptr<Connection> connection;
    try {
        connection =
            std::make_shared<Connection>(*listener, *engine, *listener->host_, std::move(socket), timeout);
        const std::lock_guard lock(listener->mutex_);
        connection->entry = listener->connections_.insert(listener->connections_.end(), connection);
        ++listener->accepted_;
    } catch (...) {
        // No memory for the connection: its socket is still here.
        if (!connection)
            dropUnserved(std::move(socket));
        return;
    }
    // Its first step runs here, on the accept thread: it only starts the
    // asynchronous work, whose handlers then run on the connection's own
    // thread. Nothing else uses the socket yet.
    connection->open();
}

// A reset, and the failure line when a task for it can be had.
void Listener::Run::dropUnserved(tcp::socket socket) noexcept
{
    const auto native = static_cast<platform::NativeSocket>(socket.native_handle());
    std::string client;
    try {
        platform::prepareAccepted(native);
        client = platform::peerAddress(native);
    } catch (...) {
        // Unnamed, but still with its line.
    }
    ErrorCode ignored;
    socket.close(ignored);
    Listener* const l = listener;
    try {
        auto job = std::make_shared<PrintJob>();
        job->clientAddress = std::move(client);
        {
            const std::lock_guard lock(l->mutex_);
            ++l->dropping_;
        }
        try {
            engine->pool().post([l, job] {
                fixPrinter(*l->host_, *job);
                dropJob(*l->host_, job);
                const std::lock_guard lock(l->mutex_);
                --l->dropping_;
                l->connectionEnded_.notify_all();
            });
        } catch (...) {
            const std::lock_guard lock(l->mutex_);
            --l->dropping_;
        }
    } catch (...) {
        // Not even that: the reset is all the client gets.
    }
}

void Listener::ended(std::list<std::weak_ptr<Connection>>::iterator entry)
{
    // Under the lock to its end: a stop that sees the last connection gone
    // may end the engine and the listener at once.
    const std::lock_guard lock(mutex_);
    connections_.erase(entry);
    connectionEnded_.notify_all();
    if (!run_ || std::none_of(run_->paused.begin(), run_->paused.end(), [](bool p) { return p; }))
        return;
    std::shared_ptr<Run> run = run_;
    for (std::size_t i = 0; i < run->paused.size(); ++i) {
        if (!run->paused[i])
            continue;
        try {
            asio::post(*run->acceptors[i].context, [this, run, i] {
                if (run->stopping)
                    return;  // the listener may be gone
                {
                    const std::lock_guard relock(mutex_);
                    if (!run->paused[i])
                        return;
                    run->paused[i] = false;
                }
                Run::acceptNext(run, i);
            });
        } catch (...) {
            // The next connection to end tries again.
        }
    }
}

void Listener::stop()
{
    // 1. No more connections: the acceptors close on their thread.
    std::shared_ptr<Run> run;
    {
        const std::lock_guard lock(mutex_);
        run = run_;
    }
    run->stopping = true;
    std::vector<std::promise<void>> closed(run->acceptors.size());
    for (std::size_t i = 0; i < run->acceptors.size(); ++i)
        asio::post(*run->acceptors[i].context, [run, i, &closed] {
            Run::Acceptor& a = run->acceptors[i];
            ErrorCode ignored;
            a.socket->close(ignored);
            a.socket.reset();
            a.backOff.reset();
            closed[i].set_value();
        });
    for (std::promise<void>& each : closed)
        each.get_future().wait();

    // 2. End the reading of every open connection: what arrived is its job.
    {
        const std::lock_guard lock(mutex_);
        for (const std::weak_ptr<Connection>& each : connections_)
            if (const std::shared_ptr<Connection> connection = each.lock())
                asio::post(connection->executor(), [connection] { connection->stopReading(); });
    }

    // 3. Wait for the jobs to end, looking again every 500 ms.
    const auto giveUp = std::chrono::steady_clock::now() + stopGrace;
    const auto allEnded = [this] { return connections_.empty() && dropping_ == 0; };
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (allEnded())
                break;
        }
        if (stopGrace.count() > 0 && std::chrono::steady_clock::now() >= giveUp) {
            // The jobs go on with what they hold, and so do the threads
            // that serve them: this run's engine is never ended.
            leftWorkers_ = true;
            break;
        }
        if (onStopWait) {
            onStopWait(kStopPoll);
        } else {
            std::unique_lock lock(mutex_);
            const auto wait = stopGrace.count() > 0
                ? std::min<std::chrono::milliseconds>(kStopPoll,
                                                      std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          giveUp - std::chrono::steady_clock::now()) +
                                                          std::chrono::milliseconds(1))
                : kStopPoll;
            connectionEnded_.wait_for(lock, wait, allEnded);
        }
    }
    std::shared_ptr<Engine> engine;
    {
        const std::lock_guard lock(mutex_);
        run_.reset();
        engine = std::move(engine_);
    }
    if (leftWorkers_)
        (void)std::make_unique<std::shared_ptr<Engine>>(std::move(engine)).release();
    engine.reset();  // the last listener's stop ends the threads
    // Kept to here: a job asks for its port (ServedPort) until it ends.
    ports_.clear();
    active_ = false;
}

std::vector<std::uint16_t> Listener::boundPorts() const { return ports_; }

std::size_t Listener::connectionCount() const
{
    const std::lock_guard lock(mutex_);
    return connections_.size() + dropping_;
}

std::uint64_t Listener::acceptedCount() const
{
    const std::lock_guard lock(mutex_);
    return accepted_;
}

}  // namespace lintra::job
