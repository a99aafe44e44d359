// The baselines the job path is measured against, built the plain way a
// programmer would write them: a socket listening with the system's longest
// accept queue, one accepting thread, one thread per connection, each
// connection read until the client ends it with one recv into a 256 KiB
// buffer at a time.
//   drain: every read is forgotten (what the machine's loopback can carry);
//   hold:  every read is appended to a std::vector that holds the whole job
//          until the end, then dropped (the naive way to keep a job).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/pathtimes.h"
#include "platform/socket.h"

namespace lintra::bench {

enum class SinkKind { Drain, Hold };

class Sink {
public:
    static constexpr std::size_t kReadSize = 256 * 1024;

    // times: each job's path ends when it was read whole (the held one
    // then dropped).
    Sink(SinkKind kind, int backlog, PathTimes& times, std::size_t readSize = kReadSize,
         platform::SocketLayer& sockets = platform::systemSockets());
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Listens on every IPv4 address, port chosen by the system.
    void start();
    // Stops accepting, ends the connections still open and waits for their
    // threads.
    void stop();
    std::uint16_t port() const;

    std::uint64_t jobs() const { return jobs_.load(); }
    std::uint64_t bytes() const { return bytes_.load(); }

private:
    void acceptLoop();
    void serve(std::unique_ptr<platform::Connection> connection);

    SinkKind kind_;
    int backlog_;
    PathTimes& times_;
    std::size_t readSize_;
    platform::SocketLayer& sockets_;
    std::unique_ptr<platform::ListeningSocket> listening_;
    std::thread acceptor_;

    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
    std::vector<platform::Connection*> open_;  // for stop(): ended from there
    std::atomic<std::uint64_t> jobs_{0};
    std::atomic<std::uint64_t> bytes_{0};
};

}  // namespace lintra::bench
