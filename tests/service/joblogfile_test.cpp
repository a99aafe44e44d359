// The service's job log: batches, and what happens to lines the file cannot
// take (a recording log-file double and event log).
#include "service/joblogfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/fakeservice.h"

using namespace lintra;
namespace lt = lintra::testing;

namespace {

// Records every append; fails while `failing` holds a text.
class RecordingLogFiles final : public platform::LogFiles {
public:
    std::vector<std::string> appends;
    std::string failing;
    bool append(const std::string&, std::string_view bytes, std::uint64_t) override
    {
        if (!failing.empty())
            throw std::runtime_error(failing);
        appends.emplace_back(bytes);
        return true;
    }
    void moveContents(const std::string&, const std::string&) override {}
};

}  // namespace

TEST(JobLogFile, TheLinesTakenTogetherAreOneWriteInOrder)
{
    RecordingLogFiles files;
    lt::FakeEventLog eventLog;
    service::JobLogFile log(files, eventLog, "lintra.log", "lintrahost");
    EXPECT_TRUE(log.add("one"));  // opens a batch: the caller queues a flush
    EXPECT_FALSE(log.add("two"));
    EXPECT_FALSE(log.add("three"));
    log.flush();
    EXPECT_TRUE(log.add("four"));
    log.flush();
    log.flush();  // nothing left: no empty write
    EXPECT_EQ(files.appends, (std::vector<std::string>{"one\r\ntwo\r\nthree\r\n", "four\r\n"}));
    EXPECT_TRUE(eventLog.entries().empty());
}

TEST(JobLogFile, LinesTheFileCannotTakeGoWholeToTheEventLogAfterTheFailureOnce)
{
    RecordingLogFiles files;
    lt::FakeEventLog eventLog;
    service::JobLogFile log(files, eventLog, "lintra.log", "lintrahost");
    const auto entryTexts = [&] {
        std::vector<std::string> texts;
        for (const auto& [source, text] : eventLog.entries()) {
            EXPECT_EQ(source, "lintrahost");
            texts.push_back(text);
        }
        return texts;
    };

    files.failing = "Cannot open file \"lintra.log\". Access is denied";
    log.add("a");
    log.add("b");
    log.flush();
    log.add("c");
    log.flush();  // the same failure: not told again
    files.failing = "There is not enough space on the disk";
    log.add("d");
    log.flush();  // another failure: told
    files.failing.clear();
    log.add("e");
    log.flush();
    files.failing = "There is not enough space on the disk";
    log.add("f");
    log.flush();  // after a write that worked, told again
    EXPECT_EQ(entryTexts(),
              (std::vector<std::string>{"Cannot open file \"lintra.log\". Access is denied", "a", "b", "c",
                                        "There is not enough space on the disk", "d",
                                        "There is not enough space on the disk", "f"}));
    EXPECT_EQ(files.appends, (std::vector<std::string>{"e\r\n"}));
}
