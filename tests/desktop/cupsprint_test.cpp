// lintradesk against a private CUPS scheduler: the printer list, the default
// printer and a job from a TCP client that lands byte for byte in a capture
// queue, with its OK line in the log view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/desktop/desktopsupport.h"
#include "tests/fakes/fakednssd.h"
#include "tests/fakes/fakeservicecontrol.h"
#include "tests/support/readfile.h"
#include "tests/support/testhost.h"

namespace lintra::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::MatchesRegex;

fs::path captureFolder(const std::string& queueFolder)
{
    const char* dir = std::getenv("LINTRA_DESKTOP_CUPS_DIR");
    if (!dir)
        throw std::runtime_error("LINTRA_DESKTOP_CUPS_DIR is not set");
    return fs::path(dir) / "out" / queueFolder;
}

std::set<fs::path> filesIn(const fs::path& folder)
{
    std::set<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".prn")
            files.insert(entry.path());
    return files;
}

// Waits for a capture file that was not there before and holds exactly bytes.
bool waitForCapture(const fs::path& folder, const std::set<fs::path>& before, const std::string& bytes)
{
    return waitFor(
        [&] {
            for (const fs::path& file : filesIn(folder))
                if (!before.count(file) && readFile(file) == bytes)
                    return true;
            return false;
        },
        std::chrono::seconds(30));
}

std::string jobBytes()
{
    using namespace std::string_literals;
    std::string bytes = "\x1B"
                        "E\x00\x01\xFF"
                        "Příliš žluťoučký kůň\r\n\x0C\0\x1B%-12345X"s;
    for (int i = 0; i < 40000; ++i)
        bytes += static_cast<char>((i * 7) & 0xFF);
    return bytes;
}

TEST(DesktopCups, JobFromTheNetworkLandsInTheChosenQueue)
{
    ProgramFolder folder;
    ModalCatcher catcher;
    FakeServiceControl scm;  // no service installed: the service page's refresh stays quiet
    FakeDnsSd dnssd;
    desktop::DesktopEnvironment env;
    env.process = &folder;
    env.scm = &scm;
    env.dnssd = &dnssd;
    QtDesktop desk(env);
    desktop::QtView& w = desk.view;
    const QtControls c(w);

    // The scheduler's queues, its default one selected at the first start.
    ASSERT_TRUE(catcher.boxes.empty()) << catcher.boxes[0].text.toStdString();
    ASSERT_GE(c.printerBox->findText(QStringLiteral("Kancelář")), 0);
    ASSERT_GE(c.printerBox->findText(QStringLiteral("lintra-raw")), 0);
    EXPECT_EQ(c.printerBox->currentText(), QStringLiteral("lintra-raw"));

    w.show();
    c.printerBox->setCurrentIndex(c.printerBox->findText(QStringLiteral("Kancelář")));
    c.portEdit->setText(QStringLiteral("0"));
    c.startButton->click();
    ASSERT_EQ(c.startButton->text(), QStringLiteral("stop"));
    const std::uint16_t port = desk.window.listener().boundPorts().at(0);
    // Announced with the queue's make and model as CUPS tells it.
    ASSERT_TRUE(dnssd.waitForCalls(1));
    EXPECT_EQ(dnssd.calls()[0],
              "announce(Kancelář on pc1,_pdl-datastream._tcp," + std::to_string(port) +
                  ",txtvers=1,qtotal=1,ty=Local Raw Printer,note=pc1,pdl=application/octet-stream)");

    const fs::path kancelar = captureFolder("kancelar");
    const std::set<fs::path> before = filesIn(kancelar);
    const std::string bytes = jobBytes();
    std::vector<std::byte> data(bytes.size());
    std::memcpy(data.data(), bytes.data(), bytes.size());
    sendJob(port, data);
    EXPECT_TRUE(waitForCapture(kancelar, before, bytes));
    ASSERT_TRUE(waitFor([&] { return !c.logView->toPlainText().isEmpty(); }));
    EXPECT_THAT(u8(c.logView->toPlainText()),
                EndsWith(" OK: [127.0.0.1] " + std::to_string(bytes.size()) + " bytů na Kancelář"));

    // Over IPv6, to a name typed into the box.
    c.printerBox->lineEdit()->setText(QStringLiteral("lintra-raw"));
    const fs::path raw = captureFolder("lintra-raw");
    const std::set<fs::path> rawBefore = filesIn(raw);
    ASSERT_EQ(desk.window.listener().boundPorts().size(), 2u);
    {
        sendJob(desk.window.listener().boundPorts().at(1), bytesOf("over IPv6"),
                platform::AddressFamily::IPv6);
        EXPECT_TRUE(waitForCapture(raw, rawBefore, "over IPv6"));
        ASSERT_TRUE(waitFor([&] { return c.logView->toPlainText().count(u'\n') == 1; }));
        EXPECT_THAT(u8(c.logView->toPlainText()), EndsWith(" OK: [0:0:0:0:0:0:0:1] 9 bytů na lintra-raw"));
    }

    // A queue that does not exist gives the failure line.
    c.printerBox->lineEdit()->setText(QStringLiteral("neni-tu"));
    sendJob(port, bytesOf("lost"));
    ASSERT_TRUE(waitFor([&] { return u8(c.logView->toPlainText()).find("Chyba") != std::string::npos; }));
    EXPECT_THAT(u8(c.logView->toPlainText()), EndsWith(" Chyba: [127.0.0.1] tisk na neni-tu"));

    w.close();
    EXPECT_TRUE(catcher.boxes.empty());
}

}  // namespace
}  // namespace lintra::testing
