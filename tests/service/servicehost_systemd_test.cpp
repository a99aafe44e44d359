// The service side under systemd, the real one: SIGTERM is the stop control,
// also when it arrives before the service main has set its control handler
// (systemd may stop a service that is still starting).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/servicehost.h"

using namespace lintra;
using namespace std::chrono_literals;

TEST(SystemdServiceHost, AStopThatArrivesBeforeTheControlHandlerIsDeliveredOnceItIsSet)
{
    // Under the service manager as far as the host can tell; nothing in this
    // test sends a notification.
    ASSERT_EQ(::setenv("NOTIFY_SOCKET", "/nonexistent/lintra-notify", 1), 0);
    platform::ServiceHost& host = platform::systemServiceHost();
    std::promise<std::uint32_t> control;
    auto received = control.get_future();
    bool delivered = false;
    const auto dispatched = host.startDispatcher("lintrahost1", [&](const std::vector<std::string>& args) {
        EXPECT_EQ(args, std::vector<std::string>{"lintrahost1"});
        // To this thread, so the handler has run when it returns.
        ::raise(SIGTERM);
        // Time for the dispatcher to take the signal while no handler is set.
        std::this_thread::sleep_for(200ms);
        const auto registered = host.registerControlHandler("lintrahost1", [&](std::uint32_t code) {
            if (!delivered) {
                delivered = true;
                control.set_value(code);
            }
        });
        ASSERT_TRUE(registered);
        ASSERT_EQ(received.wait_for(10s), std::future_status::ready) << "the early stop was lost";
    });
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_TRUE(dispatched) << dispatched.error().text;
    ASSERT_EQ(received.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(received.get(), platform::scm::kControlStop);
}
