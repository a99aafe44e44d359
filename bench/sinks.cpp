/*
 * Accepts connections on one thread and reads each to its end on a detached thread of its own,
 * either forgetting the bytes or gathering them in memory. A job read whole gives its time to the
 * shared PathTimes and its size to the counters; one whose read throws counts nowhere. The mutex
 * guards the list of open connections and the number of running threads, through which stop() ends
 * and awaits threads it cannot join.
 */
#include "bench/sinks.h"

#include <algorithm>
#include <vector>

namespace lintra::bench {

Sink::Sink(SinkKind kind, int backlog, PathTimes& times, std::size_t readSize, platform::SocketLayer& sockets)
    : kind_(kind), backlog_(backlog), times_(times), readSize_(readSize), sockets_(sockets)
{}

Sink::~Sink() { stop(); }

void Sink::start()
{
    listening_ = sockets_.listen(platform::AddressFamily::IPv4, 0, backlog_);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

void Sink::stop()
{
    if (!listening_)
        return;
    // Closing makes accept() return null, which ends the acceptor; once it is joined, no
    // connection can join the list below.
    listening_->close();
    acceptor_.join();
    std::unique_lock lock(mutex_);
    // These raw pointers are still valid: serve() takes its own out under this mutex before it
    // destroys the connection.
    for (platform::Connection* c : open_)
        c->abort();
    idle_.wait(lock, [this] { return running_ == 0; });
    listening_.reset();
}

std::uint16_t Sink::port() const { return listening_ ? listening_->port() : 0; }

void Sink::acceptLoop()
{
    for (;;) {
        std::unique_ptr<platform::Connection> connection;
        try {
            connection = listening_->accept();
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!connection)
            return;
        // Held until the thread is counted, so that a very short job cannot lower running_ before
        // it was raised.
        const std::lock_guard lock(mutex_);
        platform::Connection* raw = connection.get();
        try {
            open_.push_back(raw);
            std::thread([this, c = std::move(connection)]() mutable { serve(std::move(c)); }).detach();
            ++running_;
        } catch (const std::exception&) {
            // No thread for it: closed unserved.
            std::erase(open_, raw);
        }
    }
}

void Sink::serve(std::unique_ptr<platform::Connection> connection)
{
    try {
        std::vector<std::byte> buffer(readSize_);
        std::uint64_t total = 0;
        std::byte first[kStampSize] = {};
        std::size_t firstHeld = 0;
        // Gathers the stamp across short reads: after reads of 3 and 100 bytes it takes 3, then 5,
        // then nothing more.
        const auto keepFirst = [&](std::size_t n) {
            const std::size_t take = std::min(n, kStampSize - firstHeld);
            std::copy_n(buffer.begin(), take, first + firstHeld);
            firstHeld += take;
        };
        if (kind_ == SinkKind::Drain) {
            for (;;) {
                const std::size_t n = connection->receive(buffer);
                if (n == 0)
                    break;
                keepFirst(n);
                total += n;
            }
            connection->disconnect();
        } else {
            std::vector<std::byte> job;
            for (;;) {
                const std::size_t n = connection->receive(buffer);
                if (n == 0)
                    break;
                keepFirst(n);
                job.insert(job.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
            }
            connection->disconnect();
            total = job.size();
        }  // the held job is dropped here
        // Taken after the hold branch's vector is freed, so the path's time includes that release.
        times_.jobEnded(stampOf(std::span<const std::byte>(first, firstHeld)));
        bytes_.fetch_add(total, std::memory_order_relaxed);
        jobs_.fetch_add(1, std::memory_order_relaxed);
    } catch (const std::exception&) {
        // A failed read ends this connection only.
    }
    const std::lock_guard lock(mutex_);
    std::erase(open_, connection.get());
    connection.reset();
    --running_;
    // Notified under the lock: stop() cannot return, and the Sink cannot go, while this thread
    // still uses idle_.
    idle_.notify_all();
}

}  // namespace lintra::bench
