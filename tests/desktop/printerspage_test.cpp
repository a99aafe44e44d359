// The printers page of the window logic against a recording view: the
// further printers as [port N] sections of the real settings file (listed,
// added, changed, removed, everything else in the file kept), the checks
// that refuse a row, and "start"/"stop" serving every port on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "desktop/logic/mainwindow.h"
#include "job/listener.h"
#include "platform/socket.h"
#include "tests/desktop/fakedesktop.h"
#include "tests/desktop/fakeview.h"
#include "tests/support/testhost.h"
#include "tests/support/freeport.h"

namespace lintra::testing {
namespace {

using desktop::Button;
using desktop::MainWindow;
using ::testing::ElementsAre;

// Each test runs the real MainWindow over the recording view and the fakes. The window works on
// both, so it is reset first, here and at the end.
class PrintersPage : public ::testing::Test, protected FakeDesktopParts {
protected:
    PrintersPage() { offerTwoPrinters(); }
    ~PrintersPage() override { window.reset(); }

    // Starts the window logic as a fresh program start would. The settings file is read during
    // construction, so a test writes lintra.ini before it calls this. The view is kept from one
    // window to the next, so boxes recorded earlier stay in it until a test clears them.
    MainWindow& open()
    {
        // The old window has to end before the new one is built. A plain assignment would build
        // the second while the first still works on the same view and may still hold its ports.
        window.reset();
        window = std::make_unique<MainWindow>(view, environment());
        return *window;
    }
    std::string iniBytes() const { return folder.read("lintra.ini"); }

