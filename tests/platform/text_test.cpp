/*
 * Checks the UTF-8 and UTF-16 conversions, the trimming and the caseless comparison. Malformed
 * input has to raise EncodingError in either direction instead of being replaced, and isValidUtf8
 * has to reject the same bytes that utf8ToUtf16 refuses.
 */
#include <gtest/gtest.h>

#include "platform/text.h"

using namespace lintra::platform;

TEST(Text, StrictUtf8RejectsMalformedSequences)
{
    struct Case {
        const char* bytes;
        bool valid;
    };
    // By plain bit arithmetic ED A0 80 would give U+D800, and F4 90 80 80 would give U+110000, one
    // past the last code point.
    const Case cases[] = {
        {"plain ASCII", true},
        {"Kancel\xC3\xA1\xC5\x99", true},  // Kancelář
        {"\xF0\x9F\x96\xA8", true},  // U+1F5A8, four bytes
        {"\xC3", false},  // cut short
        {"\xC0\x80", false},  // overlong NUL
        {"\xE0\x80\xAF", false},  // overlong '/'
        {"\xED\xA0\x80", false},  // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},  // lone continuation byte
        {"Kancel\xE1\xF8", false},  // Windows-1250 bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
        if (!c.valid) {
            EXPECT_THROW(utf8ToUtf16(c.bytes), EncodingError);
        }
    }
}

TEST(Text, RoundTripsThroughUtf16)
{
    const std::string text = "Kancel\xC3\xA1\xC5\x99 \xF0\x9F\x96\xA8 x";
    const std::u16string wide = utf8ToUtf16(text);
    // Eight units for the word, two for the sign, two spaces and the x make 13.
    EXPECT_EQ(wide.size(), 13u);  // the printer sign takes a surrogate pair
    EXPECT_EQ(utf16ToUtf8(wide), text);
    EXPECT_THROW(utf16ToUtf8(u"\xD800x"), EncodingError);
}

TEST(Text, EncodingErrorCarriesTheSystemText)
{
    try {
        utf8ToUtf16("\xFF");
        FAIL() << "no error";
    } catch (const EncodingError& e) {
        EXPECT_STREQ(e.what(),
                     "No mapping for the Unicode character exists in the target multi-byte code page");
    }
}

TEST(Text, TrimsBlanksAndControlCharacters)
{
    EXPECT_EQ(trimControl(" \t\x01[setup]\r\n "), "[setup]");
    EXPECT_EQ(trimLeftControl("  a b "), "a b ");
    EXPECT_EQ(trimRightControl("  a b \x1F"), "  a b");
    EXPECT_EQ(trimControl(" \x7F "), "\x7F");  // DEL is above U+0020
}

TEST(Text, ComparesWithoutRegardToCase)
{
    EXPECT_EQ(compareTextNoCase("Kancel\xC3\xA1\xC5\x99", "KANCEL\xC3\x81\xC5\x98"), 0);
    EXPECT_EQ(compareTextNoCase("setup", "SETUP"), 0);
    EXPECT_NE(compareTextNoCase("setup", "setups"), 0);
    // By byte value B (0x42) would come before a (0x61).
    EXPECT_LT(compareTextNoCase("a", "B"), 0);
    // The underscore is 0x5F, below a (0x61) but above A (0x41), so folding to upper case would
    // turn this result around.
    EXPECT_LT(compareTextNoCase("_", "A"), 0);  // letters fold to lower case
}
