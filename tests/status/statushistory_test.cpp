// The history file: every text comes back as it was, damaged lines are
// skipped, the file is bounded and replaced whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "status/statushistory.h"
#include "tests/status/fakefeed.h"
#include "tests/support/tempfolder.h"

using namespace lintra::status;
namespace lt = lintra::testing;

namespace {

bool same(const JobRecord& a, const JobRecord& b)
{
    return a.endTime == b.endTime && a.timeText == b.timeText && a.client == b.client && a.port == b.port &&
        a.printer == b.printer && a.bytes == b.bytes && a.durationSeconds == b.durationSeconds &&
        a.result == b.result;
}

}  // namespace

TEST(StatusHistory, EveryTextReadsBackAsItWas)
{
    const std::string printers[] = {"Kancelář", "tab\there", "two\r\nlines", "back\\slash\\t", "", "\\"};
    for (const std::string& printer : printers) {
        const std::vector<JobRecord> jobs = {lt::jobRecord("10.0.0.7", JobResult::Cut, 4096, 0.125, printer),
                                             lt::jobRecord("::1")};
        const std::vector<JobRecord> back = parseHistory(historyText(jobs));
        ASSERT_EQ(back.size(), 2u) << printer;
        EXPECT_TRUE(same(back[0], jobs[0])) << printer << " came back as " << back[0].printer;
        EXPECT_TRUE(same(back[1], jobs[1]));
    }
}

TEST(StatusHistory, DamagedLinesAreSkippedAndAForeignFileIsNotRead)
{
    const std::string good = historyText({lt::jobRecord("a")}).substr(kHistoryHeader.size() + 1);
    const std::string damaged[] = {
        "x\t2.1.27\ta\t9100\tP\t1\t0.1\tprinted\n",  // time not a number
        "1\t2.1.27\ta\t70000\tP\t1\t0.1\tprinted\n",  // port beyond 16 bits
        "1\t2.1.27\ta\t9100\tP\t-1\t0.1\tprinted\n",  // negative bytes
        "1\t2.1.27\ta\t9100\tP\t1\t0.1\tburnt\n",  // unknown result
        "1\t2.1.27\ta\t9100\tP\t1\tprinted\n",  // a field short
        "\n",
    };
    std::string text(kHistoryHeader);
    text += "\n" + good;
    for (const std::string& line : damaged)
        text += line;
    text += good;
    EXPECT_EQ(parseHistory(text).size(), 2u);
    EXPECT_TRUE(parseHistory("some other file\n" + good).empty());
    EXPECT_TRUE(parseHistory("").empty());
}

TEST(StatusHistory, TheFileKeepsTheLast200AndIsReplacedWhole)
{
    const lt::TempFolder folder;
    HistoryFile file(folder.path().string());
    EXPECT_TRUE(file.load().empty());  // no file yet

    std::vector<JobRecord> jobs;
    for (int i = 0; i < 250; ++i)
        jobs.push_back(lt::jobRecord(std::to_string(i)));
    // A longer file (written by hand) is cut to the newest on reading.
    std::filesystem::create_directories(folder.path());
    {
        HistoryFile raw(folder.path().string());
        raw.save(jobs);
    }
    const std::vector<JobRecord> loaded = file.load();
    ASSERT_EQ(loaded.size(), kHistorySize);
    EXPECT_EQ(loaded.front().client, "50");
    EXPECT_EQ(loaded.back().client, "249");

    file.save({lt::jobRecord("only")});
    EXPECT_EQ(file.load().size(), 1u);
    // Nothing but the file itself is left in the folder (no temporary file).
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(std::filesystem::path(file.path()).filename(), kHistoryFileName);
}

TEST(StatusHistory, AFolderThatCannotBeWrittenRaises)
{
    const lt::TempFolder folder;
    HistoryFile file((folder.path() / "no" / "such" / "folder").string());
    EXPECT_THROW(file.save({lt::jobRecord("a")}), lintra::platform::FileError);
    EXPECT_TRUE(file.load().empty());
}
