// Running a program and waiting for it, with this test program itself as the
// program run (its disabled child cases sleep, write a marker file, print, or
// stay until released). Natively on Linux, and under Wine for the Win32 side.
#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/oserror.h"
#include "platform/socket.h"
#include "tests/fakes/fakespooler.h"
#include "tests/support/testhost.h"

namespace lintra::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::string self() { return systemProcess().programFilePath(); }
std::string marker() { return self() + ".child-done"; }
std::string release() { return self() + ".child-release"; }

std::string childCommandLine(const std::string& test)
{
    std::string line = "\"";
    line += self();
    line += "\" --gtest_filter=RunnerChild.DISABLED_";
    line += test;
    line += " --gtest_also_run_disabled_tests";
    return line;
}

// --- the child cases, run only through the runner ----------------------------

TEST(RunnerChild, DISABLED_SleepsWritesAndPrints)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::cout << "child on stdout" << std::endl;
    std::cerr << "child on stderr" << std::endl;
    std::ofstream(marker()) << "done";
}

TEST(RunnerChild, DISABLED_Fails) { ADD_FAILURE() << "child fails"; }

// Names every socket it holds (Linux: its descriptors that are sockets), then
// stays until the parent writes the release marker, at most a minute.
TEST(RunnerChild, DISABLED_NamesItsSocketsAndStaysUntilReleased)
{
#ifndef _WIN32
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:"))
            std::cout << "holds " << target << "\n";
    }
    std::cout << std::flush;
#endif
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(release()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// --- the runner ----------------------------------------------------------------

TEST(ProgramRunner, WaitsForTheProgramWhileCallingBack)
{
    std::filesystem::remove(marker());
    int calls = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto report =
        systemProgramRunner().runAndWait(childCommandLine("SleepsWritesAndPrints"), [&] { ++calls; });
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(std::filesystem::exists(marker())) << "returned before the program had ended";
    EXPECT_GE(took, std::chrono::milliseconds(300));
    // About one call per 10 ms of waiting, never a busy loop; output that
    // arrives wakes the wait early, which adds a few calls.
    EXPECT_GE(calls, 5);
    EXPECT_LE(calls, std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 5 + 20);
    std::filesystem::remove(marker());
#ifdef _WIN32
    EXPECT_FALSE(report.has_value()) << "a Windows program shows its own messages";
#else
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->exitCode, 0);
    EXPECT_THAT(report->output, HasSubstr("child on stdout\n"));
    EXPECT_EQ(report->errorOutput, "child on stderr\n");
#endif
}

#ifndef _WIN32
TEST(ProgramRunner, ReportsTheExitCodeAndBothOutputs)
{
    const auto report = systemProgramRunner().runAndWait(childCommandLine("Fails"), nullptr);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->exitCode, 1);
    EXPECT_THAT(report->output, HasSubstr("child fails"));
}
#endif

// A program started while the listener runs (the service page's /install, whose
// box may stay open for long) takes none of its sockets: once the listener
// stops, its port refuses connections and can be bound again at once, and a
// job sent to the new listener is printed, all while that program still runs.
TEST(ProgramRunner, AProgramStartedWhileListeningTakesNoSocket)
{
    using platform::AddressFamily;
    testing::FakeSpooler spooler;
    testing::TestHost host("P", &spooler);
    host.start(0);
    const std::uint16_t port = host.port();
    // A job under way: its accepted connection exists while the program starts.
    auto arriving = systemSockets().connectLoopback(AddressFamily::IPv4, port);
    arriving->sendAll(testing::bytesOf("arriving"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host.server().connectionCount() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(host.server().connectionCount(), 1u);

    std::filesystem::remove(release());
    bool checked = false;
    const auto report =
        systemProgramRunner().runAndWait(childCommandLine("NamesItsSocketsAndStaysUntilReleased"), [&] {
            if (std::exchange(checked, true))
                return;
            host.stop();
            try {
                systemSockets().connectLoopback(AddressFamily::IPv4, port);
                ADD_FAILURE() << "the stopped listener's port still takes connections";
            } catch (const SocketError& e) {
                EXPECT_EQ(e.code(), wsa::kConnectionRefused);
            }
            try {
                host.start(port);
                testing::sendJob(port, testing::bytesOf("sent after the stop"));
                const auto printed = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                // The job the stop cut off is printed as far as it had come.
                const auto sent = [&] {
                    const auto documents = spooler.documentsFor("P");
                    return !documents.empty() && documents.back() == "sent after the stop";
                };
                while (!sent() && std::chrono::steady_clock::now() < printed)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                auto documents = spooler.documentsFor("P");
                ASSERT_TRUE(sent());
                documents.pop_back();
                EXPECT_LE(documents.size(), 1u);
                for (const std::string& d : documents)
                    EXPECT_EQ(d, "arriving");
            } catch (const SocketError& e) {
                ADD_FAILURE() << "the port cannot be bound again: " << e.what();
            }
            std::ofstream(release()) << "go";
        });
    std::filesystem::remove(release());
    EXPECT_TRUE(checked);
#ifndef _WIN32
    ASSERT_TRUE(report.has_value());
    EXPECT_THAT(report->output, Not(HasSubstr("holds socket:"))) << "the program inherited sockets";
#else
    (void)report;
#endif
}

TEST(ProgramRunner, AProgramThatCannotStartRaisesTheSystemError)
{
    const std::string missing =
        (std::filesystem::path(self()).parent_path() / "no such program" / "x.exe").string();
    int calls = 0;
    try {
        systemProgramRunner().runAndWait("\"" + missing + "\" /install", [&] { ++calls; });
        ADD_FAILURE() << "no error";
    } catch (const OSError& e) {
        // The folder is missing: Windows says "path not found", Linux "file not found".
        EXPECT_TRUE(e.code() == 2 || e.code() == 3) << e.code();
        EXPECT_EQ(e.what(), osErrorMessage(e.code()));
    }
    EXPECT_EQ(calls, 0);
}

TEST(ProgramRunner, AdministratorCheck)
{
#ifdef _WIN32
    EXPECT_TRUE(systemProgramRunner().isAdministrator()) << "Wine always answers yes";
#else
    // The test definitions say which user runs this case.
    const char* expected = std::getenv("LINTRA_EXPECT_ADMIN");
    if (!expected)
        GTEST_SKIP() << "LINTRA_EXPECT_ADMIN not set";
    EXPECT_EQ(systemProgramRunner().isAdministrator(), std::string(expected) == "1");
#endif
}

TEST(SplitCommandLine, WindowsRules)
{
    const struct {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"\"/opt/a b/lintrahost\" /install", {"/opt/a b/lintrahost", "/install"}},
        {"  a\t b  ", {"a", "b"}},
        {"", {}},
        {"\"\"", {""}},
        {"a\"b c\"d", {"ab cd"}},
        {"C:\\dir\\x.exe /u", {"C:\\dir\\x.exe", "/u"}},
        {"\"a\\\\\" b", {"a\\", "b"}},
        {"a\\\"b", {"a\"b"}},
        {"\"a\"\"b\"", {"a\"b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitCommandLine(c.line), c.args) << c.line;
}

}  // namespace
}  // namespace lintra::platform
