// Spooler, clock, text, error and service registration calls of the Win32
// layer.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/clock.h"
#include "platform/oserror.h"
#include "platform/serviceinstall.h"
#include "platform/spooler.h"
#include "platform/text.h"

namespace lintra::platform {
namespace {

TEST(Win32Spooler, UnknownPrinterFailsWithInvalidPrinterName)
{
    const auto started = systemSpooler().startRawDocument("lintra no such printer", "RAW Network Print");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, 1801);
    EXPECT_FALSE(started.error().text.empty());
}

TEST(Win32Clock, NowIsAPlausibleLocalTime)
{
    const LocalDateTime t = systemClock().now();
    EXPECT_GE(t.year, 2020);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
    EXPECT_FALSE(systemClock().shortDateText(t).empty());
    EXPECT_FALSE(systemClock().longTimeText(t).empty());
}

TEST(Win32Clock, TextsHoldTheGivenDateAndTime)
{
    const LocalDateTime t{2024, 3, 5, 14, 7, 9, 0};
    const std::string date = systemClock().shortDateText(t);
    const std::string time = systemClock().longTimeText(t);
    EXPECT_NE(date.find("24"), std::string::npos) << date;
    EXPECT_NE(date.find('5'), std::string::npos) << date;
    EXPECT_NE(time.find("07"), std::string::npos) << time;
    EXPECT_NE(time.find("09"), std::string::npos) << time;
}

TEST(Win32Text, ComparesWithoutLetterCase)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"Kancelář", "KANCELÁŘ", 0},
        {"abc", "ABD", -1},  // a binary comparison would say "abc" > "ABD"
        {"b", "A", 1},
        {"Kancelar", "Kancelář", -1},  // accents still count
        {"", "", 0},
    };
    for (const Case& c : cases) {
        const int r = compareTextNoCase(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    // Bytes that are not UTF-8 are compared too, and match no real name.
    EXPECT_NE(compareTextNoCase("/\xFF\xFE", "/install"), 0);
}

TEST(Win32Error, SystemTextsKeepTheLastError)
{
    ::SetLastError(1801);
    EXPECT_FALSE(systemErrorText(5).empty());
    EXPECT_EQ(::GetLastError(), 1801u);  // looking a text up keeps the code
    EXPECT_EQ(systemErrorText(0x2FFFFFF1), "");
}

// A command line that the service manager would take as it is (a control
// character) or expand (a %NAME% pair) is refused before anything is
// registered.
TEST(Win32ServiceInstall, UnsafeCommandLinesAreRefused)
{
    ServiceInstaller& installer = systemServiceInstaller();
    const auto opened = installer.openManager();
    ASSERT_TRUE(opened) << opened.error().text;
    const ScHandle manager = opened.value();
    for (const char* line :
         {"\"C:\\lintra\ttab\\lintrahost\\lintrahost.exe\"",
          "\"C:\\lintra\nline\\lintrahost\\lintrahost.exe\"",
          "\"C:\\lintra %SystemRoot%\\lintrahost\\lintrahost.exe\"", "C:\\lintra\x7f\\lintrahost.exe"}) {
        SCOPED_TRACE(line);
        ServiceDefinition d;
        d.serviceName = "lintratest-refused";
        d.displayName = "lintratest-refused";
        d.binaryPathName = line;
        const auto created = installer.createService(manager, d);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().code, kErrorInvalidName);
        const auto found = installer.openService(manager, d.serviceName);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().code, 1060);
    }
    installer.closeServiceHandle(manager);
}

}  // namespace
}  // namespace lintra::platform