    FakeView view;
    std::unique_ptr<MainWindow> window;
};

TEST_F(PrintersPage, AddChangeAndRemoveSaveTheFileKeepingEverythingElse)
{
    // The sections stand here without blank lines between them, and mine, timeout and [notes] are
    // entries the page does not show. A save puts a blank line after each section, which the
    // expected bytes below rely on.
    folder.write("lintra.ini",
                 kBom +
                     "[setup]\r\nrawport=9100\r\nprinter=Kancelář\r\nmine=1\r\n"
                     "[port 9101]\r\nprinter=lintra-raw\r\nallow=10.0.0.1\r\ntimeout=30\r\n"
                     "[notes]\r\nk=v\r\n");
    MainWindow& w = open();
    EXPECT_THAT(view.portRows, ElementsAre("9101 – lintra-raw"));
    EXPECT_EQ(view.portPrinters, spooler.printers);  // the box completes from the spooler's list
    // No row is chosen yet, so there is nothing that could be changed or removed.
    EXPECT_FALSE(view.enabled[Button::ChangePort]);
    EXPECT_FALSE(view.enabled[Button::RemovePort]);

    // The blanks around the number are dropped: the row and the section name both read 9102.
    view.fillPortPage(" 9102 ", "Kancelář");
    w.addPortClicked();
    EXPECT_THAT(view.portRows, ElementsAre("9101 – lintra-raw", "9102 – Kancelář"));
    // The new section goes to the end of the file, behind [notes], and the sections already there
    // keep their order and keys.
    EXPECT_EQ(iniBytes(),
              kBom +
                  "[setup]\r\nrawport=9100\r\nprinter=Kancelář\r\nmine=1\r\n\r\n"
                  "[port 9101]\r\nprinter=lintra-raw\r\nallow=10.0.0.1\r\ntimeout=30\r\n\r\n"
                  "[notes]\r\nk=v\r\n\r\n[port 9102]\r\nprinter=Kancelář\r\n\r\n");
    EXPECT_EQ(view.portPagePort, "");  // the fields are emptied for the next one

    // A row fills the fields; a new port renumbers its section, which keeps
    // its other keys.
    view.clickPortRow(0);
    EXPECT_TRUE(view.enabled[Button::ChangePort]);
    EXPECT_TRUE(view.enabled[Button::RemovePort]);
    EXPECT_EQ(view.portPagePort, "9101");
    EXPECT_EQ(view.portPagePrinter, "lintra-raw");
    view.fillPortPage("9201", "Tiskárna 3");
    w.changePortClicked();
    // The rows follow the order of the sections in the file, not the port numbers: 9201 stays in
    // the place 9101 had, ahead of 9102.
    EXPECT_THAT(view.portRows, ElementsAre("9201 – Tiskárna 3", "9102 – Kancelář"));

    view.clickPortRow(1);
    w.removePortClicked();
    EXPECT_THAT(view.portRows, ElementsAre("9201 – Tiskárna 3"));
    // Removing the row also ends the choice, so a second click cannot take the row that moved up.
    EXPECT_FALSE(view.enabled[Button::RemovePort]);
    EXPECT_EQ(iniBytes(),
              kBom +
                  "[setup]\r\nrawport=9100\r\nprinter=Kancelář\r\nmine=1\r\n\r\n"
                  "[port 9201]\r\nprinter=Tiskárna 3\r\nallow=10.0.0.1\r\ntimeout=30\r\n\r\n"
                  "[notes]\r\nk=v\r\n\r\n");
    EXPECT_TRUE(view.boxes.empty());
    // The hint names the printer of [setup] and counts the one port section left; nothing was
    // started, so it reads as inactive.
    EXPECT_EQ(view.trayHint, "Kancelář a 1 další NEaktivní");
}

TEST_F(PrintersPage, ARowThatCannotBeServedIsRefusedWithTheErrorBox)
{
    const std::string file =
        kBom + "[setup]\r\nrawport=9100\r\nprinter=Kancelář\r\n[port 9101]\r\nprinter=P\r\n";
    struct Case {
        const char* port;
        const char* printer;
        // For a change this is the index of the row clicked first, so 0 is the section [port
        // 9101].
        int row;  // -1: added
        const char* box;
    };
    // The last two cases change row 0. Moving it to 9100 collides with rawport in [setup]. Keeping
    // 9101 without a printer is refused for the printer alone, so a row is not compared with
    // itself, while adding a second 9101 is reported as a duplicate.
    const Case cases[] = {
        {"0", "P", -1, "lintra.ini [port 0]: \"0\" is no TCP port (1-65535)"},
        {"70000", "P", -1, "lintra.ini [port 70000]: \"70000\" is no TCP port (1-65535)"},
        {"", "P", -1, "lintra.ini [port ]: \"\" is no TCP port (1-65535)"},
        {"9100", "P", -1, "lintra.ini [port 9100]: port 9100 is given twice (also in [setup])"},
        {"9101", "Q", -1, "lintra.ini [port 9101]: port 9101 is given twice (also in [port 9101])"},
        {"9102", "", -1, "lintra.ini [port 9102]: no printer is set (printer=)"},
        {"9100", "P", 0, "lintra.ini [port 9100]: port 9100 is given twice (also in [setup])"},
        {"9101", "", 0, "lintra.ini [port 9101]: no printer is set (printer=)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " " + c.printer);
        // Each case starts from the same file and an empty list of boxes, so the single box
        // counted below belongs to this case and opening the file gave none.
        folder.write("lintra.ini", file);
        view.boxes.clear();
        MainWindow& w = open();
        if (c.row >= 0)
            view.clickPortRow(c.row);
        view.fillPortPage(c.port, c.printer);
        if (c.row >= 0)
            w.changePortClicked();
        else
            w.addPortClicked();
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_EQ(view.boxes[0].text, c.box);
        // The file has no blank line between its sections and a save would add one, so equal bytes
        // show that a refused row does not write the file at all.
        EXPECT_EQ(iniBytes(), file);
        EXPECT_THAT(view.portRows, ElementsAre("9101 – P"));
    }
}

TEST_F(PrintersPage, AtMostSixtyFourPorts)
{
    std::string file = "[setup]\r\nrawport=0\r\nprinter=Kancelář\r\n";
    // The loop gives 63 sections, 20001 to 20063. With the port of [setup], which counts although
    // rawport is 0, that makes 64, so the row added below would be the 65th.
    for (int i = 1; i < 64; ++i)
        file += "[port " + std::to_string(20000 + i) + "]\r\nprinter=P\r\n";
    folder.write("lintra.ini", file);
    MainWindow& w = open();
    ASSERT_EQ(view.portRows.size(), 63u);
    view.fillPortPage("30000", "P");
    w.addPortClicked();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text,
              "lintra.ini [port 30000]: more than 64 ports; at most that many are served.");
    EXPECT_EQ(view.portRows.size(), 63u);
}

// "start" serves every printer on its own port, each job to its port's
// printer; "stop" ends them all. The hint counts the further printers, the
// balloon names the first.
TEST_F(PrintersPage, StartAndStopServeEveryPort)
{
    // A port section may not name port 0, so the further ports need real free numbers. Only
    // rawport can be 0, and its actual port is then read from boundPorts().
    const std::vector<std::uint16_t> ports = freePorts(2);
    const std::string a = std::to_string(ports[0]), b = std::to_string(ports[1]);
    folder.write("lintra.ini",
                 "[setup]\r\nrawport=0\r\nprinter=Kancelář\r\n[port " + a +
                     "]\r\nprinter=lintra-raw\r\n[port " + b + "]\r\nprinter=Třetí\r\nallow=192.0.2.1\r\n");
    MainWindow& w = open();
    view.show();
    w.startButtonClicked();
    ASSERT_TRUE(w.listener().active());
    // servedPorts() holds the further ports only; the one of [setup] is listener(), checked above.
    ASSERT_EQ(w.servedPorts().size(), 2u);
    EXPECT_EQ(view.trayHint, "Kancelář a 2 další aktivní");
    w.windowMinimized();
    EXPECT_THAT(view.balloons, ElementsAre("Kancelář aktivní"));

    sendJob(w.listener().boundPorts().at(0), bytesOf("first"));
    sendJob(ports[0], bytesOf("second"));
    try {
        sendJob(ports[1], bytesOf("refused"));
    } catch (const platform::SocketError&) {
        // the listener may reset the connection while the bytes go out
    }
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 3; }));
    // The ports take their jobs independently, so the order of the log lines is not fixed. Sorted,
    // "Chyba" comes before "OK", and the 5 bytes of "first" before the 6 of "second".
    std::vector<std::string> lines = view.log;
    std::sort(lines.begin(), lines.end());
    EXPECT_THAT(lines,
                ElementsAre("5.3.24 14:07:09 Chyba: [127.0.0.1] tisk na Třetí",
                            "5.3.24 14:07:09 OK: [127.0.0.1] 5 bytů na Kancelář",
                            "5.3.24 14:07:09 OK: [127.0.0.1] 6 bytů na lintra-raw"));
    EXPECT_THAT(spooler.documentsFor("lintra-raw"), ElementsAre("second"));
    EXPECT_TRUE(spooler.documentsFor("Třetí").empty());
    // One announcement is expected for each of the three ports. They may come after the start has
    // returned, hence the wait before the live ones are counted.
    ASSERT_TRUE(dnssd.waitForCalls(3));
    EXPECT_EQ(dnssd.live(), 3);

    // The same button stops when the listeners run. All three announcements have to be withdrawn
    // by the time the click returns, as nothing waits here.
    w.startButtonClicked();
    EXPECT_FALSE(w.listener().active());
    EXPECT_TRUE(w.servedPorts().empty());
    EXPECT_EQ(dnssd.live(), 0);
    EXPECT_EQ(view.trayHint, "Kancelář a 2 další NEaktivní");
    EXPECT_TRUE(view.boxes.empty());
}

