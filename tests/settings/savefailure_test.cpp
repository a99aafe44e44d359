// Saves that cannot be completed: the old file stays byte for byte, the error
// is "Cannot create file ...", and a later save writes the whole model.
//
// The read-only and the full file system are small mounts that the fixture
// script settings-fs.sh makes when the tests run as root; LINTRA_SETTINGS_FS
// names its folder. Without them those tests are skipped.
#include <gtest/gtest.h>

#include "platform/file.h"
#include "settings/inifile.h"
#include "settings/settingsfile.h"
#include "tests/support/readfile.h"
#include "tests/support/tempfolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace lintra::settings;
using lintra::testing::fromUtf8;
using lintra::testing::readBytes;
using lintra::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

const std::string kOldFile = "\xEF\xBB\xBF[setup]\r\nrawport=515\r\nprinter=Star\r\n\r\n";

// The fixture's mount `name`, or nothing when it was not made.
std::optional<fs::path> fixtureMount(const char* name, const char* marker)
{
    const char* root = std::getenv("LINTRA_SETTINGS_FS");
    if (root == nullptr || *root == '\0')
        return std::nullopt;
    const fs::path mount = fromUtf8(root) / name;
    if (!fs::exists(mount / marker))
        return std::nullopt;
    return mount;
}

// Expects save to fail with "Cannot create file "<full path>". <reason>".
void expectCannotCreate(IniFile& settingsFile, const std::string& path)
{
    try {
        settingsFile.save();
        FAIL() << "the save succeeded";
    } catch (const lintra::platform::FileError& e) {
        EXPECT_EQ(fromUtf8(e.fullPath()), fs::absolute(fromUtf8(path)));
        const std::string& reason = e.reason();
        EXPECT_FALSE(reason.empty());
        EXPECT_NE(reason.back(), '.');
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + e.fullPath() + "\". " + reason);
        std::cout << "error: " << e.what() << '\n';
    }
}

std::vector<fs::path> entries(const fs::path& folder)
{
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename());
    return names;
}

}  // namespace

// Closes the folder to writing; marks the test skipped (or failed, where the
// run must be without rights) when rights do not bind this user.
void closeFolderOrSkip(const TempFolder& folder)
{
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (!std::ofstream(folder.path() / "probe"))
        return;
    fs::remove(folder.path() / "probe");
    if (std::getenv("LINTRA_REQUIRE_NO_RIGHTS") != nullptr)
        FAIL() << "folder rights are not enforced for this user";
    GTEST_SKIP() << "folder rights are not enforced for this user (root)";
}

bool folderLeftOpen() { return ::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure(); }

TEST(SaveFailure, FolderAndFileWithoutWriteRights)
{
    const TempFolder folder;
    const std::string path = folder.file("lintra.ini");
    lintra::testing::writeBytes(path, kOldFile);
    fs::permissions(path, fs::perms::owner_read);
    closeFolderOrSkip(folder);
    if (folderLeftOpen())
        return;

    IniFile settingsFile(path);
    settingsFile.writeString(kSection, kPrinterKey, "Other");
    expectCannotCreate(settingsFile, path);
    EXPECT_EQ(readBytes(path), kOldFile);
    EXPECT_EQ(entries(folder.path()), std::vector<fs::path>{"lintra.ini"});
    // The model keeps the change.
    EXPECT_EQ(settingsFile.readString(kSection, kPrinterKey, ""), "Other");
    EXPECT_TRUE(settingsFile.modified());

    fs::permissions(folder.path(), fs::perms::owner_all);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    settingsFile.save();
    EXPECT_EQ(readBytes(path), "\xEF\xBB\xBF[setup]\r\nrawport=515\r\nprinter=Other\r\n\r\n");
}

// A file given to a group that may write it, in a folder only its owner may
// write: the file is rewritten in place, keeping its rights.
TEST(SaveFailure, FolderWithoutWriteRightsHoldingAWritableFileIsRewrittenInPlace)
{
    const TempFolder folder;
    const std::string path = folder.file("lintra.ini");
    lintra::testing::writeBytes(path, kOldFile + std::string(200, ';'));  // shrinks at the save
    const auto rights = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
        fs::perms::group_write | fs::perms::others_read;
    fs::permissions(path, rights);
    closeFolderOrSkip(folder);
    if (folderLeftOpen())
        return;

    IniFile settingsFile(path);
    settingsFile.writeString(kSection, kPrinterKey, "Jiná");
    settingsFile.save();
    EXPECT_EQ(readBytes(path), "\xEF\xBB\xBF[setup]\r\nrawport=515\r\nprinter=Jiná\r\n\r\n");
    EXPECT_EQ(entries(folder.path()), std::vector<fs::path>{"lintra.ini"});
    EXPECT_EQ(fs::status(path).permissions(), rights);
    fs::permissions(folder.path(), fs::perms::owner_all);
}

TEST(SaveFailure, ReadOnlyFileSystem)
{
    const auto mount = fixtureMount("readonly", "lintra.ini");
    if (!mount)
        GTEST_SKIP() << "no read-only mount (needs root)";
    const std::string path = TempFolder::pathText(*mount / "lintra.ini");
    ASSERT_EQ(readBytes(path), kOldFile);

    IniFile settingsFile(path);
    settingsFile.writeString(kSection, kPrinterKey, "Other");
    expectCannotCreate(settingsFile, path);
    EXPECT_EQ(readBytes(path), kOldFile);
}

TEST(SaveFailure, FullFileSystemThenTheNextSaveWritesTheWholeModel)
{
    const auto mount = fixtureMount("full", ".mounted");
    if (!mount)
        GTEST_SKIP() << "no small file system (needs root)";
    const TempFolder folder(*mount);
    const std::string path = folder.file("lintra.ini");
    IniFile settingsFile(path);
    settingsFile.writeString(kSection, kRawPortKey, "515");
    settingsFile.writeString(kSection, kPrinterKey, "Star");
    settingsFile.save();
    ASSERT_EQ(readBytes(path), kOldFile);

    // Fill the file system to its last page.
    const fs::path filler = *mount / ("filler-" + folder.path().filename().string());
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }
    settingsFile.writeString(kSection, kPrinterKey, std::string(300, 'P'));
    settingsFile.writeBool(kSection, kAutoStartKey, true);
    expectCannotCreate(settingsFile, path);
    EXPECT_EQ(readBytes(path), kOldFile);
    EXPECT_EQ(entries(folder.path()), std::vector<fs::path>{"lintra.ini"});

    fs::remove(filler);
    settingsFile.save();
    EXPECT_EQ(readBytes(path),
              "\xEF\xBB\xBF[setup]\r\nrawport=515\r\nprinter=" + std::string(300, 'P') +
                  "\r\nautospustitchb=1\r\n\r\n");
    EXPECT_FALSE(settingsFile.modified());
}
