// Fakes for the service program's side of the platform: a service manager
// that records every status report and lets a test send control codes, an
// installer, an event log, message boxes and log files that record or fail
// on demand.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/errorcodes.h"
#include "platform/eventlog.h"
#include "platform/logfile.h"
#include "platform/messagebox.h"
#include "platform/oserror.h"
#include "platform/process.h"
#include "platform/servicehost.h"
#include "platform/serviceinstall.h"

namespace lintra::testing {

// Stands in for the dispatcher and the status channel at once: the service main runs on a thread
// of its own while a test thread waits for reports and sends controls. The mutex guards the
// handler and both lists. The two public settings are read without it, so set them before
// startDispatcher.
class FakeServiceHost final : public platform::ServiceHost {
public:
    int dispatcherError = 0;  // non-zero: the dispatcher fails with it
    bool failRegister = false;

    platform::Result<void> startDispatcher(const std::string& name, platform::ServiceMainFn main) override
    {
        // A dispatcher failure returns before the service main is started, so no handler is
        // registered and no status reported by this call.
        if (dispatcherError != 0)
            return platform::systemError(dispatcherError);
        // The lambda captures main and name by reference, which holds because the join below keeps
        // this frame alive until the thread ends. The call therefore blocks until the service main
        // returns, and a test that sends controls meanwhile needs another thread. An exception
        // that escapes main ends the process, as in any std::thread.
        std::thread serviceMain([&] { main({name}); });
        serviceMain.join();
        return {};
    }
    platform::Result<platform::StatusHandle>
    registerControlHandler(const std::string&, platform::ControlHandlerFn handler) override
    {
        // A refused registration leaves the handler as it was.
        if (failRegister)
            return platform::systemError(platform::kErrorInvalidHandle);
        const std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        return platform::StatusHandle{7};
    }
    platform::Result<void> setServiceStatus(platform::StatusHandle, const platform::ServiceStatus& s) override
    {
        {
            const std::lock_guard lock(mutex_);
            statuses_.push_back(s);
        }
        // Notified after the lock is released, so that a woken waiter can take the mutex at once.
        changed_.notify_all();
        return {};
    }
    void reportStartFailure(platform::StatusHandle, const std::string& text) override
    {
        // No notification follows, because waitForReports counts status reports alone.
        const std::lock_guard lock(mutex_);
        startFailures_.push_back(text);
    }
    std::vector<std::string> startFailures() const
    {
        const std::lock_guard lock(mutex_);
        return startFailures_;
    }

