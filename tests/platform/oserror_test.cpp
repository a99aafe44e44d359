#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <atomic>
#include <thread>

#include "platform/oserror.h"

using namespace lintra::platform;

TEST(OSErrorMessage, CodeZeroHasItsOwnText)
{
    EXPECT_EQ(osErrorMessage(0), "A call to an OS function failed");
}

TEST(OSErrorMessage, SystemTextWithoutTrailingBlanksAndFullStops)
{
    for (const int code : {5, 1060, 1073}) {
        const std::string m = osErrorMessage(code);
        const std::string head = "System Error.  Code: " + std::to_string(code) + ".\r\n";
        ASSERT_EQ(m.substr(0, head.size()), head);
        ASSERT_GT(m.size(), head.size()) << "no system text for " << code;
        const char last = m.back();
        EXPECT_NE(last, '.');
        EXPECT_GT(static_cast<unsigned char>(last), 0x20);
        EXPECT_EQ(systemErrorText(code).rfind(m.substr(head.size()), 0), 0u);
    }
}

TEST(OSErrorMessage, RaisedErrorCarriesTheThreadsLastError)
{
    // The other thread sets its error between ours and our raise. Only plain
    // atomics in between: starting, waiting for and joining a thread may set
    // the calling thread's last error on Windows.
    std::atomic<int> step{0};
    std::thread other([&] {
        while (step.load() != 1) {
        }
        setLastError(5);
        step.store(2);
    });
    int code = -1;
    std::string what;
    setLastError(1060);
    step.store(1);
    while (step.load() != 2) {
    }
    try {
        raiseLastOSError();
    } catch (const OSError& e) {
        code = e.code();
        what = e.what();
    }
    other.join();
    EXPECT_EQ(code, 1060);
    EXPECT_EQ(what, osErrorMessage(1060));
}
