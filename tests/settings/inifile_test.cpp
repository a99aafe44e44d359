/*
 * Checks IniFile against real files by their exact bytes. A test writes raw bytes or leaves the
 * file absent, constructs an IniFile, which loads it, reads or changes values in memory, and
 * compares the file after save. Changes reach the disk through save alone, so dropping the object
 * loses them. Whatever the input looked like, the saved form is the same: UTF-8 with its mark, CR
 * LF line ends and a blank line after each section. Files that cannot be decoded or read make the
 * constructor throw.
 */
#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/text.h"
#include "settings/inifile.h"
#include "settings/settingsfile.h"
#include "tests/support/readfile.h"
#include "tests/support/tempfolder.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace lintra::settings;
using lintra::testing::readBytes;
using lintra::testing::TempFolder;
using lintra::testing::writeBytes;

namespace {

// The UTF-8 byte order mark. Saved files begin with it even when the loaded file had none.
const std::string kMark = "\xEF\xBB\xBF";
// "Kancelář"
const std::string kCzech = "Kancel\xC3\xA1\xC5\x99";

// Encodes text as UTF-16 behind its byte order mark, in the given byte order. For ř, unit 0x0159,
// high is 01 and low is 59, giving 59 01 in little-endian and 01 59 in big-endian. The bytes are
// appended one by one as characters, so the zero half of an ASCII letter is kept and does not end
// the string.
std::string utf16(const std::u16string& text, bool bigEndian)
{
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// Gives each test an empty folder of its own. The folder must be declared before the path, because
// members are initialized in that order and the path is made from the folder.
class SettingsFile : public ::testing::Test {
protected:
    TempFolder folder;
    std::string path = folder.file("lintra.ini");

    // Lists whatever is in the folder, so a forgotten extra file shows up. The order of a
    // directory listing is unspecified; a comparison with more than one name would have to sort
    // first.
    std::vector<std::string> folderNames() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder.path()))
            names.push_back(TempFolder::pathText(e.path().filename()));
        return names;
    }
};

}  // namespace

TEST_F(SettingsFile, FromNothingTheDesktopWritesTheMarkAndSixLines)
{
    // The file does not exist yet. That is no error: the object starts empty and the reads below
    // give the defaults passed to them.
    IniFile settingsFile(path);
    EXPECT_EQ(settingsFile.readString(kSection, kRawPortKey, kDefaultRawPort), "9100");
    EXPECT_EQ(settingsFile.readString(kSection, kPrinterKey, ""), "");
    EXPECT_FALSE(settingsFile.readBool(kSection, kAutoStartKey, false));
    EXPECT_FALSE(settingsFile.readBool(kSection, kStartWithSystemKey, false));

    // The first write creates the section, and new keys are appended in the order of the writes,
    // which the expected bytes below depend on.
    settingsFile.writeString(kSection, kRawPortKey, "9100");
    settingsFile.writeString(kSection, kPrinterKey, kCzech);
    settingsFile.writeBool(kSection, kAutoStartKey, true);
    // False is stored as 0 and not left out, so a later read finds a value and does not fall back
    // to its default.
    settingsFile.writeBool(kSection, kStartWithSystemKey, false);
    settingsFile.save();

    EXPECT_EQ(readBytes(path),
              kMark +
                  "[setup]\r\n"
                  "rawport=9100\r\n"
                  "printer=" +
                  kCzech +
                  "\r\n"
                  "autospustitchb=1\r\n"
                  "pospustenichb=0\r\n"
                  "\r\n");
    // The temporary file of the save is gone.
    EXPECT_EQ(folderNames(), std::vector<std::string>{"lintra.ini"});
}

// One file, what reads from it, one change and the saved bytes.
struct LoadSaveCase {
    const char* name;
    std::string file;
    std::vector<std::pair<std::string, std::optional<std::string>>> reads;  // key, value (none: default)
    std::pair<std::string, std::string> write;  // key, value
    // The complete file after the save, not just the changed line, so lost or reordered lines are
    // noticed too.
    std::string saved;
};

