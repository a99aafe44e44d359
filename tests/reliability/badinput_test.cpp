// Settings files that no editor would write, through the real settings
// object and file system: each gives the encoding error or the rules'
// result, in bounded time. (The switches of the service program have their
// table in tests/service/switches_test.cpp; fuzz/ runs both parsers.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/text.h"
#include "settings/inifile.h"
#include "settings/settingsfile.h"
#include "settings/valuerules.h"
#include "tests/support/randombytes.h"

using namespace lintra;
using namespace lintra::settings;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string manySections(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += "[section" + std::to_string(i) + "]\r\nkey=" + std::to_string(i) + "\r\n";
    return s + "[SETUP]\r\nrawport=515\r\nprinter=Star\r\n";
}

struct Case {
    const char* what;
    std::string bytes;
    // Empty: the encoding error is expected; otherwise a check of the loaded settings.
    std::function<void(IniFile&)> check;
};

void defaults(IniFile& settingsFile)
{
    EXPECT_EQ(portFromText(settingsFile.readString(kSection, kRawPortKey, kDefaultRawPort)), 9100);
    EXPECT_EQ(settingsFile.readString(kSection, kPrinterKey, ""), "");
}

}  // namespace

TEST(BadSettingsFiles, EncodingErrorOrTheRulesResultInBoundedTime)
{
    const std::string bigPrinter(10 * 1024 * 1024, 'P');
    const Case cases[] = {
        {"random bytes", lintra::testing::randomBytes(256 * 1024, 42), {}},
        {"UTF-16 cut in the middle of a character", std::string("\xFF\xFE[\0s\0e\0t\0u\0p\0]", 15), {}},
        {"UTF-16 with a lone surrogate", std::string("\xFF\xFE[\0\x00\xD8]\0", 8), {}},
        {"a UTF-8 mark alone", "\xEF\xBB\xBF", defaults},
        {"a UTF-16 mark alone", "\xFF\xFE", defaults},
        {"a UTF-16 big-endian mark alone", "\xFE\xFF", defaults},
        {"only line ends and control characters", std::string("\r\n\r\r\n\n\t\x01\x1F ", 11), defaults},
        {"a 10 MB line without a section", std::string(10 * 1024 * 1024, 'x'), defaults},
        {"a 10 MB printer name", "[setup]\r\nprinter=" + bigPrinter + "\r\nrawport=$238C\r\n",
         [&](IniFile& settingsFile) {
             EXPECT_EQ(settingsFile.readString(kSection, kPrinterKey, ""), bigPrinter);
             EXPECT_EQ(portFromText(settingsFile.readString(kSection, kRawPortKey, kDefaultRawPort)), 9100);
         }},
        {"a 10 MB section line", "[" + bigPrinter + "]\r\nrawport=1\r\n", defaults},
        {"100 000 sections before setup", manySections(100000),
         [](IniFile& settingsFile) {
             EXPECT_EQ(portFromText(settingsFile.readString(kSection, kRawPortKey, kDefaultRawPort)), 515);
             EXPECT_EQ(settingsFile.readString(kSection, kPrinterKey, ""), "Star");
             EXPECT_EQ(settingsFile.model().sections().size(), 100001u);
         }},
        {"100 000 repeats of setup",
         [] {
             std::string s = "[setup]\r\nrawport=515\r\n";
             for (int i = 0; i < 100000; ++i)
                 s += "[Setup]\r\nrawport=1\r\n";
             return s;
         }(),
         [](IniFile& settingsFile) {
             EXPECT_EQ(portFromText(settingsFile.readString(kSection, kRawPortKey, kDefaultRawPort)), 515);
             EXPECT_EQ(settingsFile.model().sections().size(), 1u);
         }},
    };

    const fs::path dir = fs::temp_directory_path() /
        ("lintra-badini-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())));
    fs::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir / "lintra.ini";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        const auto t0 = Clock::now();
        if (!c.check) {
            try {
                IniFile settingsFile(path.string());
                ADD_FAILURE() << "loaded";
            } catch (const platform::EncodingError& e) {
                EXPECT_STREQ(
                    e.what(),
                    "No mapping for the Unicode character exists in the target multi-byte code page");
            }
        } else {
            IniFile settingsFile(path.string());
            c.check(settingsFile);
            // What was loaded saves and loads back to the same model.
            settingsFile.writeString(kSection, kAutoStartKey, "1");
            settingsFile.save();
            const IniFile again(path.string());
            EXPECT_TRUE(again.model() == settingsFile.model());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // The bound tells linear from quadratic work on 10 MB (which would take
        // hours); it leaves room for ThreadSanitizer builds on a busy machine,
        // where the 10 MB section line has taken 12.5 s.
        EXPECT_LT(seconds, 60.0) << "took " << seconds << " s";
    }
    fs::remove_all(dir);
}
