// A scriptable service control manager for tests: services with their status
// and configuration, statuses that successive queries step through (states,
// checkpoints, wait hints), injected failures and a record of every call. It
// checks access rights and handles as the real one does; its Sleep advances a
// clock instead of sleeping.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/scm.h"

namespace lintra::testing {

// A status record with the fields tests usually set.
platform::ServiceStatus serviceStatus(std::uint32_t state, std::uint32_t accepted = 0,
                                      std::uint32_t checkPoint = 0, std::uint32_t waitHint = 0);

struct FakeService {
    std::string name;
    std::string displayName;
    platform::ServiceStatus status;              // what the listing reports
    std::deque<platform::ServiceStatus> script;  // each query takes the next one as the status
    platform::ServiceConfig config;
    bool configProbeSucceeds = false;            // a size probe that wrongly succeeds
    std::vector<std::string> dependents;         // names EnumDependentServices reports
    // What a request leaves for the following queries; empty: the status
    // changes at once to the request's final state.
    std::vector<platform::ServiceStatus> onStart, onStop, onPause, onContinue;
    // Why its last start failed (ServiceFailureText).
    std::string failureText;
};

class FakeScm final : public platform::ServiceControlManager {
public:
    FakeScm();

    // Adds a service (own process, manual start) in the listing's order.
    FakeService& add(const std::string& name, const std::string& displayName,
                     std::uint32_t state, std::uint32_t accepted = 0);
    FakeService& service(const std::string& name);

    // The nth coming call of `op` (1 = the next one) fails with `code`, once.
    void failNext(const std::string& op, int code, int nth = 1);
    // Every call of `op` fails with `code` until cleared.
    void failAlways(const std::string& op, int code);
    void clearFailures();
    // Runs after each call is recorded, before it is carried out.
    std::function<void(const std::string& op)> afterRecord;

    // Calls as "Op(arguments)", in order.
    const std::vector<std::string>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    // How many recorded calls start with `prefix`.
    int count(const std::string& prefix) const;
    // The recorded calls that start with `prefix`.
    std::vector<std::string> callsOf(const std::string& prefix) const;

    std::uint64_t clockMs() const { return clockMs_; }
    int openHandles() const { return static_cast<int>(handles_.size()); }
    int heldLocks() const { return static_cast<int>(locks_.size()); }

    // ServiceControlManager
    platform::ScHandle openManager(const std::string& machineName, std::uint32_t access) override;
    bool enumServicesStatus(platform::ScHandle manager, std::uint32_t serviceType,
                            std::uint32_t serviceState, void* buffer, std::uint32_t bufSize,
                            std::uint32_t& bytesNeeded, std::uint32_t& servicesReturned,
                            std::uint32_t& resumeHandle) override;
    platform::ScHandle openService(platform::ScHandle manager, const std::string& serviceName,
                                   std::uint32_t access) override;
    bool queryServiceStatus(platform::ScHandle service, platform::ServiceStatus& status) override;
    bool controlService(platform::ScHandle service, std::uint32_t control,
                        platform::ServiceStatus& status) override;
    bool startService(platform::ScHandle service, std::uint32_t numArgs,
                      const char* const* args) override;
    bool enumDependentServices(platform::ScHandle service, std::uint32_t serviceState, void* buffer,
                               std::uint32_t bufSize, std::uint32_t& bytesNeeded,
                               std::uint32_t& servicesReturned) override;
    bool queryServiceConfig(platform::ScHandle service, void* buffer, std::uint32_t bufSize,
                            std::uint32_t& bytesNeeded) override;
    bool changeServiceConfig(platform::ScHandle service, std::uint32_t serviceType,
                             std::uint32_t startType, std::uint32_t errorControl,
                             const char* binaryPathName, const char* loadOrderGroup,
                             std::uint32_t* tagId, const char* dependencies,
                             const char* serviceStartName, const char* password,
                             const char* displayName) override;
    std::string serviceFailureText(platform::ScHandle service) override;
    platform::ScLock lockServiceDatabase(platform::ScHandle manager) override;
    bool unlockServiceDatabase(platform::ScLock lock) override;
    bool closeServiceHandle(platform::ScHandle handle) override;
    void sleep(std::uint32_t milliseconds) override;

private:
    struct Handle {
        bool isManager;
        std::string name;   // the service's; empty for the manager
        std::uint32_t access;
    };
    struct Failure {
        std::string op;
        int code;
        int countdown;      // 0: every call
    };

    // Records the call and answers an injected failure: true when it fails.
    bool record(const std::string& op, const std::string& args);
    bool refuse(int code);
    const Handle* handleOf(platform::ScHandle h, bool manager, std::uint32_t access);
    FakeService* find(const std::string& name);

    std::deque<FakeService> services_;   // references stay valid as services are added
    std::vector<std::string> calls_;
    std::vector<Failure> failures_;
    std::map<platform::ScHandle, Handle> handles_;
    std::map<platform::ScLock, bool> locks_;
    std::uintptr_t next_ = 0x100;
    std::uint64_t clockMs_ = 0;
};

} // namespace lintra::testing