TEST_F(SettingsFile, LoadEditSave)
{
    // In the row with the repeated section, the later [Setup] is dropped with its keys: rawport
    // stays 515 and printer=X is gone, so printer reads as the default. The new key joins the end
    // of its section, ahead of [other]. In the row with the bare line, rawport without an equals
    // sign does not count as a key, so the write adds rawport=631 below it and leaves it alone. In
    // the row with mixed line ends, printer=a=b splits at the first equals sign and gives the
    // value a=b.
    const LoadSaveCase cases[] = {
        {"names in capitals are found and keep their spelling",
         "[SETUP]\r\nRAWPORT=515\r\n",
         {{"rawport", "515"}},
         {"rawport", "631"},
         kMark + "[SETUP]\r\nRAWPORT=631\r\n\r\n"},
        {"blanks around = and the line are ignored and not written",
         "  [ setup ]  \r\n \t rawport \t=  515  \r\n",
         {{"rawport", "515"}},
         {"printer", "P"},
         kMark + "[setup]\r\nrawport=515\r\nprinter=P\r\n\r\n"},
        {"comments, lines before a section and a repeated section are dropped",
         "; lintra\r\nrawport=1\r\n[setup]\r\nrawport=515\r\n;note\r\n\r\n[other]\r\nk = v\r\n"
         "[Setup]\r\nrawport=2\r\nprinter=X\r\n[last]\r\n",
         {{"rawport", "515"}, {"printer", std::nullopt}},
         {"autospustitchb", "1"},
         kMark + "[setup]\r\nrawport=515\r\nautospustitchb=1\r\n\r\n[other]\r\nk=v\r\n\r\n[last]\r\n\r\n"},
        {"two rawport lines: the first is read and overwritten, both are kept",
         "[setup]\r\nrawport=515\r\nrawport=721\r\n",
         {{"rawport", "515"}},
         {"rawport", "631"},
         kMark + "[setup]\r\nrawport=631\r\nrawport=721\r\n\r\n"},
        {"lines end at CR LF, LF and CR; the key ends at the first =",
         "[setup]\rrawport=515\nprinter=a=b\r\nx\n",
         {{"rawport", "515"}, {"printer", "a=b"}},
         {"rawport", "631"},
         kMark + "[setup]\r\nrawport=631\r\nprinter=a=b\r\nx\r\n\r\n"},
        {"an empty value is read as the empty text",
         "[setup]\r\nrawport=\r\n",
         {{"rawport", ""}},
         {"printer", ""},
         kMark + "[setup]\r\nrawport=\r\nprinter=\r\n\r\n"},
        {"a bare line reads as the default and stays",
         "[setup]\r\nrawport\r\n",
         {{"rawport", std::nullopt}},
         {"rawport", "631"},
         kMark + "[setup]\r\nrawport\r\nrawport=631\r\n\r\n"},
        {"a missing section is appended",
         kMark + "[other]\r\nrawport=515\r\n",
         {{"rawport", std::nullopt}},
         {"rawport", "631"},
         kMark + "[other]\r\nrawport=515\r\n\r\n[setup]\r\nrawport=631\r\n\r\n"},
        {"UTF-16 little-endian with its mark, saved as UTF-8",
         utf16(u"[setup]\r\nprinter=Kancel\u00E1\u0159\r\n", false),
         {{"printer", kCzech}},
         {"rawport", "631"},
         kMark + "[setup]\r\nprinter=" + kCzech + "\r\nrawport=631\r\n\r\n"},
        {"UTF-16 big-endian with its mark, saved as UTF-8",
         utf16(u"[setup]\r\nprinter=Kancel\u00E1\u0159\r\n", true),
         {{"printer", kCzech}},
         {"rawport", "631"},
         kMark + "[setup]\r\nprinter=" + kCzech + "\r\nrawport=631\r\n\r\n"},
    };
    for (const LoadSaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows use the same path; replacing the file and loading a new object keeps the result
        // of one row out of the next.
        writeBytes(path, c.file);
        IniFile settingsFile(path);
        // The reads come before the write, so they show what was loaded. No file in the table
        // contains the text <default>, which makes a missing key distinguishable from one with an
        // empty value.
        for (const auto& [key, value] : c.reads)
            EXPECT_EQ(settingsFile.readString(kSection, key, "<default>"), value.value_or("<default>"))
                << key;
        settingsFile.writeString(kSection, c.write.first, c.write.second);
        settingsFile.save();
        EXPECT_EQ(readBytes(path), c.saved);
    }
}

