// The TCP listener, event-driven: a small fixed set of I/O threads accepts
// and reads every connection (epoll on Linux, I/O completion ports on
// Windows, through Boost.Asio), so an idle or slow connection costs memory
// and a descriptor, not a thread. The job's steps that may block (its
// printer request, the spooler) run on a worker pool sized to the machine,
// a printer's jobs one after another in the order their bytes were in. The
// I/O threads and the pool are shared by every listener of the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "job/jobhandler.h"

namespace lintra::job {

class Listener {
public:
    // Called repeatedly while a stop waits for jobs to end; it should return
    // after at most the given time. The default waits for a job to end.
    using StopWait = std::function<void(std::chrono::milliseconds)>;

    static constexpr std::chrono::milliseconds kStopPoll{500};

    // The jobs' host; none: a listener that only holds its port, whose
    // connections are reset unserved.
    explicit Listener(JobHost* host = nullptr);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port = 0;
    // A connection silent this long ends as a reset ends it: what arrived is
    // its job. Zero: no limit. Read at each start.
    std::chrono::seconds receiveTimeout{0};
    // At most this many connections at once (zero: no limit); at the limit
    // the listener takes no more, and clients wait in the system's accept
    // queue until a connection has ended. Read at each start.
    std::size_t maxConnections = 0;
    StopWait onStopWait;
    // How long a stop waits for jobs that are still busy once their
    // connections are ended (a job inside a spooler that does not answer);
    // zero: as long as they need. Jobs left behind keep running on their
    // own, and the listener must outlive them (the program ends).
    std::chrono::milliseconds stopGrace{0};

    bool active() const { return active_; }
    // Starts (binding anew with port) or stops; the same value does
    // nothing. A failed start raises the SocketError and stays stopped.
    void setActive(bool value);

    // The ports actually bound, one per listening socket (empty when stopped).
    std::vector<std::uint16_t> boundPorts() const;
    // Connections whose jobs have not ended yet.
    std::size_t connectionCount() const;
    // Connections taken since the listener was made.
    std::uint64_t acceptedCount() const;
    // Whether a stop left jobs behind (see stopGrace).
    bool leftWorkers() const { return leftWorkers_; }

    // The threads that serve every listener of the process: I/O threads and
    // the worker pool (the pool has at least kMinWorkers).
    static constexpr std::size_t kIoThreads = 4;
    static constexpr std::size_t kMinWorkers = 4;
    static std::size_t workerCount();

    class Engine;
    class Connection;

private:
    struct Run;

    void start();
    void stop();
    // A connection's job has ended: its entry goes, and a listener paused
    // at its limit takes the next connection.
    void ended(std::list<std::weak_ptr<Connection>>::iterator entry);

    JobHost* host_;
    bool active_ = false;
    bool leftWorkers_ = false;
    std::vector<std::uint16_t> ports_;  // while active

    mutable std::mutex mutex_;
    std::condition_variable connectionEnded_;
    std::shared_ptr<Run> run_;  // while active
    std::shared_ptr<Engine> engine_;  // while active
    std::list<std::weak_ptr<Connection>> connections_;
    std::size_t dropping_ = 0;  // connections dropped whose failure line is still due
    std::uint64_t accepted_ = 0;
};

}  // namespace lintra::job
