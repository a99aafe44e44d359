// "po spuštění windows" on Qt's offscreen platform against recording
// stand-ins for the administrator check and the start-at-logon entries:
// rights, the registry step for each kind of release, the failures, and the
// save that follows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>

#include <memory>

#include "desktop/mainwindow.h"
#include "tests/desktop/desktopsupport.h"
#include "tests/fakes/fakeshell.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakescm.h"
#include "tests/fakes/fakespooler.h"

namespace lintra::testing {
namespace {

using desktop::MainWindow;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StartWithSystem : public ::testing::Test {
protected:
    ~StartWithSystem() override { form.reset(); }

    MainWindow& open()
    {
        desktop::DesktopEnvironment env;
        env.spooler = &spooler;
        env.process = &folder;
        env.clock = &clock;
        env.scm = &scm;
        env.runner = &runner;
        env.autostart = &autostart;
        env.trayAvailable = [] { return false; };
        form = std::make_unique<MainWindow>(std::move(env));
        form->show();
        EXPECT_TRUE(waitFor([&] { return form->isVisible(); }));
        return *form;
    }
    // What the settings file holds for the box; empty when it was not saved.
    std::string savedBox() const
    {
        return folder.savedValue("pospustenichb");
    }
    std::string program() const { return folder.file("lintradesk").string(); }

    FakeSpooler spooler;
    FakeClock clock;
    FakeScm scm;
    FakeRunner runner;
    FakeAutostart autostart;
    ProgramFolder folder;
    ModalCatcher catcher;
    std::unique_ptr<MainWindow> form;
};

TEST_F(StartWithSystem, AnAdministratorTicksAndClears)
{
    MainWindow& w = open();
    QTest::mouseClick(w.startWithSystemBox, Qt::LeftButton);
    EXPECT_TRUE(w.startWithSystemBox->isChecked());
    EXPECT_EQ(autostart.entries, (std::map<std::string, std::string>{{"lintradesk", program()}}));
    EXPECT_THAT(autostart.calls, ElementsAre("open", "write(lintradesk)", "close"));
    EXPECT_EQ(savedBox(), "1");

    autostart.calls.clear();
    QTest::mouseClick(w.startWithSystemBox, Qt::LeftButton);
    EXPECT_TRUE(autostart.entries.empty());
    EXPECT_THAT(autostart.calls, ElementsAre("open(create)", "delete(lintradesk)", "close"));
    EXPECT_EQ(savedBox(), "0");

    // Clearing again: nothing to delete, nothing reported.
    QTest::mouseClick(w.startWithSystemBox, Qt::RightButton);
    EXPECT_EQ(savedBox(), "0");
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST_F(StartWithSystem, ARightButtonReleaseWritesOrDeletesAgainToMatchTheBox)
{
    MainWindow& w = open();
    QTest::mouseClick(w.startWithSystemBox, Qt::LeftButton);
    autostart.entries.clear();  // removed by other means: the box stays ticked
    EXPECT_TRUE(w.startWithSystemBox->isChecked());
    QTest::mouseClick(w.startWithSystemBox, Qt::RightButton);
    EXPECT_TRUE(w.startWithSystemBox->isChecked());
    EXPECT_EQ(autostart.entries.count("lintradesk"), 1u);

    QTest::mouseClick(w.startWithSystemBox, Qt::LeftButton);
    autostart.entries["lintradesk"] = "\"elsewhere\"";
    autostart.calls.clear();
    QTest::mouseClick(w.startWithSystemBox, Qt::MiddleButton);
    EXPECT_FALSE(w.startWithSystemBox->isChecked());
    EXPECT_TRUE(autostart.entries.empty());
    EXPECT_THAT(autostart.calls, ElementsAre("open(create)", "delete(lintradesk)", "close"));
}

TEST_F(StartWithSystem, WithoutRightsTheBoxIsRefusedAndClearedAndTheEntryLeftAsItWas)
{
    autostart.entries["lintradesk"] = "\"/old/lintradesk\"";  // ticked by an administrator earlier
    folder.write("lintra.ini", "\xEF\xBB\xBF[setup]\r\npospustenichb=1\r\n");
    runner.admin = false;
    MainWindow& w = open();
    ASSERT_TRUE(w.startWithSystemBox->isChecked());
    // Clearing it and ticking it again: the same message, whichever way.
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(w.startWithSystemBox, Qt::LeftButton);
        EXPECT_FALSE(w.startWithSystemBox->isChecked());
        EXPECT_EQ(savedBox(), "0");
    }
    ASSERT_EQ(catcher.boxes.size(), 2u);
    for (const auto& box : catcher.boxes) {
        EXPECT_EQ(u8(box.title), "chyba");
        EXPECT_EQ(u8(box.text), "Pro zapnutí této funkce musí být program spuštěn jako administrátor");
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_TRUE(box.hasOkOnly);
    }
    EXPECT_TRUE(autostart.calls.empty());
    EXPECT_EQ(autostart.entries.at("lintradesk"), "\"/old/lintradesk\"");
}

TEST_F(StartWithSystem, AKeyThatCannotBeOpenedIsPassedOverInSilence)
{
    MainWindow& w = open();
    autostart.keyExists = false;  // ticking never creates the key
    QTest::mouseClick(w.startWithSystemBox, Qt::LeftButton);
    autostart.canOpen = false;  // no write access
    QTest::mouseClick(w.startWithSystemBox, Qt::LeftButton);
    QTest::mouseClick(w.startWithSystemBox, Qt::LeftButton);
    EXPECT_THAT(autostart.calls, ElementsAre("open", "open(create)", "open"));
    EXPECT_TRUE(autostart.entries.empty());
    EXPECT_EQ(savedBox(), "1");
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST_F(StartWithSystem, AFailedWriteShowsTheErrorAndSavesNothing)
{
    MainWindow& w = open();
    autostart.writeFails = true;
    QTest::mouseClick(w.startWithSystemBox, Qt::LeftButton);
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, w.title());
    EXPECT_EQ(u8(catcher.boxes[0].text), "Failed to set data for 'lintradesk'");
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_THAT(autostart.calls, ElementsAre("open", "write(lintradesk)", "close"));
    EXPECT_EQ(savedBox(), "") << "the click saved the settings";
}

TEST_F(StartWithSystem, TheKeyboardDoesNotRunTheRegistryStep)
{
    MainWindow& w = open();
    w.startWithSystemBox->setFocus();
    QTest::keyClick(w.startWithSystemBox, Qt::Key_Space);
    EXPECT_TRUE(w.startWithSystemBox->isChecked());
    EXPECT_TRUE(autostart.calls.empty());
    EXPECT_EQ(runner.adminChecks, 0);
}

} // namespace
} // namespace lintra::testing