TEST_F(SettingsFile, BooleansFromTheFile)
{
    // Three kinds of value: a number other than 0 counts as true, a word is not a number and gives
    // the default, and a line without an equals sign has no value at all.
    writeBytes(path, "[setup]\r\nautospustitchb=2\r\npospustenichb=true\r\nbare\r\n");
    const IniFile settingsFile(path);
    EXPECT_TRUE(settingsFile.readBool(kSection, kAutoStartKey, false));
    // The word true is asked for with both defaults. The answer follows the default each time, so
    // the word itself has no say.
    EXPECT_FALSE(settingsFile.readBool(kSection, kStartWithSystemKey, false));
    EXPECT_TRUE(settingsFile.readBool(kSection, kStartWithSystemKey, true));
    EXPECT_TRUE(settingsFile.readBool(kSection, "bare", true));
    EXPECT_TRUE(settingsFile.readBool("missing", kAutoStartKey, true));
}

TEST_F(SettingsFile, CzechPrinterNameSurvivesSaveAndReload)
{
    // "Tiskárna účtárny ĚŠČŘŽÝÁÍÉ"
    const std::string printer = "Tisk\xC3\xA1rna \xC3\xBA\xC4\x8Dt\xC3\xA1rny "
                                "\xC4\x9A\xC5\xA0\xC4\x8C\xC5\x98\xC5\xBD\xC3\x9D\xC3\x81\xC3\x8D\xC3\x89";
    {
        // The first object is gone before the reload, so the name below can come from the file
        // alone, after one encoding and one decoding.
        IniFile settingsFile(path);
        settingsFile.writeString(kSection, kPrinterKey, printer);
        settingsFile.save();
    }
    const IniFile reloaded(path);
    EXPECT_EQ(reloaded.readString(kSection, kPrinterKey, ""), printer);
}

TEST_F(SettingsFile, InvalidUtf8GivesTheErrorAndNoSettingsObject)
{
    // A file without a mark is taken as UTF-8 too, so the first one fails like the second: E1
    // opens a three-byte sequence that F8 cannot continue. In the third, C0 AF would spell a slash
    // in two bytes where one is enough, which UTF-8 forbids.
    const std::string files[] = {
        "[setup]\r\nprinter=Kancel\xE1\xF8\r\n",  // Windows-1250, no mark
        kMark + "[setup]\r\nprinter=Kancel\xE1\xF8\r\n",  // Windows-1250 behind the mark
        kMark + "[setup]\r\nprinter=\xC0\xAF\r\n",  // overlong form
    };
    for (const std::string& file : files) {
        writeBytes(path, file);
        // Declared outside the try block so that it can be checked afterwards. The constructor
        // throws before anything is assigned, and the pointer stays null.
        std::unique_ptr<IniFile> settingsFile;
        try {
            settingsFile = std::make_unique<IniFile>(path);
            ADD_FAILURE() << "loaded " << file;
        } catch (const lintra::platform::EncodingError& e) {
            EXPECT_STREQ(e.what(),
                         "No mapping for the Unicode character exists in the target "
                         "multi-byte code page");
        }
        EXPECT_EQ(settingsFile, nullptr);
        // A refused file keeps its bytes, so its contents are still there for the user to repair.
        EXPECT_EQ(readBytes(path), file);
    }
}

TEST_F(SettingsFile, ReleaseWritesNothing)
{
    // Saving would drop the comment line and add the mark, so even a save without the new value
    // would change these bytes.
    const std::string file = "; kept\r\n[setup]\r\nrawport=515\r\n";
    writeBytes(path, file);
    {
        IniFile settingsFile(path);
        settingsFile.writeString(kSection, kRawPortKey, "631");
        // The object knows of its unsaved change, yet leaving the block writes nothing; a caller
        // that wants to keep the change must call save.
        EXPECT_TRUE(settingsFile.modified());
    }
    EXPECT_EQ(readBytes(path), file);
}

TEST_F(SettingsFile, AnExistingFileThatCannotBeReadGivesCannotCreateFile)
{
    // A folder in the file's place exists but cannot be read as a file.
    std::filesystem::create_directory(lintra::testing::fromUtf8(path));
    try {
        IniFile settingsFile(path);
        FAIL() << "loaded a folder";
    } catch (const lintra::platform::FileError& e) {
        // The reason is the system's own text and differs between platforms, so it is checked for
        // being present and then used to build the expected message.
        EXPECT_FALSE(e.reason().empty());
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + e.fullPath() + "\". " + e.reason());
        // The error carries the absolute path as UTF-8 text. Both sides are compared as paths,
        // which spares the test from depending on how the text is spelled.
        EXPECT_EQ(lintra::testing::fromUtf8(e.fullPath()),
                  std::filesystem::absolute(folder.path() / "lintra.ini"));
    }
}
