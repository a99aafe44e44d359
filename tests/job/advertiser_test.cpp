// The advertiser against a recording DNS-SD: what it announces for a
// listener, when it renews and withdraws, and its failure messages.
#include <gtest/gtest.h>

#include <chrono>

#include "job/advertiser.h"
#include "tests/fakes/fakednssd.h"
#include "tests/fakes/fakespooler.h"

using namespace lintra;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
namespace lt = lintra::testing;

TEST(AdvertisedName, PrinterOnComputerCutToOneLabelWithoutSplittingACharacter)
{
    struct Case {
        std::string printer, computer, expected;
    };
    const std::string p54(54, 'p');
    const Case cases[] = {
        {"Kancelář", "pc1", "Kancelář on pc1"},
        {"", "pc1", "pc1"},
        // 63 bytes exactly stays whole.
        {std::string(56, 'p'), "pc1", std::string(56, 'p') + " on pc1"},
        // The printer's name is cut, the computer's stays.
        {std::string(70, 'p'), "pc1", std::string(56, 'p') + " on pc1"},
        // "ř" is two bytes: at byte 56 it would be split, so it goes whole.
        {std::string(55, 'p') + "řx", "pc1", std::string(55, 'p') + " on pc1"},
        {p54 + "řx", "pc1", p54 + "ř on pc1"},
        // A four-byte character, and blanks at the cut.
        {p54 + "\xF0\x9F\x96\xA8", "pc1", p54 + " on pc1"},
        {p54 + "  xyz", "pc1", p54 + " on pc1"},
        // A computer name too long for that: the whole is cut.
        {"Kancelar", std::string(60, 'c'), "Kancelar on " + std::string(51, 'c')},
        {"", std::string(70, 'c'), std::string(63, 'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        const std::string name = job::advertisedInstanceName(c.printer, c.computer);
        EXPECT_EQ(name, c.expected);
        EXPECT_LE(name.size(), job::kMaxInstanceNameBytes);
    }
}

TEST(AlternativeName, CountsUpAndStaysWithinALabel)
{
    EXPECT_EQ(platform::alternativeServiceName("Kancelář on pc1"), "Kancelář on pc1 #2");
    EXPECT_EQ(platform::alternativeServiceName("Kancelář on pc1 #2"), "Kancelář on pc1 #3");
    EXPECT_EQ(platform::alternativeServiceName("a #9"), "a #10");
    EXPECT_EQ(platform::alternativeServiceName("a #0"), "a #0 #2");
    EXPECT_EQ(platform::alternativeServiceName("a #x"), "a #x #2");
    const std::string full = std::string(61, 'p') + "ř";  // 63 bytes
    const std::string next = platform::alternativeServiceName(full);
    EXPECT_EQ(next, std::string(60, 'p') + " #2");
    EXPECT_EQ(platform::alternativeServiceName(next), std::string(60, 'p') + " #3");
}

class AdvertiserTest : public ::testing::Test {
protected:
    lt::FakeDnsSd dnssd;
    lt::FakeSpooler spooler;
    std::mutex mutex;
    std::vector<std::string> failures;
    std::unique_ptr<job::Advertiser> advertiser;

    void SetUp() override
    {
        spooler.makesAndModels = {{"Kancelar", "HP LaserJet 4000"}};
        advertiser = std::make_unique<job::Advertiser>(dnssd, spooler, [this](const std::string& m) {
            const std::lock_guard lock(mutex);
            failures.push_back(m);
        });
    }
    void settle() { ASSERT_TRUE(advertiser->settle(5s)); }
};

TEST_F(AdvertiserTest, AnnouncesTheListenerWithItsTxtAndWithdrawsItAtOnce)
{
    advertiser->listening(9100, "Kancelar");
    settle();
    advertiser->stopped();
    // Withdrawn before stopped() returns.
    EXPECT_EQ(dnssd.live(), 0);
    EXPECT_EQ(dnssd.calls(),
              (Calls{"announce(Kancelar on pc1,_pdl-datastream._tcp,9100,txtvers=1,qtotal=1,"
                     "ty=HP LaserJet 4000,note=pc1,pdl=application/octet-stream)",
                     "withdraw(Kancelar on pc1)"}));
}

TEST_F(AdvertiserTest, APrinterWithoutMakeAndModelIsTypedByItsName)
{
    advertiser->listening(9101, "Kancelář");
    settle();
    EXPECT_EQ(dnssd.calls(),
              (Calls{"announce(Kancelář on pc1,_pdl-datastream._tcp,9101,txtvers=1,qtotal=1,"
                     "ty=Kancelář,note=pc1,pdl=application/octet-stream)"}));
}

TEST_F(AdvertiserTest, RenewsOnlyWhenPortOrPrinterChange)
{
    advertiser->listening(9100, "Kancelar");
    settle();
    advertiser->listening(9100, "Kancelar");
    settle();
    advertiser->listening(9100, "Sklad");
    settle();
    advertiser->listening(9200, "Sklad");
    settle();
    const Calls calls = dnssd.calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[1], "withdraw(Kancelar on pc1)");
    EXPECT_EQ(calls[2].substr(0, 43), "announce(Sklad on pc1,_pdl-datastream._tcp,");
    EXPECT_EQ(calls[2].substr(43, 5), "9100,");
    EXPECT_EQ(calls[3], "withdraw(Sklad on pc1)");
    EXPECT_EQ(calls[4].substr(43, 5), "9200,");
    EXPECT_EQ(dnssd.live(), 1);
}

TEST_F(AdvertiserTest, AListenerWithoutAPrinterIsNotAnnounced)
{
    advertiser->listening(9100, "Kancelar");
    settle();
    advertiser->listening(9100, "");
    settle();
    EXPECT_EQ(dnssd.live(), 0);
    EXPECT_EQ(dnssd.calls().size(), 2u);
}

TEST_F(AdvertiserTest, SwitchedOffItWithdrawsAndAnnouncesNothing)
{
    advertiser->listening(9100, "Kancelar");
    settle();
    advertiser->setEnabled(false);
    EXPECT_EQ(dnssd.live(), 0);
    advertiser->listening(9100, "Kancelar");
    settle();
    EXPECT_EQ(dnssd.calls().size(), 2u);
    advertiser->setEnabled(true);
    advertiser->listening(9100, "Kancelar");
    settle();
    EXPECT_EQ(dnssd.calls().size(), 3u);
}

TEST_F(AdvertiserTest, AFailureIsOneMessageAndTheEndWithdraws)
{
    dnssd.failure = "avahi: Daemon not running";
    advertiser->listening(9100, "Kancelar");
    settle();
    advertiser.reset();
    EXPECT_EQ(dnssd.live(), 0);
    const std::lock_guard lock(mutex);
    EXPECT_EQ(failures, (Calls{"DNS-SD: avahi: Daemon not running"}));
}

TEST_F(AdvertiserTest, AStopWhileAnnouncingLeavesNothingBehind)
{
    for (int i = 0; i < 50; ++i) {
        advertiser->listening(static_cast<std::uint16_t>(9100 + i), "Kancelar");
        advertiser->stopped();
    }
    settle();
    EXPECT_EQ(dnssd.live(), 0);
}

// Starts and printer edits during an outage tell it once; the registration
// that holds again is one line more, and a later outage is told anew.
TEST_F(AdvertiserTest, AnOutageIsOneLineAndItsEndOneMore)
{
    dnssd.setFailure("avahi: Daemon not running");
    for (int i = 0; i < 3; ++i) {
        advertiser->listening(static_cast<std::uint16_t>(9100 + i), "Kancelar");
        settle();
        advertiser->stopped();
    }
    advertiser->listening(9100, "A");
    settle();
    advertiser->listening(9100, "B");
    settle();
    dnssd.setFailure("");
    advertiser->listening(9100, "C");
    settle();
    advertiser->listening(9100, "D");
    settle();
    dnssd.setFailure("avahi: Not permitted");
    advertiser->listening(9100, "E");
    settle();
    advertiser->stopped();
    advertiser->listening(9100, "E");
    settle();
    const std::lock_guard lock(mutex);
    EXPECT_EQ(failures,
              (Calls{"DNS-SD: avahi: Daemon not running",
                     "DNS-SD: the service \"C on pc1\" is announced again", "DNS-SD: avahi: Not permitted"}));
}