// While the listeners run, the page's changes are served at once.
TEST_F(PrintersPage, ARowAddedOrRemovedWhileRunningIsServedOrClosedAtOnce)
{
    const std::vector<std::uint16_t> ports = freePorts(1);
    folder.write("lintra.ini", "[setup]\r\nrawport=0\r\nprinter=Kancelář\r\n");
    MainWindow& w = open();
    w.startButtonClicked();
    ASSERT_TRUE(w.listener().active());
    view.fillPortPage(std::to_string(ports[0]), "lintra-raw");
    w.addPortClicked();
    ASSERT_EQ(w.servedPorts().size(), 1u);
    sendJob(ports[0], bytesOf("added"));
    // The log line marks the end of the job; only then is the spooler asked for the document.
    ASSERT_TRUE(view.waitFor([&] { return view.log.size() == 1; }));
    EXPECT_THAT(spooler.documentsFor("lintra-raw"), ElementsAre("added"));

    // Removing works on the chosen row, so the row is clicked first. The port must be closed when
    // the click returns, because the next connection is expected to fail without any wait.
    view.clickPortRow(0);
    w.removePortClicked();
    EXPECT_TRUE(w.servedPorts().empty());
    EXPECT_THROW(sendJob(ports[0], bytesOf("gone")), platform::SocketError);
    EXPECT_TRUE(w.listener().active());  // the first printer's keeps running
    EXPECT_TRUE(view.boxes.empty());
}

