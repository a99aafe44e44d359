// The service side under systemd: the program is under the service manager
// when systemd handed it a notification socket; readiness and stopping are
// told through sd_notify; SIGTERM is the stop control. systemd has no pause
// or continue, so stop is the only control that arrives.
#include "platform/servicehost.h"

#include <fcntl.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/oserror.h"
#include "platform/linux/errnomap.h"
#include "platform/linux/uniquefd.h"

namespace lintra::platform {

namespace {

constexpr char kStopSignal = 'T';
constexpr char kMainEnded = 'x';

// Written by the signal handler; a pipe is the one safe way out of it.
volatile sig_atomic_t gWakeFd = -1;

extern "C" void onStopSignal(int)
{
    const int saved = errno;
    const char c = kStopSignal;
    if (gWakeFd >= 0)
        (void)::write(gWakeFd, &c, 1);
    errno = saved;
}

class SystemdServiceHost final : public ServiceHost {
public:
    Result<void> startDispatcher(const std::string& serviceName, ServiceMainFn main) override
    {
        const char* socket = std::getenv("NOTIFY_SOCKET");
        if (socket == nullptr || *socket == '\0') {
            // No errno says it: the service manager's own text.
            return SystemError{ENOTCONN, systemErrorText(kErrorFailedServiceControllerConnect)};
        }
        const Pipe wake = makePipe();
        if (!wake.readEnd)
            return errnoError(errno);
        gWakeFd = wake.writeEnd.get();
        struct sigaction action {};
        struct sigaction previous {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &previous);

        const int mainEnded = wake.writeEnd.get();
        std::thread serviceMain([&] {
            main({serviceName});
            const char c = kMainEnded;
            (void)::write(mainEnded, &c, 1);
        });
        for (;;) {
            char c = 0;
            const ssize_t n = ::read(wake.readEnd.get(), &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || c == kMainEnded)
                break;
            deliver(scm::kControlStop);
        }
        serviceMain.join();
        ::sigaction(SIGTERM, &previous, nullptr);
        gWakeFd = -1;
        return {};
    }

    Result<StatusHandle> registerControlHandler(const std::string&, ControlHandlerFn handler) override
    {
        bool stopWaiting = false;
        {
            const std::lock_guard lock(mutex_);
            handler_ = std::move(handler);
            stopWaiting = pendingStop_;
            pendingStop_ = false;
        }
        // A stop that came before the handler was there is not lost.
        if (stopWaiting)
            deliver(scm::kControlStop);
        return StatusHandle{1};
    }

    Result<void> setServiceStatus(StatusHandle, const ServiceStatus& status) override
    {
        const char* message = nullptr;
        switch (status.currentState) {
        case scm::kRunning:
            message = "READY=1\nSTATUS=running";
            break;
        // The status text goes with the run: a stop leaves none behind.
        case scm::kStopPending:
            message = "STOPPING=1\nSTATUS=";
            break;
        case scm::kStartPending:
            message = "STATUS=starting";
            break;
        default:
            return {};
        }
        if (const int r = ::sd_notify(0, message); r < 0)
            return errnoError(-r);
        return {};
    }

    void reportStartFailure(StatusHandle, const std::string& text) override
    {
        // The status text is one line.
        std::string line = text;
        for (char& c : line)
            if (c == '\r' || c == '\n')
                c = ' ';
        std::string message = "STATUS=";
        for (std::size_t i = 0; i < line.size(); ++i)
            if (!(line[i] == ' ' && i > 0 && line[i - 1] == ' '))
                message += line[i];
        (void)::sd_notify(0, message.c_str());
        // The program ends right after: wait until systemd has taken the
        // message, or it may drop it as coming from a process that is gone.
        (void)::sd_notify_barrier(0, 5000000);
    }

private:
    void deliver(std::uint32_t control)
    {
        ControlHandlerFn handler;
        {
            const std::lock_guard lock(mutex_);
            if (!handler_) {
                pendingStop_ = true;
                return;
            }
            handler = handler_;
        }
        handler(control);
    }

    std::mutex mutex_;
    ControlHandlerFn handler_;
    bool pendingStop_ = false;
};

}  // namespace

ServiceHost& systemServiceHost()
{
    static SystemdServiceHost host;
    return host;
}

}  // namespace lintra::platform
