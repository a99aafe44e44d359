// The "status" key: the addresses it gives, the values it refuses, and the
// page's address for a browser on this machine.
#include <gtest/gtest.h>

#include "settings/statusaddress.h"

using namespace lintra::settings;

TEST(StatusAddresses, GivesTheAddressesOfEachValue)
{
    struct Case {
        const char* value;
        std::vector<StatusAddress> addresses;
    };
    // An empty or blank value means the default, both loopback addresses on 9180, while "0" yields
    // an empty list. Spaces around a value are dropped, the brackets of an IPv6 address are not
    // part of the result, and port 0 is accepted.
    const Case cases[] = {
        {"", {{"127.0.0.1", 9180}, {"::1", 9180}}},
        {"  ", {{"127.0.0.1", 9180}, {"::1", 9180}}},
        {"0", {}},
        {"127.0.0.1:9180", {{"127.0.0.1", 9180}}},
        {" 0.0.0.0:80 ", {{"0.0.0.0", 80}}},
        {"192.168.1.10:65535", {{"192.168.1.10", 65535}}},
        {"[::]:9180", {{"::", 9180}}},
        {"[fd00::1]:0", {{"fd00::1", 0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(statusAddresses(c.value), c.addresses) << c.value;
}

TEST(StatusAddresses, RefusesWhatIsNotANumericAddressAndAPort)
{
    // Names such as localhost are refused, not looked up. "::1:9180" lacks the brackets that would
    // separate address from port, and brackets around an IPv4 address are wrong as well. 65536 is
    // one past the highest port, and "1" fails although "0" is a valid value.
    const char* const refused[] = {"9180",       "localhost:9180",
                                   "::1:9180",   "[127.0.0.1]:9180",
                                   "1.2.3.4:",   "1.2.3.4:65536",
                                   "1.2.3.4:-1", "1.2.3.4:80x",
                                   "[::1]",      "1",
                                   "off"};
    for (const char* value : refused) {
        try {
            (void)statusAddresses(value);
            ADD_FAILURE() << value << " was taken";
        } catch (const StatusAddressError& e) {
            // The message quotes the refused value unchanged, so the whole text can be compared.
            EXPECT_EQ(std::string(e.what()),
                      std::string("The \"status\" entry \"") + value +
                          "\" is not 0 nor an address and a port (127.0.0.1:9180, "
                          "[::1]:9180).");
        }
    }
}

TEST(StatusAddresses, TellsTheLoopbackAndThePagesAddress)
{
    const std::pair<const char*, bool> loopback[] = {
        {"127.0.0.1", true},        {"127.8.9.10", true}, {"::1", true},
        {"::ffff:127.0.0.1", true}, {"0.0.0.0", false},   {"::", false},
        {"10.0.0.1", false},        {"::2", false},       {"name", false}};
    for (const auto& [address, is] : loopback)
        EXPECT_EQ(isLoopbackAddress(address), is) << address;

    const std::pair<const char*, const char*> urls[] = {{"", "http://127.0.0.1:9180/"},
                                                        {"0", ""},
                                                        {"0.0.0.0:8080", "http://127.0.0.1:8080/"},
                                                        {"[::]:81", "http://[::1]:81/"},
                                                        {"[fd00::5]:82", "http://[fd00::5]:82/"},
                                                        {"10.0.0.5:83", "http://10.0.0.5:83/"}};
    for (const auto& [value, url] : urls)
        EXPECT_EQ(statusPageUrl(statusAddresses(value)), url) << value;
}
