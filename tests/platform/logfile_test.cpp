// The job log's file: appends bounded by size, rotation into the numbered
// older files, and the checks every open makes (real files in a folder of
// the test's own; under Wine on Windows).
#include "platform/logfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/readfile.h"
#include "tests/support/tempfolder.h"

using namespace lintra;
namespace fs = std::filesystem;
namespace lt = lintra::testing;

namespace {

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(fs::u8path(path), std::ios::binary) << bytes;
}

std::string contents(const std::string& path)
{
    return fs::exists(fs::u8path(path)) ? lt::readFile(fs::u8path(path)) : "<missing>";
}

}  // namespace

TEST(RotatingLog, FullFilesMoveUpAndTheOldestIsDropped)
{
    lt::TempFolder dir;
    const std::string log = dir.file("lintra.log");
    platform::LogFiles& files = platform::systemLogFiles();
    const platform::LogRotation rotation{10, 2};  // 10 bytes a file, two older files
    for (const char* line : {"a1\r\n", "a2\r\n", "b1\r\n", "b2\r\n", "c1\r\n", "c2\r\n", "d1\r\n"})
        platform::appendRotating(files, log, line, rotation);
    // Two lines of 4 bytes fit into 10, a third does not.
    EXPECT_EQ(contents(log), "d1\r\n");
    EXPECT_EQ(contents(platform::olderLogFile(log, 1)), "c1\r\nc2\r\n");
    EXPECT_EQ(contents(platform::olderLogFile(log, 2)), "b1\r\nb2\r\n");
    EXPECT_EQ(contents(log + ".3"), "<missing>");
}

TEST(RotatingLog, BytesLargerThanAFileGoInWholeAfterTheRotation)
{
    lt::TempFolder dir;
    const std::string log = dir.file("lintra.log");
    const platform::LogRotation rotation{8, 5};
    platform::appendRotating(platform::systemLogFiles(), log, "old\r\n", rotation);
    const std::string batch = "first line\r\nsecond line\r\n";
    platform::appendRotating(platform::systemLogFiles(), log, batch, rotation);
    EXPECT_EQ(contents(log), batch);
    EXPECT_EQ(contents(platform::olderLogFile(log, 1)), "old\r\n");
    // An empty log takes it without a rotation.
    lt::TempFolder other;
    platform::appendRotating(platform::systemLogFiles(), other.file("lintra.log"), batch, rotation);
    EXPECT_EQ(contents(other.file("lintra.log")), batch);
    EXPECT_EQ(contents(platform::olderLogFile(other.file("lintra.log"), 1)), "<missing>");
}

TEST(RotatingLog, AnAppendBeyondTheLimitWritesNothing)
{
    lt::TempFolder dir;
    const std::string log = dir.file("lintra.log");
    platform::LogFiles& files = platform::systemLogFiles();
    EXPECT_TRUE(files.append(log, "12345", 8));
    EXPECT_TRUE(files.append(log, "678", 8));  // exactly the limit
    EXPECT_FALSE(files.append(log, "9", 8));
    EXPECT_EQ(contents(log), "12345678");
}

// Every open checks what it opens: a link made after the file was handed
// over is refused at the next write, of the log and of an older file alike.
TEST(RotatingLog, EveryOpenRefusesALinkOrAnythingButAFile)
{
    struct Case {
        const char* name;
        bool hardLink;  // else a symbolic link
        bool olderFile;  // the link is the rotation's target, not the log
    };
    const Case cases[] = {
        {"hard link to the log", true, false},
        {"hard link as older file", true, true},
        {"symbolic link to the log", false, false},
        {"symbolic link as older file", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lt::TempFolder dir;
        const std::string log = dir.file("lintra.log");
        const std::string elsewhere = dir.file("elsewhere");
        platform::LogFiles& files = platform::systemLogFiles();
        ASSERT_TRUE(files.append(log, "line\r\n"));
        writeFile(elsewhere, "secret\r\n");
        const std::string linked = c.olderFile ? platform::olderLogFile(log, 1) : log;
        std::error_code ec;
        if (c.hardLink) {
            if (c.olderFile)
                fs::create_hard_link(fs::u8path(elsewhere), fs::u8path(linked), ec);
            else
                fs::create_hard_link(fs::u8path(log), fs::u8path(elsewhere + ".link"), ec);
        } else {
            fs::remove(fs::u8path(linked));
            fs::create_symlink(fs::u8path(elsewhere), fs::u8path(linked), ec);
        }
        if (ec) {
            std::printf("%s: not made here (%s)\n", c.name, ec.message().c_str());
            continue;
        }
        try {
            platform::appendRotating(files, log, "too long for the file\r\n", {8, 1});
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("not a regular file with a single link"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(contents(elsewhere), "secret\r\n");
    }
}
