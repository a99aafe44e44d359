/*
 * Runs ini text through IniModel::parse and printerPorts and checks what comes out: a list of
 * PrinterPort values, or a PortSettingsError that names the section at fault. The first two tests
 * are tables, one of accepted files with the whole expected list, one of refused files with the
 * expected section and message. The third builds a file up to the port limit and then one section
 * past it. The last test leaves printerPorts out: it renames and removes sections in the model and
 * compares the serialized text.
 */
#include <gtest/gtest.h>

#include "settings/inimodel.h"
#include "settings/ports.h"

#include <string>
#include <vector>

using namespace lintra::settings;

namespace {

// The UTF-8 byte-order mark. It is put before input in one row below, and it is also expected at
// the start of what serialize returns.
const std::string kMark = "\xEF\xBB\xBF";

// Puts the FF FE mark first and then each code unit with its low byte first, so U+0159 becomes 59
// 01. Shifting and masking keep the result the same on hosts of either byte order. The text is
// full of zero bytes, so it has to travel as a std::string, never as a C string.
std::string utf16le(const std::u16string& text)
{
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Builds an expected entry. The defaults stand for a file that sets neither allow, dnssd nor
// timeout, so a row spells out only what differs. The section is compared as the file spells it,
// case and inner spaces included.
PrinterPort port(std::string section, std::uint16_t number, std::string printer, std::string allow = {},
                 bool dnssd = true, std::string timeout = {})
{
    return {std::move(section), number, std::move(printer), std::move(allow), dnssd, std::move(timeout)};
}

}  // namespace

TEST(PrinterPorts, FilesThatServe)
{
    struct Case {
        const char* name;
        std::string file;
        std::vector<PrinterPort> ports;
    };
    const Case cases[] = {
        {"no file: the first printer alone on 9100", "", {port("setup", 9100, "")}},
        {"an old file means what it meant",
         "[setup]\r\nrawport=9105\r\nprinter=A\r\nallow=10.0.0.0/8\r\ndnssd=0\r\n",
         {port("setup", 9105, "A", "10.0.0.0/8", false)}},
        {"three ports; absent keys are the first printer's, present ones their own",
         "[Setup]\r\nrawport=9100\r\nprinter=A\r\nallow=10.0.0.1\r\ndnssd=0\r\ntimeout=30\r\n"
         "[port 9101]\r\nprinter=B\r\n"
         "[PORT  9102]\r\nprinter=C\r\nallow=\r\ndnssd=1\r\ntimeout=5\r\n",
         {port("Setup", 9100, "A", "10.0.0.1", false, "30"),
          port("port 9101", 9101, "B", "10.0.0.1", false, "30"),
          port("PORT  9102", 9102, "C", "", true, "5")}},
        {"sections that are no port sections are passed over",
         "[setup]\r\nprinter=A\r\n[portable]\r\nprinter=X\r\n[other]\r\nk=v\r\n[port 1]\r\nprinter=B\r\n",
         {port("setup", 9100, "A"), port("port 1", 1, "B")}},
        {"a first printer on port 0 (the system chooses) takes no section's port",
         "[setup]\r\nrawport=0\r\n[port 65535]\r\nprinter=B\r\n",
         {port("setup", 0, ""), port("port 65535", 65535, "B")}},
        {"UTF-16 with its byte-order mark",
         utf16le(u"[setup]\r\nprinter=A\r\n[port 9101]\r\nprinter=Kancel\u00E1\u0159\r\n"),
         {port("setup", 9100, "A"), port("port 9101", 9101, "Kancel\xC3\xA1\xC5\x99")}},
        {"UTF-8 with its byte-order mark",
         kMark + "[port 9101]\r\nprinter=B\r\n",
         {port("setup", 9100, ""), port("port 9101", 9101, "B")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares whole lists, so order counts too: the first printer leads and the port sections
        // follow in file order.
        EXPECT_EQ(printerPorts(IniModel::parse(c.file)), c.ports);
    }
}

TEST(PrinterPorts, FilesThatAreRefusedNameTheSection)
{
    struct Case {
        const char* name;
        std::string file;
        std::string section;
        std::string message;
    };
    // Ports are compared as numbers, so "09101" clashes with "9101". The error belongs to the
    // later section, and the message adds "also in" when the two section names differ by more than
    // case.
    const Case cases[] = {
        {"a port section given twice", "[port 9101]\r\nprinter=B\r\n[Port 9101]\r\nprinter=C\r\n",
         "Port 9101", "lintra.ini [Port 9101]: port 9101 is given twice"},
        {"one port in two spellings", "[port 9101]\r\nprinter=B\r\n[port 09101]\r\nprinter=C\r\n",
         "port 09101", "lintra.ini [port 09101]: port 9101 is given twice (also in [port 9101])"},
        {"the first printer's port again", "[setup]\r\nrawport=9101\r\n[port 9101]\r\nprinter=B\r\n",
         "port 9101", "lintra.ini [port 9101]: port 9101 is given twice (also in [setup])"},
        {"port 0", "[port 0]\r\nprinter=B\r\n", "port 0",
         "lintra.ini [port 0]: \"0\" is no TCP port (1-65535)"},
        {"port 70000", "[port 70000]\r\nprinter=B\r\n", "port 70000",
         "lintra.ini [port 70000]: \"70000\" is no TCP port (1-65535)"},
        {"no port at all", "[port]\r\nprinter=B\r\n", "port",
         "lintra.ini [port]: \"\" is no TCP port (1-65535)"},
        {"a port in another notation", "[port 0x238D]\r\nprinter=B\r\n", "port 0x238D",
         "lintra.ini [port 0x238D]: \"0x238D\" is no TCP port (1-65535)"},
        {"an empty printer", "[port 9101]\r\nprinter=\r\n", "port 9101",
         "lintra.ini [port 9101]: no printer is set (printer=)"},
        {"no printer key (the first printer's is not taken)",
         "[setup]\r\nprinter=A\r\n[port 9101]\r\nallow=\r\n", "port 9101",
         "lintra.ini [port 9101]: no printer is set (printer=)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            printerPorts(IniModel::parse(c.file));
            // Reached only when printerPorts returned normally. ADD_FAILURE does not leave the
            // test, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const PortSettingsError& e) {
            EXPECT_EQ(e.section(), c.section);
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(PrinterPorts, AtMostSixtyFourPortsTheFirstPrintersAmongThem)
{
    std::string file = "[setup]\r\nprinter=A\r\n";
    // Adds 63 sections, ports 10001 to 10063. With the first printer from [setup] that makes 64,
    // exactly kMaxPorts, which must still be accepted.
    for (int i = 1; i < 64; ++i)
        file += "[port " + std::to_string(10000 + i) + "]\r\nprinter=P\r\n";
    EXPECT_EQ(printerPorts(IniModel::parse(file)).size(), kMaxPorts);
    file += "[port 20000]\r\nprinter=P\r\n";
    try {
        printerPorts(IniModel::parse(file));
        ADD_FAILURE() << "65 ports accepted";
    } catch (const PortSettingsError& e) {
        // The section that goes past the limit is the one reported.
        EXPECT_EQ(e.section(), "port 20000");
    }
}

TEST(PrinterPorts, RemovingAndRenumberingASectionKeepsEverythingElse)
{
    IniModel model =
        IniModel::parse("[setup]\r\nprinter=A\r\nmine=1\r\n[port 9101]\r\nprinter=B\r\nallow=10.0.0.1\r\n"
                        "; gone\r\nbare line\r\n[port 9102]\r\nprinter=C\r\n[notes]\r\nk=v\r\n");
    // Section names are matched without regard to case, and the new name is written as given.
    EXPECT_TRUE(model.renameSection("PORT 9101", "port 9201"));
    EXPECT_FALSE(model.renameSection("port 9201", "Port 9102"));  // taken
    EXPECT_TRUE(model.removeSection("port 9102"));
    EXPECT_FALSE(model.removeSection("port 9102"));
    // What survives is the unknown key "mine", the line without "=" and the unrelated [notes]
    // section. The "; gone" comment line does not come back, and each section ends with a blank
    // line.
    EXPECT_EQ(model.serialize(),
              kMark +
                  "[setup]\r\nprinter=A\r\nmine=1\r\n\r\n"
                  "[port 9201]\r\nprinter=B\r\nallow=10.0.0.1\r\nbare line\r\n\r\n"
                  "[notes]\r\nk=v\r\n\r\n");
}
