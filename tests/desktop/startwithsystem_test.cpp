// "po spuštění windows" in the main window's logic, against a recording view
// and recording stand-ins for the administrator check and the start-at-logon entries:
// rights, the registry step for each kind of release, the failures, and the
// save that follows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "desktop/logic/mainwindow.h"
#include "tests/desktop/fakeview.h"
#include "tests/desktop/fakedesktop.h"
#include "tests/desktop/programfolder.h"
#include "tests/fakes/fakeshell.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakescm.h"
#include "tests/fakes/fakespooler.h"

namespace lintra::testing {
namespace {

using desktop::BoxIcon;
using desktop::MainWindow;
using ::testing::ElementsAre;

class StartWithSystem : public ::testing::Test, protected FakeDesktopParts {
protected:
    ~StartWithSystem() override { form.reset(); }

    MainWindow& open()
    {
        form = std::make_unique<MainWindow>(view, environment());
        view.show();
        return *form;
    }
    // A left click: the box changes its state, then the handler runs.
    void click()
    {
        view.startWithSystem = !view.startWithSystem;
        form->startWithSystemBoxClicked();
    }
    // Any other release: the state stays, the handler runs.
    void release() { form->startWithSystemBoxClicked(); }
    // What the settings file holds for the box; empty when it was not saved.
    std::string savedBox() const
    {
        return folder.savedValue("pospustenichb");
    }
    std::string program() { return folder.programFilePath(); }

    FakeView view;
    std::unique_ptr<MainWindow> form;
};

TEST_F(StartWithSystem, AnAdministratorTicksAndClears)
{
    open();
    click();
    EXPECT_TRUE(view.startWithSystem);
    EXPECT_EQ(autostart.entries, (std::map<std::string, std::string>{{"lintradesk", program()}}));
    EXPECT_THAT(autostart.calls, ElementsAre("open", "write(lintradesk)", "close"));
    EXPECT_EQ(savedBox(), "1");

    autostart.calls.clear();
    click();
    EXPECT_TRUE(autostart.entries.empty());
    EXPECT_THAT(autostart.calls, ElementsAre("open(create)", "delete(lintradesk)", "close"));
    EXPECT_EQ(savedBox(), "0");

    // Clearing again: nothing to delete, nothing reported.
    release();
    EXPECT_EQ(savedBox(), "0");
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(StartWithSystem, ARightButtonReleaseWritesOrDeletesAgainToMatchTheBox)
{
    open();
    click();
    autostart.entries.clear();  // removed by other means: the box stays ticked
    EXPECT_TRUE(view.startWithSystem);
    release();
    EXPECT_TRUE(view.startWithSystem);
    EXPECT_EQ(autostart.entries.count("lintradesk"), 1u);

    click();
    autostart.entries["lintradesk"] = "\"elsewhere\"";
    autostart.calls.clear();
    release();
    EXPECT_FALSE(view.startWithSystem);
    EXPECT_TRUE(autostart.entries.empty());
    EXPECT_THAT(autostart.calls, ElementsAre("open(create)", "delete(lintradesk)", "close"));
}

TEST_F(StartWithSystem, WithoutRightsTheBoxIsRefusedAndKeepsTheStateOfTheEntry)
{
    autostart.entries["lintradesk"] = "\"/old/lintradesk\"";  // ticked by an administrator earlier
    folder.write("lintra.ini", "\xEF\xBB\xBF[setup]\r\npospustenichb=1\r\n");
    runner.admin = false;
    open();
    ASSERT_TRUE(view.startWithSystem);
    // Clearing it, twice, and a right-button release: the same message each
    // time; the box and the file still say the program starts at logon.
    click();
    click();
    release();
    EXPECT_TRUE(view.startWithSystem);
    EXPECT_EQ(savedBox(), "1");
    ASSERT_EQ(view.boxes.size(), 3u);
    for (const auto& box : view.boxes) {
        EXPECT_EQ(box.caption, "chyba");
        EXPECT_EQ(box.text, "Pro zapnutí této funkce musí být program spuštěn jako administrátor");
        EXPECT_EQ(box.icon, BoxIcon::Error);
    }
    EXPECT_TRUE(autostart.calls.empty());
    EXPECT_EQ(autostart.entries.at("lintradesk"), "\"/old/lintradesk\"");
}

TEST_F(StartWithSystem, AKeyThatCannotBeOpenedIsPassedOverInSilence)
{
    open();
    autostart.keyExists = false;  // ticking never creates the key
    click();
    autostart.canOpen = false;  // no write access
    click();
    click();
    EXPECT_THAT(autostart.calls, ElementsAre("open", "open(create)", "open"));
    EXPECT_TRUE(autostart.entries.empty());
    EXPECT_EQ(savedBox(), "1");
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(StartWithSystem, AFailedWriteShowsTheErrorAndSavesNothing)
{
    open();
    autostart.writeFails = true;
    click();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].caption, form->title());
    EXPECT_EQ(view.boxes[0].text, "Failed to set data for 'lintradesk'");
    EXPECT_EQ(view.boxes[0].icon, BoxIcon::Error);
    EXPECT_THAT(autostart.calls, ElementsAre("open", "write(lintradesk)", "close"));
    EXPECT_EQ(savedBox(), "") << "the click saved the settings";
}

} // namespace
} // namespace lintra::testing
