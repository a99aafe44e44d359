#include "job/listener.h"

#include "platform/thread.h"

namespace lintra::job {

TIdTCPServer::TIdTCPServer(platform::SocketLayer& sockets) : sockets_(sockets) {}

TIdTCPServer::~TIdTCPServer()
{
    SetActive(false);
}

void TIdTCPServer::SetActive(bool value)
{
    if (value == active_)
        return;
    if (value)
        start();
    else
        stop();
}

void TIdTCPServer::start()
{
    // Bind every family first: a failure closes what was set up and leaves
    // the listener stopped.
    std::vector<std::unique_ptr<platform::ListeningSocket>> sockets;
    sockets.push_back(sockets_.listen(platform::AddressFamily::IPv4, DefaultPort, kBacklog));
    if (sockets_.hasIPv6())
        sockets.push_back(sockets_.listen(platform::AddressFamily::IPv6, DefaultPort, kBacklog));

    listening_ = std::move(sockets);
    for (auto& socket : listening_) {
        platform::ListeningSocket* s = socket.get();
        acceptors_.emplace_back([this, s] { acceptLoop(*s); });
    }
    active_ = true;
}

void TIdTCPServer::stop()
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
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            reapFinished();
            if (workers_.empty())
                break;
        }
        if (OnStopWait) {
            OnStopWait(kStopPoll);
        } else {
            std::unique_lock lock(mutex_);
            workerEnded_.wait_for(lock, kStopPoll, [this] { return !finished_.empty(); });
        }
    }
    {
        const std::lock_guard lock(mutex_);
        reapFinished();
    }
    active_ = false;
}

void TIdTCPServer::acceptLoop(platform::ListeningSocket& socket)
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
        const std::lock_guard lock(mutex_);
        reapFinished();
        Worker& w = workers_.emplace_back();
        w.connection = std::move(connection);
        try {
            w.thread = std::thread([this, &w] { runWorker(w); });
        } catch (const std::exception&) {
            // No thread for it: the connection is closed unserved.
            workers_.pop_back();
        }
    }
}

void TIdTCPServer::runWorker(Worker& worker)
{
    try {
        if (OnExecute)
            OnExecute(*worker.connection);
    } catch (...) {
        // An error ends this connection only.
    }
    const std::lock_guard lock(mutex_);
    worker.connection.reset();  // closes and releases the connection
    worker.done = true;
    // Move the entry to the finished list; whoever reaps joins the thread.
    for (auto it = workers_.begin(); it != workers_.end(); ++it) {
        if (&*it == &worker) {
            finished_.splice(finished_.end(), workers_, it);
            break;
        }
    }
    workerEnded_.notify_all();
}

void TIdTCPServer::reapFinished()
{
    for (Worker& w : finished_)
        if (w.thread.joinable())
            w.thread.join();
    finished_.clear();
}

std::vector<std::uint16_t> TIdTCPServer::BoundPorts() const
{
    std::vector<std::uint16_t> ports;
    for (const auto& s : listening_)
        ports.push_back(s->port());
    return ports;
}

std::size_t TIdTCPServer::ConnectionCount() const
{
    const std::lock_guard lock(mutex_);
    return workers_.size();
}

} // namespace lintra::job
