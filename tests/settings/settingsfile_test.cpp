/*
 * Checks where the two settings paths point. Given a program path, the desktop one names
 * lintra.ini in the program's folder and the service one names it one folder up. Without an
 * argument both start from the running program's own path, whatever the working directory is.
 */
#include <gtest/gtest.h>

#include "platform/process.h"
#include "settings/settingsfile.h"
#include "tests/support/readfile.h"
#include "tests/support/tempfolder.h"

#include <filesystem>

using namespace lintra::settings;
namespace fs = std::filesystem;

TEST(SettingsPaths, BesideTheProgramFile)
{
    struct Case {
        const char* program;
        const char* desktop;
        const char* service;
    };
    // The service path keeps its ".." unresolved, so the comparison is on exact text. In the
    // drive-relative Windows case the folder part ends at the colon, and no backslash may be
    // added.
    const Case cases[] = {
#ifdef _WIN32
        {"C:\\lintra\\lintradesk.exe", "C:\\lintra\\lintra.ini", "C:\\lintra\\../lintra.ini"},
        {"C:\\lintra\\lintrahost\\lintrahost.exe", "C:\\lintra\\lintrahost\\lintra.ini",
         "C:\\lintra\\lintrahost\\../lintra.ini"},
        {"C:lintradesk.exe", "C:lintra.ini", "C:../lintra.ini"},
#else
        {"/opt/lintra/lintradesk", "/opt/lintra/lintra.ini", "/opt/lintra/../lintra.ini"},
        {"/opt/lintra/lintrahost/lintrahost", "/opt/lintra/lintrahost/lintra.ini",
         "/opt/lintra/lintrahost/../lintra.ini"},
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktopSettingsPath(c.program), c.desktop);
        EXPECT_EQ(serviceSettingsPath(c.program), c.service);
    }
}

TEST(SettingsPaths, TheRunningProgramsFolderNotTheWorkingDirectory)
{
    const fs::path program = lintra::testing::fromUtf8(lintra::platform::systemProcess().programFilePath());
    ASSERT_TRUE(program.is_absolute()) << program;
    EXPECT_EQ(program.stem(), "settings_test");
    EXPECT_TRUE(fs::is_regular_file(program));

    const lintra::testing::TempFolder elsewhere;
    const fs::path before = fs::current_path();
    // The working directory belongs to the whole process, so it is put back before the checks and
    // before the temporary folder is removed.
    fs::current_path(elsewhere.path());
    const fs::path desktop = lintra::testing::fromUtf8(desktopSettingsPath());
    const fs::path service = lintra::testing::fromUtf8(serviceSettingsPath());
    fs::current_path(before);

    EXPECT_EQ(desktop, program.parent_path() / "lintra.ini");
    EXPECT_EQ(service.lexically_normal(), program.parent_path().parent_path() / "lintra.ini");
}
