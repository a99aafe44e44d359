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
#include "tests/fakes/fakeservicecontrol.h"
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
    std::string savedBox() const { return folder.savedValue("pospustenichb"); }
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
    // Ticked by an administrator earlier, or never: a click (that ticks or
    // clears the box), a second one and a right-button release each show the
    // same message, and after each the box and the file say what they said
    // before; the entry is not touched.
    for (const bool ticked : {true, false}) {
        SCOPED_TRACE(ticked ? "ticked" : "cleared");
        form.reset();
        view.boxes.clear();
        autostart.calls.clear();
        autostart.entries.clear();
        if (ticked)
            autostart.entries["lintradesk"] = "\"/old/lintradesk\"";
        folder.write("lintra.ini",
                     std::string("\xEF\xBB\xBF[setup]\r\npospustenichb=") + (ticked ? "1" : "0") + "\r\n");
        runner.admin = false;
        const auto entries = autostart.entries;
        open();
        ASSERT_EQ(view.startWithSystem, ticked);
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE(step < 2 ? "click " + std::to_string(step + 1) : std::string("release"));
            if (step < 2)
                click();
            else
                release();
            EXPECT_EQ(view.startWithSystem, ticked);
            EXPECT_EQ(savedBox(), ticked ? "1" : "0");
            ASSERT_EQ(view.boxes.size(), static_cast<std::size_t>(step + 1));
            EXPECT_EQ(view.boxes.back().caption, "chyba");
            EXPECT_EQ(view.boxes.back().text,
                      "Pro zapnutí této funkce musí být program spuštěn jako administrátor");
            EXPECT_EQ(view.boxes.back().icon, BoxIcon::Error);
        }
        EXPECT_TRUE(autostart.calls.empty());
        EXPECT_EQ(autostart.entries, entries);
    }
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

}  // namespace
}  // namespace lintra::testing
