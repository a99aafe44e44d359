// A recording DNS-SD: every announcement and withdrawal is written down, and
// an announcement can be made to report a failure; one that does not is
// registered at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dnssd.h"

namespace lintra::testing {

class FakeDnsSd final : public platform::DnsSd {
public:
    std::string computer = "pc1";
    // Reported by every announcement, when not empty.
    std::string failure;

    std::unique_ptr<platform::ServiceRegistration> announce(const platform::ServiceAnnouncement& service,
                                                            FailureHandler onFailure,
                                                            RegisteredHandler onRegistered = {}) override
    {
        std::string call =
            "announce(" + service.instanceName + "," + service.type + "," + std::to_string(service.port);
        for (const auto& [key, value] : service.txt)
            call += "," + key + "=" + value;
        record(call + ")");
        const std::string reported = failureNow();
        if (!reported.empty() && onFailure)
            onFailure(reported);
        else if (reported.empty() && onRegistered)
            onRegistered(service.instanceName);
        return std::make_unique<Registration>(*this, service.instanceName);
    }

    std::string computerName() override { return computer; }

    // Sets the failure every later announcement reports (empty: none), from
    // any thread.
    void setFailure(const std::string& text)
    {
        const std::lock_guard lock(mutex_);
        failure = text;
    }

    std::vector<std::string> calls() const
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    // Waits until `count` calls were recorded.
    bool waitForCalls(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        std::unique_lock lock(mutex_);
        return recorded_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
    }
    // How many announcements are up right now.
    int live() const
    {
        const std::lock_guard lock(mutex_);
        return live_;
    }

private:
    class Registration final : public platform::ServiceRegistration {
    public:
        Registration(FakeDnsSd& owner, std::string name) : owner_(owner), name_(std::move(name))
        {
            const std::lock_guard lock(owner_.mutex_);
            ++owner_.live_;
        }
        ~Registration() override
        {
            {
                const std::lock_guard lock(owner_.mutex_);
                --owner_.live_;
            }
            owner_.record("withdraw(" + name_ + ")");
        }

    private:
        FakeDnsSd& owner_;
        std::string name_;
    };

    std::string failureNow() const
    {
        const std::lock_guard lock(mutex_);
        return failure;
    }

    void record(std::string call)
    {
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        recorded_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::vector<std::string> calls_;
    int live_ = 0;
};

}  // namespace lintra::testing
