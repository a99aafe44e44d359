// A scriptable service manager for tests: services with their status and
// configuration, statuses that successive lookups step through, injected
// failures and a record of every call. It looks names up as Windows does
// (ASCII letters in any case) and answers with the service's own spelling.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/servicecontrol.h"

namespace lintra::testing {

// A status record with the fields tests usually set.
platform::ServiceStatus serviceStatus(std::uint32_t state, std::uint32_t accepted = 0);

struct FakeService {
    std::string name;
    std::string displayName;
    platform::ServiceStatus status;  // what a lookup reports
    std::deque<platform::ServiceStatus> script;  // each lookup takes the next one as the status
    platform::ServiceConfig config;
    // What a request leaves for the following lookups; empty: the status
    // changes at once to the request's final state.
    std::vector<platform::ServiceStatus> onStart, onStop;
    // Why its last start failed (failureText).
    std::string failureText;
};

class FakeServiceControl final : public platform::ServiceControl {
public:
    // Adds a service (own process, manual start).
    FakeService& add(const std::string& name, const std::string& displayName, std::uint32_t state,
                     std::uint32_t accepted = 0);
    FakeService& service(const std::string& name);

    // The nth coming call of `op` (1 = the next one) fails with `code`, once.
    void failNext(const std::string& op, int code, int nth = 1);
    // Every call of `op` fails with `code` until cleared.
    void failAlways(const std::string& op, int code);
    void clearFailures();
    // Runs after each call is recorded, before it is carried out.
    std::function<void(const std::string& op)> afterRecord;

    // Calls as "Op(name)", in order: FindService, ServiceConfig,
    // StartService, StopService, FailureText.
    const std::vector<std::string>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    // How many recorded calls start with `prefix`.
    int count(const std::string& prefix) const;
    // The recorded calls that start with `prefix`.
    std::vector<std::string> callsOf(const std::string& prefix) const;

    // ServiceControl
    platform::Result<std::vector<platform::ServiceEntry>> findService(const std::string& name) override;
    platform::Result<platform::ServiceConfig> serviceConfig(const std::string& name) override;
    platform::Result<void> startService(const std::string& name) override;
    platform::Result<void> stopService(const std::string& name) override;
    std::string failureText(const std::string& name) override;

private:
    struct Failure {
        std::string op;
        int code;
        int countdown;  // 0: every call
    };

    // Records the call; the injected failure's code, else 0.
    int record(const std::string& op, const std::string& name);
    FakeService* find(const std::string& name);

    std::deque<FakeService> services_;  // references stay valid as services are added
    std::vector<std::string> calls_;
    std::vector<Failure> failures_;
};

}  // namespace lintra::testing
