// "po spuštění windows" with the real administrator check and the real XDG
// autostart entry /etc/xdg/autostart/lintradesk.desktop. Run only by
// autostart_linux.sh, inside a private mount namespace whose /etc/xdg is a
// tmpfs of its own: AsAdministrator.* as root, WithoutRights.* as "nobody".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/process.h"
#include "tests/desktop/desktopsupport.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakeservicecontrol.h"
#include "tests/fakes/fakespooler.h"
#include "tests/support/readfile.h"

namespace lintra::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kFolder = "/etc/xdg/autostart";
const fs::path kEntry = kFolder / "lintradesk.desktop";

// The value of a key of the entry's [Desktop Entry] group, with the string
// escapes undone.
std::string entryValue(const std::string& text, const std::string& key)
{
    std::istringstream in(text);
    std::string line;
    // A group header switches the search on or off, so a key of the same name in another group is
    // passed over. The first match wins, and a missing key comes back as a marker such as "<no
    // Exec>", which then shows in the failed comparison.
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[')
            inGroup = line == "[Desktop Entry]";
        else if (inGroup && line.rfind(key + "=", 0) == 0) {
            std::string value;
            const std::string raw = line.substr(key.size() + 1);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 1 < raw.size()) {
                    const char c = raw[++i];
                    // \s, \n, \t and \r become a blank and control characters; any other escaped
                    // character stands for itself. Exec is escaped twice: \\$ in the file becomes
                    // \$ here, and execProgram then makes it $. A lone backslash at the end of the
                    // line is kept.
                    value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
                } else {
                    value += raw[i];
                }
            }
            return value;
        }
    }
    return "<no " + key + ">";
}

// The program of an Exec value by the desktop entry rules: the first
// argument, quoted, with \" \` \$ \\ undone.
std::string execProgram(const std::string& exec)
{
    // Malformed values come back as bracketed text instead of throwing, so the comparison with the
    // program's path fails and prints the offending value.
    if (exec.empty() || exec[0] != '"')
        return "<unquoted: " + exec + ">";
    std::string program;
    // Starts behind the opening quote and stops at the first quote without a backslash, so
    // arguments after the program are ignored: "/a \$b" -x gives /a $b.
    for (std::size_t i = 1; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size())
            program += exec[++i];
        else if (exec[i] == '"')
            return program;
        else
            program += exec[i];
    }
    return "<unterminated: " + exec + ">";
}

class RealAutostart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so a run without the
        // script's variable, or with rights other than it announces, never gets as far as the
        // autostart folder.
        const char* expected = std::getenv("LINTRA_EXPECT_ADMIN");
        ASSERT_NE(expected, nullptr) << "run through autostart_linux.sh";
        ASSERT_EQ(platform::systemProgramRunner().isAdministrator(), std::string(expected) == "1");
    }
    // The window holds pointers to the fakes, so it is destroyed while they are all still alive.
    ~RealAutostart() override { form.reset(); }

    desktop::QtView& open()
    {
        // Autostart and runner stay unset here, unlike in FakeDesktopParts, so the clicks reach
        // the real entry and the real rights check.
        desktop::DesktopEnvironment env;
        env.spooler = &spooler;
        env.process = &folder;
        env.clock = &clock;
        env.scm = &scm;
        form = std::make_unique<QtDesktop>(env);
        form->view.show();
        EXPECT_TRUE(waitFor([&] { return form->view.isVisible(); }));
        return form->view;
    }
    std::string savedBox() const { return folder.savedValue("pospustenichb"); }

    FakeSpooler spooler;
    FakeClock clock;
    FakeServiceControl scm;
    ProgramFolder folder;
    ModalCatcher catcher;
    std::unique_ptr<QtDesktop> form;
};

using AsAdministrator = RealAutostart;
using WithoutRights = RealAutostart;

