// Ends the test program with a message when a call that may deadlock has not
// returned in time: a hung test would otherwise stall the whole run until
// its timeout, without saying what hung.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace lintra::testing {

class Watchdog {
public:
    // Watches from now until destruction.
    Watchdog(std::chrono::milliseconds limit, const char* message)
        : thread_([this, limit, message] {
              const auto until = std::chrono::steady_clock::now() + limit;
              while (!done_ && std::chrono::steady_clock::now() < until)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (!done_) {
                  std::fputs(message, stderr);
                  std::abort();
              }
          })
    {}
    ~Watchdog()
    {
        done_ = true;
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace lintra::testing
