// The TCP listener: one listening socket per address family, one accepting
// thread per socket, one worker thread per connection (threads are kept a
// while for the next connection, see WorkerThreads).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "job/workerthreads.h"
#include "platform/socket.h"

namespace lintra::job {

class Listener {
public:
    using ExecuteHandler = std::function<void(platform::Connection&)>;
    // Called repeatedly while a stop waits for workers; it should return after
    // at most the given time. The default waits for a worker to end.
    using StopWait = std::function<void(std::chrono::milliseconds)>;

    static constexpr std::chrono::milliseconds kStopPoll{500};

    explicit Listener(platform::SocketLayer& sockets = platform::systemSockets());
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port = 0;
    ExecuteHandler onConnection;
    StopWait onStopWait;
    // How long a stop waits for workers that are still busy once their
    // connections are ended (a job inside a spooler that does not answer);
    // zero: as long as they need. Workers left behind keep running on
    // their own, and the listener must outlive them (the program ends).
    std::chrono::milliseconds stopGrace{0};

    bool active() const { return active_; }
    // Starts (binding anew with port) or stops; the same value does
    // nothing. A failed start raises the SocketError and stays stopped.
    void setActive(bool value);

    // The ports actually bound, one per listening socket (empty when stopped).
    std::vector<std::uint16_t> boundPorts() const;
    // Connections whose workers have not ended yet.
    std::size_t connectionCount() const;
    // Whether a stop left workers behind (see stopGrace).
    bool leftWorkers() const { return leftWorkers_; }

private:
    // One open connection. Its worker takes its entry out of the list as its
    // very last step; a null connection is one its worker is closing.
    struct Worker {
        std::unique_ptr<platform::Connection> connection;
    };
    using WorkerList = std::list<Worker>;

    void start();
    void stop();
    void acceptLoop(platform::ListeningSocket& socket);
    void runWorker(WorkerList::iterator worker);
    void dropWorker(WorkerList::iterator worker);

    platform::SocketLayer& sockets_;
    bool active_ = false;
    bool leftWorkers_ = false;
    std::vector<std::unique_ptr<platform::ListeningSocket>> listening_;
    std::vector<std::thread> acceptors_;
    std::unique_ptr<WorkerThreads> threads_;  // while active

    mutable std::mutex mutex_;
    std::condition_variable workerEnded_;
    WorkerList workers_;
};

}  // namespace lintra::job
