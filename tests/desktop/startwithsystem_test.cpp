// "po spuštění windows" on Qt's offscreen platform against recording
// stand-ins for the administrator check and the start-at-logon entries:
// rights, the registry step for each kind of release, the failures, and the
// save that follows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>

#include <memory>

#include "desktop/Unit1.h"
#include "tests/desktop/desktopsupport.h"
#include "tests/desktop/fakeshell.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakescm.h"
#include "tests/fakes/fakespooler.h"

namespace lintra::testing {
namespace {

using desktop::TForm1;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StartWithSystem : public ::testing::Test {
protected:
    ~StartWithSystem() override { form.reset(); }

    TForm1& open()
    {
        desktop::DesktopEnvironment env;
        env.spooler = &spooler;
        env.process = &folder;
        env.clock = &clock;
        env.scm = &scm;
        env.runner = &runner;
        env.autostart = &autostart;
        env.trayAvailable = [] { return false; };
        form = std::make_unique<TForm1>(std::move(env));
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
    std::unique_ptr<TForm1> form;
};

TEST_F(StartWithSystem, AnAdministratorTicksAndClears)
{
    TForm1& w = open();
    QTest::mouseClick(w.pospustenichb, Qt::LeftButton);
    EXPECT_TRUE(w.pospustenichb->isChecked());
    EXPECT_EQ(autostart.entries, (std::map<std::string, std::string>{{"lintradesk", program()}}));
    EXPECT_THAT(autostart.calls, ElementsAre("open", "write(lintradesk)", "close"));
    EXPECT_EQ(savedBox(), "1");

    autostart.calls.clear();
    QTest::mouseClick(w.pospustenichb, Qt::LeftButton);
    EXPECT_TRUE(autostart.entries.empty());
    EXPECT_THAT(autostart.calls, ElementsAre("open(create)", "delete(lintradesk)", "close"));
    EXPECT_EQ(savedBox(), "0");

    // Clearing again: nothing to delete, nothing reported.
    QTest::mouseClick(w.pospustenichb, Qt::RightButton);
    EXPECT_EQ(savedBox(), "0");
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST_F(StartWithSystem, ARightButtonReleaseWritesOrDeletesAgainToMatchTheBox)
{
    TForm1& w = open();
    QTest::mouseClick(w.pospustenichb, Qt::LeftButton);
    autostart.entries.clear();  // removed by other means: the box stays ticked
    EXPECT_TRUE(w.pospustenichb->isChecked());
    QTest::mouseClick(w.pospustenichb, Qt::RightButton);
    EXPECT_TRUE(w.pospustenichb->isChecked());
    EXPECT_EQ(autostart.entries.count("lintradesk"), 1u);

    QTest::mouseClick(w.pospustenichb, Qt::LeftButton);
    autostart.entries["lintradesk"] = "\"elsewhere\"";
    autostart.calls.clear();
    QTest::mouseClick(w.pospustenichb, Qt::MiddleButton);
    EXPECT_FALSE(w.pospustenichb->isChecked());
    EXPECT_TRUE(autostart.entries.empty());
    EXPECT_THAT(autostart.calls, ElementsAre("open(create)", "delete(lintradesk)", "close"));
}

TEST_F(StartWithSystem, WithoutRightsTheBoxIsRefusedAndClearedAndTheEntryLeftAsItWas)
{
    autostart.entries["lintradesk"] = "\"/old/lintradesk\"";  // ticked by an administrator earlier
    folder.write("lintra.ini", "\xEF\xBB\xBF[setup]\r\npospustenichb=1\r\n");
    runner.admin = false;
    TForm1& w = open();
    ASSERT_TRUE(w.pospustenichb->isChecked());
    // Clearing it and ticking it again: the same message, whichever way.
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(w.pospustenichb, Qt::LeftButton);
        EXPECT_FALSE(w.pospustenichb->isChecked());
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
    TForm1& w = open();
    autostart.keyExists = false;  // ticking never creates the key
    QTest::mouseClick(w.pospustenichb, Qt::LeftButton);
    autostart.canOpen = false;  // no write access
    QTest::mouseClick(w.pospustenichb, Qt::LeftButton);
    QTest::mouseClick(w.pospustenichb, Qt::LeftButton);
    EXPECT_THAT(autostart.calls, ElementsAre("open", "open(create)", "open"));
    EXPECT_TRUE(autostart.entries.empty());
    EXPECT_EQ(savedBox(), "1");
    EXPECT_TRUE(catcher.boxes.empty());
}

TEST_F(StartWithSystem, AFailedWriteShowsTheErrorAndSavesNothing)
{
    TForm1& w = open();
    autostart.writeFails = true;
    QTest::mouseClick(w.pospustenichb, Qt::LeftButton);
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, w.title());
    EXPECT_EQ(u8(catcher.boxes[0].text), "Failed to set data for 'lintradesk'");
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_THAT(autostart.calls, ElementsAre("open", "write(lintradesk)", "close"));
    EXPECT_EQ(savedBox(), "") << "the click saved the settings";
}

TEST_F(StartWithSystem, TheKeyboardDoesNotRunTheRegistryStep)
{
    TForm1& w = open();
    w.pospustenichb->setFocus();
    QTest::keyClick(w.pospustenichb, Qt::Key_Space);
    EXPECT_TRUE(w.pospustenichb->isChecked());
    EXPECT_TRUE(autostart.calls.empty());
    EXPECT_EQ(runner.adminChecks, 0);
}

} // namespace
} // namespace lintra::testing
