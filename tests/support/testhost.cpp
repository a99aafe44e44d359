/*
 * Runs the job path for tests, with a second thread standing in for the program's main thread. Job
 * code asks this host for the printer, the spooler, the clock, the memory budget and the spill
 * files, and gets the test's own or the system's. Log steps are posted to the queue, and logSink()
 * collects lines under the mutex and wakes waitForLines().
 */
#include "tests/support/testhost.h"

#include <stdexcept>

namespace lintra::testing {

TestHost::TestHost(std::string printer, platform::Spooler* spooler, platform::Clock* clock)
    : spooler_(spooler), clock_(clock), printer_(std::move(printer))
{
    // Started in the body, when all members exist; mainThread_ is declared before the mutex and
    // the lines, so the initializer list would be too early.
    mainThread_ = std::thread([this] { queue_.run(); });
}

TestHost::~TestHost()
{
    // The listener is switched off first, then the queue ends and its thread is joined, since
    // destroying a joinable std::thread terminates the program.
    server_.setActive(false);
    queue_.stop();
    mainThread_.join();
}

void TestHost::start(std::uint16_t port)
{
    server_.port = port;
    server_.setActive(true);
}

void TestHost::stop() { server_.setActive(false); }

std::uint16_t TestHost::port(platform::AddressFamily family)
{
    const auto ports = server_.boundPorts();
    // Relies on boundPorts() listing IPv4 first and IPv6 second; 0 means that the family has no
    // bound port.
    const std::size_t index = family == platform::AddressFamily::IPv4 ? 0 : 1;
    return index < ports.size() ? ports[index] : 0;
}

void TestHost::setPrinter(std::string printer)
{
    const std::lock_guard lock(mutex_);
    printer_ = std::move(printer);
}

std::vector<std::string> TestHost::lines() const
{
    const std::lock_guard lock(mutex_);
    return lines_;
}

bool TestHost::waitForLines(std::size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return lineAdded_.wait_for(lock, timeout, [&] { return lines_.size() >= n; });
}

std::string TestHost::jobPrinter()
{
    // Counted before the hook and the failure, so refused requests count too. The hook runs
    // without the lock, so setPrinter() can still change the answer meanwhile.
    ++printerRequests;
    if (beforePrinterAnswer)
        beforePrinterAnswer();
    if (failPrinterRequests)
        throw std::runtime_error("no printer to tell");
    const std::lock_guard lock(mutex_);
    return printer_;
}

void TestHost::queueLogStep(std::function<void()> step) { queue_.post(std::move(step)); }

void TestHost::logSink(const std::string& line)
{
    {
        // The inner scope frees the mutex before the notify, so a woken waiter need not wait for
        // it.
        const std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    lineAdded_.notify_all();
}

platform::Spooler& TestHost::spooler() { return spooler_ ? *spooler_ : platform::systemSpooler(); }

job::MemoryBudget& TestHost::memoryBudget()
{
    // Loaded once, so the pointer tested is the one used even if it is replaced meanwhile.
    job::MemoryBudget* b = budget_.load();
    return b ? *b : job::MemoryBudget::process();
}

platform::SpillFiles& TestHost::spillFiles()
{
    platform::SpillFiles* f = spillFiles_.load();
    return f ? *f : platform::systemSpillFiles();
}

platform::Clock& TestHost::clock() { return clock_ ? *clock_ : platform::systemClock(); }

void sendJob(std::uint16_t port, std::span<const std::byte> data, platform::AddressFamily family)
{
    auto client = platform::systemSockets().connectLoopback(family, port);
    client->sendAll(data);
    client->close();
}

std::vector<std::byte> bytesOf(std::string_view text)
{
    std::vector<std::byte> out(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<std::byte>(text[i]);
    return out;
}

}  // namespace lintra::testing
