// The printers of one settings file, each behind its own TCP port. The
// section "setup" is the first printer; each further one is a section
// "port N" (N its TCP port, 1-65535) with "printer" and, where it differs from
// the first printer's, "allow", "dnssd" and "timeout".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "settings/inimodel.h"

namespace lintra::settings {

// The most ports one program serves, the first printer's among them.
inline constexpr std::size_t kMaxPorts = 64;
// The receive time-out of a port's jobs, as its text; absent: the first
// printer's.
inline constexpr std::string_view kTimeoutKey = "timeout";

// One printer behind its port.
struct PrinterPort {
    std::string section;  // the section's name as the file spells it
    std::uint16_t port = 0;  // "setup": by the port rule (0: the system chooses)
    std::string printer;
    std::string allow;  // the allow list's text; empty lets every client print
    bool dnssd = true;
    std::string timeout;  // empty when neither the section nor "setup" sets it

    bool operator==(const PrinterPort&) const = default;
};

// A port section that cannot be served; the message names the section.
class PortSettingsError : public std::runtime_error {
public:
    PortSettingsError(std::string section, const std::string& message);
    const std::string& section() const noexcept { return section_; }

private:
    std::string section_;
};

// "port 9101".
std::string portSectionName(std::uint16_t port);
// Whether a section is a port section: its name is "port" (any letter case)
// followed by blanks and the rest, which is given back (possibly no port at
// all); nothing for any other section.
std::optional<std::string_view> portSectionRest(std::string_view sectionName);
// The port of a port section's rest: decimal digits for 1-65535, else nothing.
std::optional<std::uint16_t> portFromSectionRest(std::string_view rest);

// The first printer (from "setup", with the values' defaults), then every port
// section in file order. Raises PortSettingsError for a port given twice (in
// two sections, or a section's and the first printer's), a section whose port
// is no TCP port, one without a printer, and more than kMaxPorts ports.
std::vector<PrinterPort> printerPorts(const IniModel& model);

// The checks a further printer gets before it is written into the file, with
// the texts printerPorts gives: the port of `portText` (decimal, 1-65535),
// used by none of `others` (the first printer and the other further ones), a
// printer that is not empty, and room for one more port when `adding`.
// Returns the port; raises PortSettingsError naming the section it would be.
std::uint16_t checkFurtherPort(std::string_view portText, std::string_view printer,
                               const std::vector<PrinterPort>& others, bool adding);

}  // namespace lintra::settings