    // Runs the handler on the caller's thread. A handler must have been registered before.
    void send(std::uint32_t control)
    {
        platform::ControlHandlerFn h;
        {
            const std::lock_guard lock(mutex_);
            // Copied under the lock but called outside it: a handler that reports its new state
            // enters setServiceStatus, which locks the same non-recursive mutex and would
            // deadlock.
            h = handler_;
        }
        h(control);
    }
    std::vector<platform::ServiceStatus> statuses() const
    {
        const std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::vector<std::uint32_t> states() const
    {
        std::vector<std::uint32_t> out;
        // statuses() locks and hands back a copy, so this method must not hold the mutex itself.
        for (const auto& s : statuses())
            out.push_back(s.currentState);
        return out;
    }
    // Waits until `count` reports were made.
    bool waitForReports(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        // The predicate counts reports since construction, not since the call: after two reports,
        // a count of 2 returns at once and 3 waits for one more. False means the time ran out
        // first.
        return changed_.wait_for(lock, timeout, [&] { return statuses_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    platform::ControlHandlerFn handler_;
    std::vector<platform::ServiceStatus> statuses_;
    std::vector<std::string> startFailures_;
};

class FakeEventLog final : public platform::EventLog {
public:
    void reportError(const std::string& source, const std::string& message) override
    {
        const std::lock_guard lock(mutex_);
        entries_.emplace_back(source, message);
    }
    std::vector<std::pair<std::string, std::string>> entries() const
    {
        const std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> entries_;
};

// Keeps each box and returns at once, with no user to wait for. There is no lock here, so read the
// list on the thread that shows the boxes or after that thread was joined.
class FakeMessageBoxes final : public platform::MessageBoxes {
public:
    struct Box {
        platform::MessageKind kind;
        std::string caption, text;
    };
    std::vector<Box> boxes;
    void show(platform::MessageKind kind, const std::string& caption, const std::string& text) override
    {
        boxes.push_back({kind, caption, text});
    }
};

// Keeps services in a map by exact name and gives out rising handle numbers. names_ ties a service
// handle to its name, which is how stop and delete know what they act on.
class FakeInstaller final : public platform::ServiceInstaller {
public:
    int openManagerError = 0;
    std::map<std::string, platform::ServiceDefinition> services;
    // Goes up with each handle given out and down with each close, so it is back at 0 when the
    // code under test closed all it opened.
    int openHandles = 0;
    platform::LocationProblem locationProblem;  // what the location check finds
    std::vector<std::string> running;  // services that run now
    int stopError = 0;  // non-zero: a stop fails with it
    // The calls in order: "create", "stop", "delete" with the service's name.
    std::vector<std::string> calls;

    platform::LocationProblem checkProgramLocation(const platform::ServiceDefinition&) override
    {
        return locationProblem;
    }
    platform::Result<void> stopService(platform::ScHandle h) override
    {
        // Recorded before the failure check, so a failed stop shows in calls too, while the
        // service stays in running.
        calls.push_back("stop " + names_[h]);
        if (stopError != 0)
            return platform::systemError(stopError);
        // Removes nothing when the service was not running, and the stop still succeeds.
        std::erase(running, names_[h]);
        return {};
    }
    platform::Result<platform::ScHandle> openManager() override
    {
        if (openManagerError != 0)
            return platform::systemError(openManagerError);
        return open();
    }
    platform::Result<platform::ScHandle> createService(platform::ScHandle,
                                                       const platform::ServiceDefinition& d) override
    {
        // A duplicate name is refused before anything is recorded or opened.
        if (services.count(d.serviceName))
            return platform::systemError(platform::kErrorServiceExists);
        services[d.serviceName] = d;
        calls.push_back("create " + d.serviceName);
        // The name is filed under the number that open() is about to return, so this must come
        // first. If the manager got handle 1, next_ is 2: the name goes to names_[2] and the
        // caller receives 2.
        names_[next_] = d.serviceName;
        return open();
    }
    platform::Result<platform::ScHandle> openService(platform::ScHandle, const std::string& name) override
    {
        if (!services.count(name))
            return platform::systemError(platform::kErrorServiceDoesNotExist);
        names_[next_] = name;
        return open();
    }
    platform::Result<void> deleteService(platform::ScHandle h) override
    {
        // The suffix shows a delete that came without a successful stop: "delete x (running)"
        // rather than "delete x". The delete succeeds either way and leaves running unchanged.
        calls.push_back("delete " + names_[h] +
                        (std::count(running.begin(), running.end(), names_[h]) ? " (running)" : ""));
        services.erase(names_[h]);
        return {};
    }
    void closeServiceHandle(platform::ScHandle) override { --openHandles; }

private:
    platform::ScHandle open()
    {
        ++openHandles;
        // Numbers are not reused after a close, so names_ entries of closed handles cannot be
        // mistaken for newer ones.
        return next_++;
    }
    platform::ScHandle next_ = 1;
    std::map<platform::ScHandle, std::string> names_;
};

class FakeProcess final : public platform::Process {
public:
    explicit FakeProcess(std::string path) : path_(std::move(path)) {}
    std::string programFilePath() override { return path_; }

private:
    std::string path_;
};

// Log files that fail the appends a test names, and write the others.
class FlakyLogFiles final : public platform::LogFiles {
public:
    // Keeps a reference only, so the real log files must outlive this object.
    explicit FlakyLogFiles(platform::LogFiles& real) : real_(real) {}
    std::vector<int> failCalls;  // 1-based
    bool append(const std::string& path, std::string_view bytes, std::uint64_t limit) override
    {
        // Counted before the check, so a failed append uses up a number as well. With failCalls
        // {2}, the second append throws and a retry, being the third, goes through.
        ++calls_;
        for (int n : failCalls)
            if (n == calls_)
                throw std::runtime_error("Cannot open file \"" + path + "\". Access is denied");
        // Reached only by appends that do not fail; a failing one throws before anything is
        // written.
        return real_.append(path, bytes, limit);
    }
    void moveContents(const std::string& from, const std::string& to) override
    {
        // Moves are neither counted nor failed.
        real_.moveContents(from, to);
    }

private:
    platform::LogFiles& real_;
    int calls_ = 0;
};

}  // namespace lintra::testing
