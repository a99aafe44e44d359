// A host for the job path in tests: the real listener and job steps with a
// printer of the test's choice. Its "main thread" is a thread of its own that
// runs the queued log steps; the log lines are collected.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "job/jobhandler.h"
#include "job/listener.h"
#include "job/mainqueue.h"

namespace lintra::testing {

class TestHost final : public job::JobHost {
public:
    // spooler / clock: nullptr for the system's.
    explicit TestHost(std::string printer, platform::Spooler* spooler = nullptr,
                      platform::Clock* clock = nullptr);
    ~TestHost() override;

    // Starts the listener on the port (0: the system chooses); raises SocketError.
    void start(std::uint16_t port = 0);
    void stop();
    job::Listener& server() { return server_; }
    std::uint16_t port(platform::AddressFamily family = platform::AddressFamily::IPv4);

    void setPrinter(std::string printer);
    // Counts calls of jobPrinter().
    std::atomic<int> printerRequests{0};
    // jobPrinter() raises (a host that cannot tell, as a view that is gone).
    std::atomic<bool> failPrinterRequests{false};
    // Whether the host says its printer answers at once (as the service's
    // settings do); false: it may wait, as the desktop's main thread.
    std::atomic<bool> answersAtOnce{true};
    // Runs in every jobPrinter() before it answers (set while stopped): a
    // host whose answer waits.
    std::function<void()> beforePrinterAnswer;

    std::vector<std::string> lines() const;
    // Waits until at least n lines were logged.
    bool waitForLines(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // JobHost
    std::string jobPrinter() override;
    bool printerAnswersAtOnce() const override { return answersAtOnce; }
    void queueLogStep(std::function<void()> step) override;
    void logSink(const std::string& line) override;
    platform::Spooler& spooler() override;
    platform::Clock& clock() override;
    job::MemoryBudget& memoryBudget() override;
    platform::SpillFiles& spillFiles() override;

    // Jobs held within this budget and spilled into these files from now on
    // (the process's and the system's otherwise); both must outlive the host.
    void useMemoryBudget(job::MemoryBudget& budget) { budget_ = &budget; }
    void useSpillFiles(platform::SpillFiles& files) { spillFiles_ = &files; }
    // Jobs the spooler cannot take now wait in this spool (none: they fail).
    void useJobSpool(job::JobSpool* spool) { jobSpool_ = spool; }
    job::JobSpool* jobSpool() override { return jobSpool_.load(); }

private:
    job::Listener server_{this};
    job::MainQueue queue_;
    std::thread mainThread_;
    platform::Spooler* spooler_;
    platform::Clock* clock_;
    std::atomic<job::MemoryBudget*> budget_{nullptr};
    std::atomic<platform::SpillFiles*> spillFiles_{nullptr};
    std::atomic<job::JobSpool*> jobSpool_{nullptr};

    mutable std::mutex mutex_;
    std::condition_variable lineAdded_;
    std::string printer_;
    std::vector<std::string> lines_;
};

// Client side: connect on loopback, send the bytes, close.
void sendJob(std::uint16_t port, std::span<const std::byte> data,
             platform::AddressFamily family = platform::AddressFamily::IPv4);
std::vector<std::byte> bytesOf(std::string_view text);

}  // namespace lintra::testing
