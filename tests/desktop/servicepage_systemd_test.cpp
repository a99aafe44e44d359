// The service page end to end: the window on Qt's offscreen platform with the
// real service manager client, the real program runner and the real service
// program, inside a systemd sandbox (run only by servicepage_systemd.sh). The
// desktop's folder is LINTRA_DESK_DIR, with the service program beneath it
// and the settings naming the port and the private CUPS capture queue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/socket.h"
#include "tests/cups/capture.h"
#include "tests/desktop/desktopsupport.h"
#include "tests/desktop/systemdcalls.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/fakespooler.h"
#include "tests/support/eventually.h"

namespace lintra::testing {
namespace {

namespace fs = std::filesystem;

class DeskFolder final : public platform::Process {
public:
    std::string programFilePath() override { return (dir() / "lintradesk").string(); }
    static fs::path dir() { return std::getenv("LINTRA_DESK_DIR"); }
};

struct Page {
    std::string label, install, start;
    bool startEnabled;
    bool operator==(const Page&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Page& p)
    {
        return os << p.label << " | " << p.install << " | " << p.start << " | "
                  << (p.startEnabled ? "enabled" : "disabled");
    }
};

class ServicePageSystemd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("LINTRA_DESK_DIR"), nullptr) << "run through servicepage_systemd.sh";
        spooler.printers = {"lintra-raw"};
        desktop::DesktopEnvironment env;
        env.spooler = &spooler;
        env.process = &process;
        env.clock = &clock;
        desk = std::make_unique<QtDesktop>(env);
        form = &desk->view;
    }
    void TearDown() override { desk.reset(); }

    Page page() const
    {
        return {u8(QtControls(*form).serviceStateLabel->text()), u8(QtControls(*form).installButton->text()),
                u8(QtControls(*form).serviceButton->text()), QtControls(*form).serviceButton->isEnabled()};
    }
    // Refreshes until the state is no longer pending (the service takes its
    // time to come up or go down).
    Page settled()
    {
        eventuallyWith([&] { return page().label != "pending"; },
                       [&] { QtControls(*form).refreshButton->click(); }, std::chrono::seconds(10),
                       std::chrono::milliseconds(100));
        return page();
    }
    std::string lastBox() const
    {
        return catcher.boxes.empty() ? "<none>"
                                     : u8(catcher.boxes.back().title) + ": " + u8(catcher.boxes.back().text);
    }

    FakeSpooler spooler;
    FakeClock clock;
    DeskFolder process;
    ModalCatcher catcher;
    std::unique_ptr<QtDesktop> desk;
    desktop::QtView* form = nullptr;
};

TEST_F(ServicePageSystemd, InstallStartPrintStopUninstall)
{
    desktop::QtView& w = *form;
    const QtControls c(w);
    ASSERT_TRUE(catcher.boxes.empty()) << lastBox();
    w.show();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    EXPECT_EQ(page(), (Page{"nenainstalováno", "instalovat", "start", false}));

    // "instalovat" runs the real service program and waits for it.
    c.installButton->click();
    ASSERT_EQ(catcher.boxes.size(), 1u) << lastBox();
    EXPECT_EQ(lastBox(), "lintrahost: Service installed successfully");
    EXPECT_EQ(catcher.boxes.back().icon, QMessageBox::Information);
    EXPECT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", true}));

    // "spustit": one second later the service is running or still starting.
    // The click asks systemd about the service's own unit only: its object,
    // its properties (and its job's), one start.
    SystemdCalls calls;
    ASSERT_TRUE(calls.listening());
    c.serviceButton->click();
    EXPECT_THAT(page().label, ::testing::AnyOf("spuštěno", "pending"));
    bool complete = false;
    const std::vector<std::string> asked = calls.stop(complete);
    ASSERT_TRUE(complete);
    const std::string unitPath = "/org/freedesktop/systemd1/unit/lintrahost1_2eservice";
    for (const auto& call : asked) {
        std::cout << "systemd asked: " << call << "\n";
        EXPECT_THAT(
            call,
            ::testing::AnyOf("LoadUnit /org/freedesktop/systemd1 [\"lintrahost1.service\"]",
                             ::testing::StartsWith("Get " + unitPath + " "),
                             ::testing::StartsWith("Get /org/freedesktop/systemd1/job/"),
                             "StartUnit /org/freedesktop/systemd1 [\"lintrahost1.service\",\"replace\"]"));
    }
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                            [](const std::string& call) { return call.starts_with("StartUnit "); }),
              1);
    EXPECT_EQ(settled(), (Page{"spuštěno", "odinstalovat", "zastavit", true}));
    EXPECT_EQ(catcher.boxes.size(), 1u) << lastBox();

    // A job sent to its port is printed into the capture queue.
    CaptureFolder capture("lintra-raw");
    std::string job = "\x1b%-12345X@PJL\r\n";
    job.append(std::string("\0\x1b", 2));
    for (int i = 0; i < 70000; ++i)
        job += static_cast<char>((i * 13) & 0xFF);
    const auto port = static_cast<std::uint16_t>(std::atoi(std::getenv("LINTRA_SERVICE_PORT")));
    {
        auto client = platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, port);
        client->sendAll(std::as_bytes(std::span(job.data(), job.size())));
        client->close();
    }
    EXPECT_TRUE(capture.waitForDocument("RAW Network Print", job));

    // "zastavit" stops it.
    c.serviceButton->click();
    EXPECT_EQ(settled(), (Page{"vypnuto", "odinstalovat", "spustit", true}));

    // "odinstalovat" removes it.
    c.installButton->click();
    ASSERT_EQ(catcher.boxes.size(), 2u) << lastBox();
    EXPECT_EQ(lastBox(), "lintrahost: Service uninstalled successfully");
    EXPECT_EQ(page(), (Page{"nenainstalováno", "instalovat", "spustit", false}));
}

