// The status endpoint's HTTP server (Boost.Beast over Boost.Asio) on a thread
// of its own, so nothing it does can hold up a print job. It only reads: every
// request is answered from the model (statusroutes.h).
//
// Guards against hostile clients (Limits): a bounded number of connections at
// once (more are closed at once), a request's start line and header fields
// within a bounded size (else 431), a request whole within a time (else the
// connection is closed), no body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "job/allowlist.h"
#include "settings/statusaddress.h"
#include "status/statusmodel.h"

namespace lintra::status {

struct Limits {
    std::size_t maxConnections = 64;
    std::uint32_t headerLimit = 8192;
    std::chrono::milliseconds requestTimeout{10000};
};

class StatusServer {
public:
    // tick: run on the server's thread about once a second (the history's saver).
    StatusServer(const StatusModel& model, StatusFeed& feed, std::function<void()> tick = {},
                 Limits limits = {});
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Listens on every address it can bind and starts the thread. Clients of
    // an address beyond the loopback must be in `allowed` (an empty list lets
    // every one in). Returns one text per address that could not be bound.
    std::vector<std::string> start(const std::vector<settings::StatusAddress>& addresses,
                                   job::AllowList allowed);
    // Closes every connection, runs the tick a last time, ends the thread.
    void stop();

    // The ports bound, one per listening address.
    std::vector<std::uint16_t> boundPorts() const;

    struct State;  // the server's thread and what it works on

private:
    std::unique_ptr<State> state_;
};

}  // namespace lintra::status