TEST_F(AsAdministrator, TickingWritesAnEntryThatStartsTheProgramClearingRemovesIt)
{
    // An entry from an earlier test would hide a click that wrote nothing; removing a missing file
    // is no error.
    fs::remove(kEntry);
    desktop::QtView& w = open();
    const QtControls c(w);
    QTest::mouseClick(c.startWithSystemBox, Qt::LeftButton);
    ASSERT_TRUE(fs::is_regular_file(kEntry));
    const std::string text = readFile(kEntry);
    EXPECT_EQ(entryValue(text, "Type"), "Application");
    EXPECT_EQ(entryValue(text, "Name"), "lintradesk");
    EXPECT_EQ(execProgram(entryValue(text, "Exec")), folder.programFilePath());
    EXPECT_EQ(fs::status(kEntry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(savedBox(), "1");

    QTest::mouseClick(c.startWithSystemBox, Qt::LeftButton);
    EXPECT_FALSE(fs::exists(kEntry));
    EXPECT_EQ(savedBox(), "0");
    // A right click does not toggle a check box, but its release still runs the handler. With the
    // box cleared and the entry gone, the deletion has nothing to do and must not raise a message
    // box.
    QTest::mouseClick(c.startWithSystemBox, Qt::RightButton);  // clearing again
    EXPECT_FALSE(fs::exists(kEntry));
    EXPECT_TRUE(catcher.boxes.empty());
    // Nothing but the entry was left in the folder.
    EXPECT_TRUE(fs::is_empty(kFolder));
}

TEST_F(AsAdministrator, ARightButtonReleaseRewritesOrDeletesToMatchTheBox)
{
    desktop::QtView& w = open();
    const QtControls c(w);
    QTest::mouseClick(c.startWithSystemBox, Qt::LeftButton);
    // The box stays ticked while the entry vanishes; the right-button release takes the box's
    // state as the truth and writes the file again.
    fs::remove(kEntry);  // removed by other means
    QTest::mouseClick(c.startWithSystemBox, Qt::RightButton);
    EXPECT_TRUE(c.startWithSystemBox->isChecked());
    EXPECT_TRUE(fs::is_regular_file(kEntry));

    QTest::mouseClick(c.startWithSystemBox, Qt::LeftButton);
    std::ofstream(kEntry) << "[Desktop Entry]\nType=Application\nName=x\nExec=/elsewhere\n";
    QTest::mouseClick(c.startWithSystemBox, Qt::RightButton);
    EXPECT_FALSE(c.startWithSystemBox->isChecked());
    EXPECT_FALSE(fs::exists(kEntry));
}

TEST_F(AsAdministrator, AFailedWriteShowsTheErrorAndSavesNothing)
{
    fs::remove(kEntry);
    // Root ignores permission bits, so a directory under the entry's name is what makes the write
    // fail: a file cannot be renamed over a directory.
    fs::create_directory(kEntry);  // the entry cannot be put in place
    desktop::QtView& w = open();
    const QtControls c(w);
    QTest::mouseClick(c.startWithSystemBox, Qt::LeftButton);
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(u8(catcher.boxes[0].title), form->window.title());
    EXPECT_EQ(u8(catcher.boxes[0].text), "Failed to set data for 'lintradesk'");
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(savedBox(), "") << "the click saved the settings";
    fs::remove(kEntry);
    EXPECT_TRUE(fs::is_empty(kFolder)) << "the temporary file was left behind";
}

TEST_F(AsAdministrator, AMissingFolderIsNotCreatedByTickingButByClearing)
{
    // With the folder gone, ticking writes no entry and raises no box, yet the setting is saved as
    // 1. Clearing then creates the folder and leaves it empty.
    fs::remove_all(kFolder);
    desktop::QtView& w = open();
    const QtControls c(w);
    QTest::mouseClick(c.startWithSystemBox, Qt::LeftButton);
    EXPECT_FALSE(fs::exists(kFolder));
    EXPECT_EQ(savedBox(), "1");
    QTest::mouseClick(c.startWithSystemBox, Qt::LeftButton);
    EXPECT_TRUE(fs::is_directory(kFolder));
    EXPECT_TRUE(fs::is_empty(kFolder));
    EXPECT_EQ(savedBox(), "0");
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST_F(WithoutRights, TheBoxIsRefusedAndKeepsTheStateOfTheEntryLeftAsItWas)
{
    // An administrator ticked the box earlier: the entry exists (written by
    // the script as root) and the settings say ticked.
    const std::string before = readFile(kEntry);
    ASSERT_FALSE(before.empty());
    // Written before open(), because the window fills its boxes from the settings as it is made.
    folder.write("lintra.ini", "\xEF\xBB\xBF[setup]\r\npospustenichb=1\r\n");
    desktop::QtView& w = open();
    const QtControls c(w);
    ASSERT_TRUE(c.startWithSystemBox->isChecked());
    // Each click clears it; it is ticked again, as the entry still is.
    QTest::mouseClick(c.startWithSystemBox, Qt::LeftButton);
    QTest::mouseClick(c.startWithSystemBox, Qt::LeftButton);
    // The right button leaves the tick alone but is refused all the same, which makes the third
    // box.
    QTest::mouseClick(c.startWithSystemBox, Qt::RightButton);
    ASSERT_EQ(catcher.boxes.size(), 3u);
    for (const auto& box : catcher.boxes) {
        EXPECT_EQ(u8(box.title), "chyba");
        EXPECT_EQ(u8(box.text), "Pro zapnutí této funkce musí být program spuštěn jako administrátor");
        EXPECT_EQ(box.icon, QMessageBox::Critical);
    }
    EXPECT_TRUE(c.startWithSystemBox->isChecked());
    EXPECT_EQ(savedBox(), "1");
    EXPECT_EQ(readFile(kEntry), before);
}

}  // namespace
}  // namespace lintra::testing
