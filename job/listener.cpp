#include "job/listener.h"

#include "platform/thread.h"

namespace lintra::job {

Listener::Listener(platform::SocketLayer& sockets) : sockets_(sockets) {}

Listener::~Listener() { setActive(false); }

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
    std::vector<std::unique_ptr<platform::ListeningSocket>> sockets;
    sockets.push_back(sockets_.listen(platform::AddressFamily::IPv4, port, backlog));
    if (sockets_.hasIPv6())
        sockets.push_back(sockets_.listen(platform::AddressFamily::IPv6, port, backlog));

    threads_ = std::make_unique<WorkerThreads>();
    listening_ = std::move(sockets);
    for (auto& socket : listening_) {
        platform::ListeningSocket* s = socket.get();
        acceptors_.emplace_back([this, s] { acceptLoop(*s); });
    }
    active_ = true;
}

void Listener::stop()
{
    // 1. No more connections: close the listening sockets, wait for the
    //    accepting threads.
    for (auto& socket : listening_)
        socket->close();
    for (auto& t : acceptors_)
        t.join();
    acceptors_.clear();
    listening_.clear();

    // 2. End every open connection.
    {
        const std::lock_guard lock(mutex_);
        for (Worker& w : workers_)
            if (w.connection)
                w.connection->abort();
    }

    // 3. Wait for the workers, looking again every 500 ms.
    const auto giveUp = std::chrono::steady_clock::now() + stopGrace;
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (workers_.empty())
                break;
        }
        if (stopGrace.count() > 0 && std::chrono::steady_clock::now() >= giveUp) {
            // The threads go on with what they hold; they are never joined.
            (void)threads_.release();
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
            workerEnded_.wait_for(lock, wait, [this] { return workers_.empty(); });
        }
    }
    threads_.reset();  // every worker has ended: the threads go too
    active_ = false;
}

void Listener::acceptLoop(platform::ListeningSocket& socket)
{
    platform::raiseCurrentThreadPriority();
    for (;;) {
        std::unique_ptr<platform::Connection> connection;
        try {
            connection = socket.accept();
        } catch (const std::exception&) {
            // Out of descriptors or memory: give the system a moment and go on.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!connection)
            return;
        // The entry goes in under the lock; the thread is found outside it,
        // so the next accept is not held up by workers that are ending.
        WorkerList::iterator worker;
        {
            const std::lock_guard lock(mutex_);
            worker = workers_.insert(workers_.end(), Worker{std::move(connection)});
        }
        try {
            threads_->run([this, worker] { runWorker(worker); }, [this, worker] { dropWorker(worker); });
        } catch (const std::exception&) {
            dropWorker(worker);
        }
    }
}

void Listener::dropWorker(WorkerList::iterator worker)
{
    // No thread for it: the connection is closed unserved.
    std::unique_ptr<platform::Connection> unserved;
    const std::lock_guard lock(mutex_);
    unserved = std::move(worker->connection);
    workers_.erase(worker);
    workerEnded_.notify_all();
}

void Listener::runWorker(WorkerList::iterator worker)
{
    try {
        if (onConnection)
            onConnection(*worker->connection);
    } catch (...) {
        // An error ends this connection only.
    }
    std::unique_ptr<platform::Connection> connection;
    {
        const std::lock_guard lock(mutex_);
        connection = std::move(worker->connection);  // a stop no longer aborts it
    }
    connection.reset();  // closes and releases the connection
    const std::lock_guard lock(mutex_);
    workers_.erase(worker);
    workerEnded_.notify_all();
}

std::vector<std::uint16_t> Listener::boundPorts() const
{
    std::vector<std::uint16_t> ports;
    for (const auto& s : listening_)
        ports.push_back(s->port());
    return ports;
}

std::size_t Listener::connectionCount() const
{
    const std::lock_guard lock(mutex_);
    return workers_.size();
}

}  // namespace lintra::job
