// The whole job path: a client sends over TCP, the listener and job handler
// receive the job and spool it through the system's spooler into the private
// CUPS scheduler of the "cups" fixture, whose capture backend writes it out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tests/cups/capture.h"
#include "tests/support/randombytes.h"
#include "tests/support/testhost.h"

namespace lintra::testing {
namespace {

// The title the captured files are searched by; in their names it reads "RAW_Network_Print".
constexpr const char* kTitle = "RAW Network Print";

std::span<const std::byte> asBytes(const std::string& data)
{
    return std::as_bytes(std::span<const char>(data.data(), data.size()));
}

std::string okLineTail(std::size_t bytes, const std::string& printer)
{
    return " OK: [127.0.0.1] " + std::to_string(bytes) + " bytů na " + printer;
}

// Holds a function rather than the data, so the 50 MB document is built when its test runs, not
// when the cases are registered.
struct JobCase {
    const char* name;
    std::string (*bytes)();
};

// GoogleTest finds this by argument-dependent lookup and shows the case name instead of the
// struct's raw bytes.
void PrintTo(const JobCase& job, std::ostream* os) { *os << job.name; }

class PrintE2E : public ::testing::TestWithParam<JobCase> {};

TEST_P(PrintE2E, JobArrivesByteForByte)
{
    const std::string data = GetParam().bytes();
    // Must come before the job is sent: a file already there at construction counts as old and
    // would never match.
    CaptureFolder out("lintra-raw");
    TestHost host("lintra-raw");
    host.start(0);

    sendJob(host.port(), asBytes(data));

    ASSERT_TRUE(host.waitForLines(1));
    // Fatal, because the next line indexes the first element.
    ASSERT_EQ(host.lines().size(), 1u);
    EXPECT_THAT(host.lines()[0], ::testing::EndsWith(okLineTail(data.size(), "lintra-raw")));
    EXPECT_TRUE(out.waitForDocument(kTitle, data, std::chrono::seconds(60)));
}

// The explicit length 4 in NulAndEscape keeps the NULs; without it the string would end at the
// first one and be empty. 16385 is 16384 + 1.
INSTANTIATE_TEST_SUITE_P(
    Jobs, PrintE2E,
    ::testing::Values(JobCase{"OneByte", [] { return std::string("A"); }},
                      JobCase{"NulAndEscape", [] { return std::string("\0\x1b\0\x1b", 4); }},
                      JobCase{"PjlPostScriptHeader",
                              [] {
                                  return std::string(
                                      "\x1b%-12345X@PJL\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n"
                                      "%!PS-Adobe-3.0\n/Helvetica findfont 12 scalefont setfont\n"
                                      "72 720 moveto (Kancel\xc3\xa1\xc5\x99) show showpage\n"
                                      "\x1b%-12345X");
                              }},
                      JobCase{"OnePieceAndOneByte", [] { return randomBytes(16385, 1); }},
                      JobCase{"FiftyMegabytes", [] { return randomBytes(50u * 1024 * 1024, 2); }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PrintE2EQueues, CzechQueueName)
{
    // The literal is split because a hex escape takes every hex digit that follows: "\x1bE" would
    // be read as the single value 0x1be, not as ESC and the letter E.
    const std::string data = "\x1b"
                             "E" +
        randomBytes(5000, 3);
    CaptureFolder out("kancelar");
    TestHost host("Kancelář");
    host.start(0);

    sendJob(host.port(), asBytes(data));

    ASSERT_TRUE(host.waitForLines(1));
    // The log line must carry the queue name in UTF-8 as given, though its capture folder is plain
    // "kancelar".
    EXPECT_THAT(host.lines()[0], ::testing::EndsWith(okLineTail(data.size(), "Kancelář")));
    EXPECT_TRUE(out.waitForDocument(kTitle, data));
}

TEST(PrintE2EQueues, UnknownPrinterGivesTheFailureLine)
{
    TestHost host("lintra-no-such-queue");
    host.start(0);

    sendJob(host.port(), asBytes("lost job"));

    ASSERT_TRUE(host.waitForLines(1));
    // ElementsAre also demands that this is the only line, so a success line beside the failure
    // would fail the test.
    EXPECT_THAT(
        host.lines(),
        ::testing::ElementsAre(::testing::EndsWith(" Chyba: [127.0.0.1] tisk na lintra-no-such-queue")));
}

TEST(PrintE2EQueues, TwoConcurrentJobsBecomeTwoDocuments)
{
    const std::string first = randomBytes(3u * 1024 * 1024, 4);
    // The 17 extra bytes make this 2097169 bytes against 3145728 for the first, so both the log
    // lines and the captured files tell the two jobs apart.
    const std::string second = randomBytes(2u * 1024 * 1024 + 17, 5);
    CaptureFolder out("lintra-raw");
    TestHost host("lintra-raw");
    host.start(0);

    {
        // Both threads are joined at the closing brace, so both sends have returned before the log
        // is checked, and the strings they refer to outlive them.
        std::jthread a([&] { sendJob(host.port(), asBytes(first)); });
        std::jthread b([&] { sendJob(host.port(), asBytes(second)); });
    }

    ASSERT_TRUE(host.waitForLines(2));
    // Unordered, since either job may finish first.
    EXPECT_THAT(
        host.lines(),
        ::testing::UnorderedElementsAre(::testing::EndsWith(okLineTail(first.size(), "lintra-raw")),
                                        ::testing::EndsWith(okLineTail(second.size(), "lintra-raw"))));
    // Both files carry the same title, so content decides which is which, and the order of these
    // two waits doesn't matter.
    EXPECT_TRUE(out.waitForDocument(kTitle, first));
    EXPECT_TRUE(out.waitForDocument(kTitle, second));
}

}  // namespace
}  // namespace lintra::testing
