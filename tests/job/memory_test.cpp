// A job that exhausts the memory, with no disk to go on in, ends that job
// only, with its failure line. Run by CTest under an address-space limit
// (LINTRA_MEMORY_LIMIT_MB, see CMakeLists.txt) and with a temporary folder
// that does not exist; skipped elsewhere. (Memory that the system takes back
// by ending the program, as a memory cgroup does, is kept from happening by
// the memory budget: tests/reliability/spill_test.cpp and
// tests/reliability/cgroup_memory.sh.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakespooler.h"
#include "tests/support/eventually.h"
#include "tests/support/testhost.h"

using namespace std::chrono_literals;
namespace platform = lintra::platform;

TEST(MemoryLimit, AJobThatExhaustsMemoryAndDiskEndsThatJobOnly)
{
    const char* limit = std::getenv("LINTRA_MEMORY_LIMIT_MB");
    if (limit == nullptr)
        GTEST_SKIP() << "runs only under an address-space limit";
    const std::size_t limitBytes = std::strtoull(limit, nullptr, 10) << 20;

    lintra::testing::FakeSpooler spooler;
    lintra::testing::FakeClock clock;
    lintra::testing::TestHost host("P", &spooler, &clock);
    host.start(0);

    // Twice the limit, from one small buffer: only the server tries to hold it.
    const std::vector<std::byte> piece(1 << 20, std::byte{'x'});
    bool ended = false;
    try {
        auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, host.port());
        for (std::size_t sent = 0; sent < 2 * limitBytes; sent += piece.size())
            client->sendAll(piece);
        client->close();
    } catch (const platform::SocketError&) {
        ended = true;  // the server gave up on the job and closed the connection
    }
    EXPECT_TRUE(lintra::testing::eventually([&] { return host.server().connectionCount() == 0; }));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(spooler.calls().empty());
    ASSERT_TRUE(host.waitForLines(1));
    EXPECT_EQ(host.lines()[0], "5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na P");

    // The server goes on.
    lintra::testing::sendJob(host.port(), lintra::testing::bytesOf("small"));
    ASSERT_TRUE(host.waitForLines(2));
    EXPECT_EQ(host.lines()[1], "5.3.24 14:07:09 OK: [127.0.0.1] 5 bytů na P");
}
