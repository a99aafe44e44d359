// The dnsapi DNS-SD layer with its functions looked up at run time, pointed
// at the stand-in library (tests/win32/standin) that records its calls, and
// at Wine's own dnsapi.dll, which lacks them.
#include <gtest/gtest.h>

#include <process.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/dnssd.h"
#include "platform/file.h"
#include "platform/process.h"
#include "tests/support/eventually.h"

using namespace lintra;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

std::string testFolder()
{
    // File names are appended to this directly, so the folder has to come with its trailing
    // separator.
    return std::string(platform::folderOfPath(platform::systemProcess().programFilePath()));
}

std::string recordPath() { return testFolder() + "dnsapi-standin-" + std::to_string(_getpid()) + ".log"; }

Lines recorded()
{
    Lines lines;
    // A file that does not exist gives no lines, so "nothing was called" reads as an empty list.
    std::ifstream in(recordPath(), std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Collects failure messages, which may arrive on another thread, hence the mutex. The handler
// keeps a pointer to this object, so the object must outlive the registration that uses it.
class Failures {
public:
    platform::DnsSd::FailureHandler handler()
    {
        return [this](const std::string& m) {
            const std::lock_guard lock(mutex_);
            messages_.push_back(m);
        };
    }
    Lines messages() const
    {
        const std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the caller can compare it while messages still
        // arrive.
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    Lines messages_;
};

platform::ServiceAnnouncement announcement(const std::string& name)
{
    platform::ServiceAnnouncement a;
    a.instanceName = name;
    a.port = 9100;
    // The order counts: the recorded line lists the pairs as they stand here.
    a.txt = {{"txtvers", "1"},
             {"qtotal", "1"},
             {"ty", "HP LaserJet"},
             {"note", "pc1"},
             {"pdl", "application/octet-stream"}};
    return a;
}

bool waitForLines(std::size_t count)
{
    return lintra::testing::eventually([&] { return recorded().size() >= count; }, 3s);
}

class StandIn : public ::testing::Test {
protected:
    // Removing a missing file is no error. The removal before the test clears a log left by an
    // earlier process that had the same id.
    void SetUp() override { std::filesystem::remove(recordPath()); }
    void TearDown() override { std::filesystem::remove(recordPath()); }

    std::unique_ptr<platform::DnsSd> dnssd = platform::dnsSdFromLibrary(testFolder() + "dnsapi_standin.dll");
    Failures failures;
};

}  // namespace

TEST_F(StandIn, RegistrationCarriesNameHostPortAndTxtAndIsDeregisteredAtTheEnd)
{
    const std::string host = dnssd->computerName() + ".local";
    // ".local" alone has 6 characters, so a longer name proves that the computer name is not
    // empty.
    ASSERT_GT(host.size(), 6u);
    auto registration = dnssd->announce(announcement("Kancelář on pc1"), failures.handler());
    ASSERT_TRUE(waitForLines(1));
    // The log is read right after this, so ending the registration must not return before the
    // deregistration has been recorded.
    registration.reset();
    EXPECT_EQ(
        recorded(),
        (Lines{"register Kancelář on pc1._pdl-datastream._tcp.local|" + host +
                   "|9100|txtvers=1,qtotal=1,ty=HP LaserJet,note=pc1,pdl=application/octet-stream|v1|if0",
               "deregister Kancelář on pc1._pdl-datastream._tcp.local"}));
    EXPECT_TRUE(failures.messages().empty());
}

TEST_F(StandIn, FailuresAreOneMessageEachAndANameInUseTakesTheNextOne)
{
    struct Case {
        std::string name;
        Lines calls;  // the instance names, without the type
        Lines messages;
    };
    const Case cases[] = {
        {"P [refuse]", {"register P [refuse]"}, {"dnsapi: DnsServiceRegister failed with 87"}},
        {"P [lost]",
         {"register P [lost]", "deregister P [lost]"},
         {"dnsapi: the service \"P [lost]\" was not registered: 1460"}},
        {"P [taken]", {"register P [taken]", "register P [taken] #2", "deregister P [taken] #2"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each case has to clear the log itself.
        std::filesystem::remove(recordPath());
        // Declared before the registration and so destroyed after it: the handler keeps its target
        // to the end.
        Failures f;
        auto registration = dnssd->announce(announcement(c.name), f.handler());
        // Give the completions time to arrive (the stand-in answers after 10 ms).
        lintra::testing::eventually([&] { return recorded().size() + 1 >= c.calls.size(); }, 1s);
        // The wait above leaves out the last call, which may come only with the reset: for "P
        // [taken]" it ends at 2 of 3 lines. This pause lets late completions and unwanted extra
        // calls show up.
        std::this_thread::sleep_for(100ms);
        registration.reset();
        Lines names;
        // Cuts "register P [lost]._pdl-datastream..." down to "register P [lost]".
        for (const std::string& line : recorded())
            names.push_back(line.substr(0, line.find("._pdl-datastream")));
        EXPECT_EQ(names, c.calls);
        EXPECT_EQ(f.messages(), c.messages);
    }
}

TEST(DnsapiMissing, AMissingFunctionIsOneMessageAndNothingIsCalled)
{
    struct Case {
        std::string library;
        std::string message;
    };
    // The first library lacks only the deregistering function, yet nothing may be registered, as
    // it could not be withdrawn again. If the library itself cannot be loaded, the message names
    // its path instead of a function.
    const Case cases[] = {
        {testFolder() + "dnsapi_standin_partial.dll",
         "dnsapi: DnsServiceDeRegister is not available on this system"},
        {testFolder() + "no-such-library.dll",
         "dnsapi: " + testFolder() + "no-such-library.dll is not available on this system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        std::filesystem::remove(recordPath());
        Failures f;
        auto dnssd = platform::dnsSdFromLibrary(c.library);
        dnssd->announce(announcement("P"), f.handler()).reset();
        // The exact list also shows that ending the announcement adds no second message.
        EXPECT_EQ(f.messages(), (Lines{c.message}));
        EXPECT_TRUE(recorded().empty());
    }
}

TEST(DnsapiMissing, WinesOwnDnsapiLacksTheFunctionsAndSaysSoOnce)
{
    // Wine 8's dnsapi.dll has no DnsServiceRegister; Windows 10 1809 and
    // later has it and would register for real.
    Failures f;
    // The registration ends in the same statement, while the handler's target still exists.
    platform::systemDnsSd().announce(announcement("P"), f.handler()).reset();
    EXPECT_EQ(f.messages(), (Lines{"dnsapi: DnsServiceRegister is not available on this system"}));
}