// A file whose port sections cannot be served: the standard error box naming
// the section, at start-up and at every start; no listener runs, and the page
// lists the row so that it can be mended.
TEST_F(PrintersPage, SettingsThatCannotBeServedKeepEveryListenerStopped)
{
    const std::vector<std::uint16_t> ports = freePorts(1);
    const std::string p = std::to_string(ports[0]);
    struct Case {
        std::string file;
        std::string box;
    };
    // The second case writes one header as [Port N]: section names match whatever their case, and
    // the box names the later section in the file's own spelling.
    const Case cases[] = {
        {"[port " + p + "]\r\nprinter=\r\n", "lintra.ini [port " + p + "]: no printer is set (printer=)"},
        {"[port " + p + "]\r\nprinter=A\r\n[Port " + p + "]\r\nprinter=B\r\n",
         "lintra.ini [Port " + p + "]: port " + p + " is given twice."},
        {"[port 70000]\r\nprinter=A\r\n", "lintra.ini [port 70000]: \"70000\" is no TCP port (1-65535)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        folder.write("lintra.ini", "[setup]\r\nrawport=0\r\nprinter=Kancelář\r\n" + c.file);
        view.boxes.clear();
        MainWindow& w = open();
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_EQ(view.boxes[0].text, c.box);
        w.startButtonClicked();
        // The first box came from opening the file. The start checks the settings again and adds
        // the same text as a second box.
        ASSERT_EQ(view.boxes.size(), 2u);
        EXPECT_EQ(view.boxes[1].text, c.box);
        EXPECT_FALSE(w.listener().active());
        EXPECT_EQ(view.captions[Button::Start], "start");
    }
    // The section without a printer is listed and mended on the page.
    folder.write("lintra.ini", "[setup]\r\nrawport=0\r\nprinter=Kancelář\r\n" + cases[0].file);
    MainWindow& w = open();
    EXPECT_THAT(view.portRows, ElementsAre(p + " – "));
    view.clickPortRow(0);
    view.fillPortPage(p, "lintra-raw");
    w.changePortClicked();
    // Opening the broken file has already recorded its box; clearing the list leaves only what the
    // start itself reports.
    view.boxes.clear();
    w.startButtonClicked();
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_TRUE(w.listener().active());
    EXPECT_EQ(w.servedPorts().size(), 1u);
}

// Every port or none: a further port in use names itself and leaves every
// listener stopped.
TEST_F(PrintersPage, AFurtherPortInUseStartsNone)
{
    // The system picks the port, and the socket stays open until the test ends, so the window
    // cannot bind the same number.
    auto taken = platform::systemSockets().listen(platform::AddressFamily::IPv4, 0, 15);
    const std::string busy = std::to_string(taken->port());
    folder.write("lintra.ini",
                 "[setup]\r\nrawport=0\r\nprinter=Kancelář\r\n[port " + busy + "]\r\nprinter=P\r\n");
    MainWindow& w = open();
    w.startButtonClicked();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "Port " + busy + ": Socket Error # 10048\r\nAddress already in use.");
    // The first printer's port is 0 and could be bound, yet it has to be stopped as well.
    EXPECT_FALSE(w.listener().active());
    EXPECT_TRUE(w.servedPorts().empty());
    EXPECT_EQ(view.captions[Button::Start], "start");
    // No call at all, not even one taken back: announcing has to wait until every port is open.
    EXPECT_TRUE(dnssd.calls().empty());
}

}  // namespace
}  // namespace lintra::testing
