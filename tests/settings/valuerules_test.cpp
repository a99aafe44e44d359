#include <gtest/gtest.h>

#include "settings/valuerules.h"

#include <cstdint>

using namespace lintra::settings;

TEST(ValueRules, PortFromText)
{
    struct Case {
        const char* text;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"631", 631},
        {"abc", 9100},  // letters
        {"", 9100},  // empty value
        {"80abc", 9100},  // digits followed by letters
        {"80 ", 9100},  // nothing may follow the digits
        {"   80", 80},  // leading spaces are allowed
        {"+80", 80},
        {"\t80", 9100},  // only spaces may lead
        {"65535", 65535},
        {"65536", 0},  // low 16 bits
        {"65617", 81},
        {"-1", 65535},
        {"$238C", 9100},
        {"0x238C", 9100},
        {"0X238c", 9100},
        {"x50", 80},
        {"X50", 80},
        {"-$1", 65535},
        {"$FFFFFFFF", 65535},  // a 32-bit pattern
        {"$1FFFFFFFF", 9100},  // more than eight hex digits
        {"$", 9100},
        {"0x", 9100},
        {"$12G", 9100},
        {"0", 0},
        {"2147483647", 65535},
        {"-2147483648", 0},
        {"2147483648", 9100},  // above the signed 32-bit range
        {"-2147483649", 9100},
        {"99999999999999999999", 9100},
        {"00000000000000000631", 631},
        {"- 80", 9100},
        {"+-80", 9100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(portFromText(c.text), c.port) << '"' << c.text << '"';
}

TEST(ValueRules, BoolFromText)
{
    struct Case {
        const char* text;
        bool defaultValue;
        bool result;
    };
    const Case cases[] = {
        {"1", false, true},     {"2", false, true},   {"-1", false, true},   {"0x1", false, true},
        {"0", true, false},     {"", false, false},   {"", true, true},  // no number: the default
        {"true", false, false}, {"true", true, true}, {"yes", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(boolFromText(c.text, c.defaultValue), c.result)
            << '"' << c.text << "\" default " << c.defaultValue;
    EXPECT_EQ(boolText(true), "1");
    EXPECT_EQ(boolText(false), "0");
}

TEST(ValueRules, TimeoutFromText)
{
    struct Case {
        const char* text;
        long long seconds;
    };
    const Case cases[] = {
        {"90", 90},  {"0", 0},  // no limit
        {"", 300},  // not set
        {"-5", 300},  // no negative time
        {"5s", 300}, {"  1", 1}, {"x3C", 60},  // the file's whole-number syntax
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeoutFromText(c.text).count(), c.seconds) << '"' << c.text << '"';
}

TEST(ValueRules, MaxConnectionsFromText)
{
    struct Case {
        const char* text;
        std::size_t limit;
    };
    const Case cases[] = {
        {"500", 500}, {"1", 1},      {"", 960},  // not set: the program's own limit
        {"0", 960},  // no connection at all would serve nobody
        {"-3", 960},  {"many", 960},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maxConnectionsFromText(c.text, 960), c.limit) << '"' << c.text << '"';
}

TEST(ValueRules, MaxJobBytesFromText)
{
    struct Case {
        const char* text;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {"1", 1u << 20},
        {"100", 100u << 20},
        {"2147483647", 2147483647ull << 20},  // beyond 32 bits once in bytes
        {"", 0},  // not set: no limit
        {"0", 0},
        {"-1", 0},
        {"1M", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maxJobBytesFromText(c.text), c.bytes) << '"' << c.text << '"';
}