// A start that fails in the service (its port is taken) is shown with the
// service's own reason; "odinstalovat" of the running service then stops it
// and removes it, and the page shows that it is gone.
TEST_F(ServicePageSystemd, AFailedStartShowsWhyAndUninstallStopsTheRunningService)
{
    desktop::QtView& w = *form;
    const QtControls c(w);
    w.show();
    ASSERT_TRUE(waitFor([&] { return w.isVisible(); }));
    c.installButton->click();
    ASSERT_EQ(page(), (Page{"vypnuto", "odinstalovat", "spustit", true})) << lastBox();

    const auto port = static_cast<std::uint16_t>(std::atoi(std::getenv("LINTRA_SERVICE_PORT")));
    const std::string why = "Service failed on start: Socket Error # 10048 Address already in use.";
    {
        auto taken = platform::systemSockets().listen(platform::AddressFamily::IPv4, port, 15);
        const std::size_t boxesBefore = catcher.boxes.size();
        c.serviceButton->click();
        EXPECT_EQ(settled(), (Page{"vypnuto – spuštění selhalo: " + why, "odinstalovat", "spustit", true}));
        // The box comes at the click when the failure was already known one
        // second later (the service fails at once, as a rule).
        for (std::size_t i = boxesBefore; i < catcher.boxes.size(); ++i)
            EXPECT_EQ(u8(catcher.boxes[i].title) + ": " + u8(catcher.boxes[i].text),
                      "chyba: Službu nelze spustit." + why);
    }

    c.serviceButton->click();
    ASSERT_EQ(settled(), (Page{"spuštěno", "odinstalovat", "zastavit", true})) << lastBox();
    c.installButton->click();
    EXPECT_EQ(lastBox(), "lintrahost: Service uninstalled successfully");
    EXPECT_EQ(page(), (Page{"nenainstalováno", "instalovat", "zastavit", false}));
    EXPECT_THROW(platform::systemSockets().connectLoopback(platform::AddressFamily::IPv4, port),
                 platform::SocketError)
        << "the service still serves after its removal";
}

TEST_F(ServicePageSystemd, AFailingServiceProgramIsShownAsAnError)
{
    // Uninstalling a service that is not there: the caption is set by hand,
    // as a stale page would show it after an uninstall by other means.
    QtControls(*form).refreshButton->click();
    QtControls(*form).installButton->setText(QStringLiteral("odinstalovat"));
    QtControls(*form).installButton->click();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(u8(catcher.boxes[0].title), "lintrahost");
    EXPECT_EQ(u8(catcher.boxes[0].text),
              "Service \"lintrahost1\" failed to uninstall with error: \"System Error.  Code: 1060.\n"
              "The specified service does not exist as an installed service\"");
    EXPECT_EQ(page(), (Page{"nenainstalováno", "instalovat", "start", false}));
}

TEST_F(ServicePageSystemd, AMissingServiceProgramFolderIsReported)
{
    const fs::path folder = DeskFolder::dir() / "lintrahost";
    const fs::path aside = DeskFolder::dir() / "lintrahost.aside";
    fs::rename(folder, aside);
    QtControls(*form).refreshButton->click();
    QtControls(*form).installButton->click();
    fs::rename(aside, folder);
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(u8(catcher.boxes[0].title), "chyba");
    EXPECT_EQ(u8(catcher.boxes[0].text), "Služba nenalezena.");
    // The state can still be refreshed.
    QtControls(*form).refreshButton->click();
    EXPECT_EQ(page().label, "nenainstalováno");
    EXPECT_TRUE(QtControls(*form).installButton->isEnabled());
}

}  // namespace
}  // namespace lintra::testing
