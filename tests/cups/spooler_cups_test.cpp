// The CUPS spooler against the private scheduler of the "cups" fixture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/spooler.h"
#include "tests/cups/capture.h"
#include "tests/support/randombytes.h"

namespace lintra::testing {
namespace {

// IPP's client-error-not-found, the status CUPS answers for a queue it lacks.
constexpr int kIppNotFound = 0x0406;

std::span<const std::byte> bytesOf(const std::string& text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

platform::Spooler& spooler() { return platform::systemSpooler(); }

// A document title of its own for every job, so that each test finds its
// own capture file and queue entry while other tests print too.
std::string uniqueTitle(const std::string& what)
{
    static std::atomic<unsigned> counter{0};
    static const unsigned run = std::random_device{}();
    return what + "-" + std::to_string(run) + "-" + std::to_string(counter++);
}

// The jobs the scheduler still holds (not completed) whose name contains title.
std::string pendingJobs(const std::string& title)
{
    const std::string out = (cupsDir() / "run" / (title + ".pending")).string();
    const std::string command = std::string("bash '") + LINTRA_CUPS_FIXTURE + "' pending '" +
        cupsDir().string() + "' '" + title + "' > '" + out + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
    std::ifstream in(out);
    std::string text, line;
    while (std::getline(in, line))
        text += line + "\n";
    in.close();
    std::filesystem::remove(out);
    return text;
}

// What the scheduler's log says about one job ("lintra-raw-7" as the queue
// lists it): its lines, one per line.
std::string schedulerLog(const std::string& job)
{
    const std::string tag = "[Job " + job.substr(job.rfind('-') + 1) + "] ";
    std::ifstream in(cupsDir() / "log" / "error_log");
    std::string text, line;
    while (std::getline(in, line))
        if (line.find(tag) != std::string::npos)
            text += line + "\n";
    return text;
}

// Prints the pieces as one document; true when every call succeeded.
bool printPieces(const std::string& printer, const std::string& title, const std::vector<std::string>& pieces)
{
    auto started = spooler().startRawDocument(printer, title);
    if (!started)
        return false;
    const auto document = std::move(started).value();
    bool ok = true;
    for (const std::string& piece : pieces)
        ok = ok && document->write(bytesOf(piece)).ok();
    return document->finish().ok() && ok;
}

TEST(SpoolerCups, DocumentWrittenInPiecesArrivesByteForByte)
{
    CaptureFolder out("lintra-raw");
    // Small pieces and enough of them to be sent to the scheduler in several
    // goes before the end of the document.
    std::vector<std::string> pieces = {randomBytes(16384, 1), std::string(1, '\0'),
                                       "\x1b%-12345X@PJL\r\n" + randomBytes(999, 2)};
    for (unsigned i = 0; i < 45; ++i)
        pieces.push_back(randomBytes(16384 - i, 3 + i));
    std::string whole;
    for (const std::string& piece : pieces)
        whole += piece;
    const std::string title = uniqueTitle("pieces");
    ASSERT_TRUE(printPieces("lintra-raw", title, pieces));
    EXPECT_TRUE(out.waitForDocument(title, whole));
    EXPECT_EQ(out.newDocuments(title).size(), 1u);
}

// As the spool writer hands a job: runs of pieces of one stretch of memory
// (sent together, a long run in several chunks), and pieces from elsewhere
// between them.
TEST(SpoolerCups, PiecesHandedTogetherArriveByteForByteInTheirOrder)
{
    CaptureFolder out("lintra-raw");
    const std::string block = randomBytes(1024 * 1024 + 5, 50);
    const std::string apart = randomBytes(777, 51);
    std::vector<std::span<const std::byte>> pieces;
    for (std::size_t at = 0; at < block.size(); at += 16384)
        pieces.push_back(bytesOf(block).subspan(at, std::min<std::size_t>(16384, block.size() - at)));
    const std::span<const std::span<const std::byte>> all(pieces);
    const std::span<const std::byte> between[] = {bytesOf(apart), pieces[40], bytesOf(apart)};

    const std::string title = uniqueTitle("views");
    auto started = spooler().startRawDocument("lintra-raw", title);
    ASSERT_TRUE(started);
    const auto document = std::move(started).value();
    ASSERT_TRUE(document->writePieces(all.first(40)));
    ASSERT_TRUE(document->writePieces(between));
    ASSERT_TRUE(document->writePieces(all.subspan(40)));
    ASSERT_TRUE(document->finish());
    const std::string whole = block.substr(0, 40 * 16384) + apart + block.substr(40 * 16384, 16384) + apart +
        block.substr(40 * 16384);
    EXPECT_TRUE(out.waitForDocument(title, whole));
}

TEST(SpoolerCups, CzechQueueNameIsOpenedAsGiven)
{
    CaptureFolder out("kancelar");
    const std::string title = uniqueTitle("czech");
    ASSERT_TRUE(printPieces("Kancelář", title, {"Kancelář\n"}));
    EXPECT_TRUE(out.waitForDocument(title, "Kancelář\n"));
}

TEST(SpoolerCups, UnknownPrinterStartsNoDocument)
{
    for (const std::string name : {"lintra-no-such-queue", "", "lintra-no-such-queue/instance"}) {
        const auto started = spooler().startRawDocument(name, uniqueTitle("unknown"));
        ASSERT_FALSE(started) << name;
        EXPECT_EQ(started.error().code, kIppNotFound) << name;
        EXPECT_THAT(started.error().text, ::testing::HasSubstr(name)) << name;
        // The queue may be added yet: a job for it waits.
        EXPECT_TRUE(started.error().passing) << name;
    }
}

TEST(SpoolerCups, JobsOnSeveralThreadsToOnePrinterStayApart)
{
    CaptureFolder out("lintra-raw");
    constexpr int kJobs = 4;
    std::vector<std::string> titles, data;
    for (int i = 0; i < kJobs; ++i) {
        titles.push_back(uniqueTitle("parallel"));
        data.push_back(randomBytes(200000, static_cast<unsigned>(10 + i)));
    }
    std::vector<int> ok(kJobs, 0);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kJobs; ++i)
            threads.emplace_back([&, i] {
                const std::string& d = data[static_cast<std::size_t>(i)];
                const std::size_t half = d.size() / 2;
                ok[static_cast<std::size_t>(i)] = printPieces(
                    "lintra-raw", titles[static_cast<std::size_t>(i)], {d.substr(0, half), d.substr(half)});
            });
    }
    for (int i = 0; i < kJobs; ++i) {
        const auto n = static_cast<std::size_t>(i);
        EXPECT_TRUE(ok[n]) << i;
        EXPECT_TRUE(out.waitForDocument(titles[n], data[n])) << i;
    }
}

// Documents that end without data, or are given up unfinished, leave no job
// in the queue: CUPS would hold such a job instead of dropping it. A document
// dropped while its bytes are on the way to the scheduler is broken off on its
// own connection, and the job cancelled over a new one.
enum class Abandon { FinishedWithoutBytes, DroppedWithoutBytes, DroppedAfterAWrite, DroppedWhileSending };

void PrintTo(Abandon how, std::ostream* os)
{
    *os << (how == Abandon::FinishedWithoutBytes      ? "finished without bytes"
                : how == Abandon::DroppedWithoutBytes ? "dropped without bytes"
                : how == Abandon::DroppedAfterAWrite  ? "dropped after a write"
                                                      : "dropped while sending");
}

class SpoolerCupsAbandoned : public ::testing::TestWithParam<Abandon> {};

TEST_P(SpoolerCupsAbandoned, LeavesNoJobInTheQueue)
{
    CaptureFolder out("lintra-raw");
    const std::string title = uniqueTitle("abandoned");
    std::string job;
    {
        auto started = spooler().startRawDocument("lintra-raw", title);
        ASSERT_TRUE(started) << started.error().text;
        const auto document = std::move(started).value();
        // While the document is open its job is in the queue.
        job = pendingJobs(title);
        EXPECT_THAT(job, ::testing::StartsWith("lintra-raw-"));
        job = job.substr(0, job.find('\n'));
        if (GetParam() == Abandon::DroppedAfterAWrite) {
            ASSERT_TRUE(document->write(bytesOf("abc")));
        } else if (GetParam() == Abandon::DroppedWhileSending) {
            // Enough that part of the document is on its way to the scheduler.
            ASSERT_TRUE(document->write(bytesOf(randomBytes(1024 * 1024, 7))));
        }
        if (GetParam() == Abandon::FinishedWithoutBytes) {
            EXPECT_TRUE(document->finish());
        }
    }

    EXPECT_EQ(pendingJobs(title), "");
    // The queue prints in order: once a later job is out, the abandoned one
    // would be out too, had it been printed.
    const std::string marker = uniqueTitle("marker");
    ASSERT_TRUE(printPieces("lintra-raw", marker, {"marker"}));
    ASSERT_TRUE(out.waitForDocument(marker, "marker"));
    EXPECT_TRUE(out.newDocuments(title).empty());
    // The job was cancelled, and an open document was broken off, never
    // finished: the scheduler never held a document of it that it could
    // have started to print before the cancel came.
    const std::string log = schedulerLog(job);
    EXPECT_THAT(log, ::testing::HasSubstr("Canceled by")) << log;
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("File of type"))) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, SpoolerCupsAbandoned,
                         ::testing::Values(Abandon::FinishedWithoutBytes, Abandon::DroppedWithoutBytes,
                                           Abandon::DroppedAfterAWrite, Abandon::DroppedWhileSending),
                         [](const auto& param) {
                             switch (param.param) {
                             case Abandon::FinishedWithoutBytes:
                                 return "FinishedWithoutBytes";
                             case Abandon::DroppedWithoutBytes:
                                 return "DroppedWithoutBytes";
                             case Abandon::DroppedAfterAWrite:
                                 return "DroppedAfterAWrite";
                             case Abandon::DroppedWhileSending:
                                 return "DroppedWhileSending";
                             }
                             return "";
                         });

TEST(SpoolerCups, EnumPrintersListsBothQueuesInCupsOrder)
{
    EXPECT_THAT(spooler().printerNames(), ::testing::ElementsAre("Kancelář", "lintra-raw"));
}

TEST(SpoolerCups, DefaultPrinterIsTheFixturesDefaultQueue)
{
    EXPECT_EQ(spooler().defaultPrinter(), std::optional<std::string>("lintra-raw"));
}

}  // namespace
}  // namespace lintra::testing
