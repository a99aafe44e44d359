// The allow list: entries and clients, prefixes at their limits, IPv4
// clients reached over IPv6, and malformed entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/allowlist.h"

using lintra::job::AllowList;
using lintra::job::AllowListError;

namespace {

struct Case {
    const char* list;
    const char* client;
    bool allowed;
};

const Case kCases[] = {
    {"", "10.0.0.7", true},
    {"  , ", "0:0:0:0:0:0:0:1", true},
    {"10.0.0.7", "10.0.0.7", true},
    {"10.0.0.7", "10.0.0.8", false},
    {"192.168.1.0/24", "192.168.1.200", true},
    {"192.168.1.0/24", "192.168.2.1", false},
    {"192.168.1.77/24", "192.168.1.1", true},  // host bits of a network do not count
    {"10.0.0.0/9", "10.127.255.255", true},
    {"10.0.0.0/9", "10.128.0.0", false},
    {"0.0.0.0/0", "203.0.113.9", true},
    {"0.0.0.0/0", "0:0:0:0:0:0:0:1", false},
    {"10.1.2.3/32", "10.1.2.3", true},
    {"10.1.2.3/32", "10.1.2.2", false},
    {"fd00::/8", "FD12:3456:0:0:0:0:0:1", true},
    {"fd00::/8", "FE80:0:0:0:0:0:0:1", false},
    {"::1", "0:0:0:0:0:0:0:1", true},
    {"::1/128", "0:0:0:0:0:0:0:2", false},
    {"::/0", "2001:DB8:0:0:0:0:0:1", true},
    {"::/0", "127.0.0.1", false},
    {"2001:db8::/33", "2001:DB8:7FFF:0:0:0:0:0", true},
    {"2001:db8::/33", "2001:DB8:8000:0:0:0:0:0", false},
    {"2001:0db8:0:0:0:0:0:1", "2001:DB8:0:0:0:0:0:1", true},
    // IPv4 clients reached over IPv6 match IPv4 entries, and IPv4 entries
    // written the IPv6 way match IPv4 clients.
    {"127.0.0.1", "0:0:0:0:0:FFFF:7F00:1", true},
    {"10.0.0.0/8", "::ffff:10.9.8.7", true},
    {"10.0.0.0/8", "0:0:0:0:0:FFFF:B00:1", false},
    {"::ffff:10.0.0.0/104", "10.1.1.1", true},
    {"::ffff:10.0.0.0/104", "11.1.1.1", false},
    // The mapped range's own boundary: /96 is every IPv4 client and nothing
    // else, /97 the first half of them.
    {"::ffff:0:0/96", "203.0.113.9", true},
    {"::ffff:0:0/96", "0:0:0:0:0:FFFF:FFFF:FFFF", true},
    {"::ffff:0:0/96", "0:0:0:0:0:FFFE:CB00:7109", false},
    {"::ffff:0:0/96", "0:0:0:0:1:FFFF:CB00:7109", false},
    {"::ffff:0:0/97", "127.255.255.255", true},
    {"::ffff:0:0/97", "128.0.0.0", false},
    // An IPv6 network of the same length next to it holds no IPv4 client.
    {"::fffe:0:0/96", "0:0:0:0:0:FFFE:A00:1", true},
    {"::fffe:0:0/96", "10.0.0.1", false},
    // Several entries, blanks, tabs and commas between them.
    {"10.0.0.1, 10.0.0.2\t fd00::/8", "10.0.0.2", true},
    {"10.0.0.1,10.0.0.2", "FD00:0:0:0:0:0:0:5", false},
    {"10.0.0.1,,fd00::/8", "FD00:0:0:0:0:0:0:5", true},
    // A client address that cannot be read is refused by a list.
    {"0.0.0.0/0", "", false},
};

}  // namespace

TEST(AllowList, EntriesAndClients)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.client);
        EXPECT_EQ(AllowList::parse(c.list).allows(c.client), c.allowed);
    }
}

TEST(AllowList, MalformedEntryIsNamed)
{
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"10.0.0.256", "10.0.0.256"},
        {"10.0.0", "10.0.0"},
        {"10.0.0.1.2", "10.0.0.1.2"},
        {"010.0.0.1", "010.0.0.1"},
        {"10.0.0.0/33", "10.0.0.0/33"},
        {"10.0.0.0/", "10.0.0.0/"},
        {"10.0.0.0/08", "10.0.0.0/08"},
        {"fd00::/129", "fd00::/129"},
        {"10.0.0.1 fd00:::1", "fd00:::1"},
        {"1::2::3", "1::2::3"},
        {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9"},
        {"1:2:3:4:5:6:7", "1:2:3:4:5:6:7"},
        {"12345::", "12345::"},
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"::ffff:10.0.0.0/95", "::ffff:10.0.0.0/95"},
        {"localhost", "localhost"},
        {"10.0.0.1;10.0.0.2", "10.0.0.1;10.0.0.2"},
        {"*", "*"},
    };
    for (const auto& [list, entry] : bad) {
        SCOPED_TRACE(list);
        try {
            AllowList::parse(list);
            ADD_FAILURE() << "accepted";
        } catch (const AllowListError& e) {
            EXPECT_EQ(e.entry(), entry);
            EXPECT_EQ(std::string(e.what()),
                      "The \"allow\" entry \"" + entry + "\" is not an IPv4 or IPv6 address or network.");
        }
    }
}
