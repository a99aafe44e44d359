// A small service for the tests against Wine's service manager. It walks
// through the pending states with advancing checkpoints (three steps of
// 100 ms, wait hint 500 ms) before it is running, stopped, paused or running
// again, and accepts stop, pause and continue. Like most services, its
// control handler reports the pending state before it returns, so the state
// that follows a request is never the old stable one.
//
//   wine_testservice NAME     (as the command line of the service NAME)
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/scm.h"
#include "platform/servicehost.h"

namespace scm = lintra::platform::scm;
using lintra::platform::ServiceStatus;

int main(int argc, char** argv)
{
    auto& host = lintra::platform::systemServiceHost();
    const std::string name = argc > 1 ? argv[1] : "lintrascm";
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::uint32_t> controls;
    lintra::platform::StatusHandle handle = 0;
    constexpr std::uint32_t kAccepted = scm::kAcceptStop | scm::kAcceptPauseContinue | scm::kAcceptShutdown;
    ServiceStatus status;

    std::mutex statusMutex;  // the handler and the service thread both report
    auto report = [&](std::uint32_t state, std::uint32_t accepted, std::uint32_t checkPoint,
                      std::uint32_t waitHint) {
        std::lock_guard<std::mutex> lock(statusMutex);
        status.serviceType = scm::kServiceWin32OwnProcess;
        status.currentState = state;
        status.controlsAccepted = accepted;
        status.checkPoint = checkPoint;
        status.waitHint = waitHint;
        (void)host.setServiceStatus(handle, status);
    };
    // The pending state in three steps, then the stable one.
    auto walk = [&](std::uint32_t pending, std::uint32_t stable, std::uint32_t accepted) {
        for (std::uint32_t step = 2; step <= 4; ++step) {
            report(pending, 0, step, 500);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        report(stable, accepted, 0, 0);
    };

    const auto dispatched = host.startDispatcher(name, [&](const std::vector<std::string>&) {
        auto registered = host.registerControlHandler(name, [&](std::uint32_t control) {
            switch (control) {
            case scm::kControlStop:
            case lintra::platform::kControlShutdown:
                report(scm::kStopPending, 0, 1, 500);
                break;
            case scm::kControlPause:
                report(scm::kPausePending, 0, 1, 500);
                break;
            case scm::kControlContinue:
                report(scm::kContinuePending, 0, 1, 500);
                break;
            default:
                break;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                controls.push_back(control);
            }
            wake.notify_one();
        });
        if (!registered)
            return;
        handle = registered.value();
        walk(scm::kStartPending, scm::kRunning, kAccepted);
        for (;;) {
            std::uint32_t control;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return !controls.empty(); });
                control = controls.front();
                controls.pop_front();
            }
            switch (control) {
            case scm::kControlStop:
            case lintra::platform::kControlShutdown:
                walk(scm::kStopPending, scm::kStopped, 0);
                return;
            case scm::kControlPause:
                walk(scm::kPausePending, scm::kPaused, kAccepted);
                break;
            case scm::kControlContinue:
                walk(scm::kContinuePending, scm::kRunning, kAccepted);
                break;
            default: {
                std::lock_guard<std::mutex> lock(statusMutex);
                (void)host.setServiceStatus(handle, status);
                break;
            }
            }
        }
    });
    return dispatched ? 0 : 1;
}
