// The service page with the real service manager client on a system without a
// service manager: the system bus that systemd would answer on is not there
// (DBUS_SYSTEM_BUS_ADDRESS names a socket that does not exist).
#include <gtest/gtest.h>

#include "desktop/logic/mainwindow.h"
#include "tests/desktop/fakeview.h"
#include "tests/desktop/programfolder.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakeshell.h"
#include "tests/fakes/fakespooler.h"

namespace lintra::testing {
namespace {

using desktop::Button;

TEST(NoServiceManager, ThePageSaysSoShowsNoBoxAndARefreshTriesAgain)
{
    FakeSpooler spooler;
    FakeClock clock;
    FakeRunner runner;
    ProgramFolder folder;
    FakeView view;
    desktop::DesktopEnvironment env;
    env.spooler = &spooler;
    env.clock = &clock;
    env.process = &folder;
    env.runner = &runner;
    desktop::MainWindow window(view, env);  // the system's own service manager client

    for (int shown = 0; shown < 2; ++shown) {
        view.show();  // every show of the window refreshes the page
        EXPECT_TRUE(view.boxes.empty()) << view.boxes[0].text;
        EXPECT_EQ(view.serviceState, "správce služeb není k dispozici");
        EXPECT_FALSE(view.enabled[Button::Service]);
        EXPECT_FALSE(view.enabled[Button::Install]);
        EXPECT_TRUE(view.enabled[Button::Refresh]);
    }
    window.refreshButtonClicked();
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.serviceState, "správce služeb není k dispozici");
}

}  // namespace
}  // namespace lintra::testing
