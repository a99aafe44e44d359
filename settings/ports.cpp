#include "settings/ports.h"

#include "platform/text.h"
#include "settings/settingsfile.h"
#include "settings/valuerules.h"

#include <algorithm>
#include <utility>

namespace lintra::settings {

namespace {

std::string sectionText(std::string_view section, std::string_view what)
{
    return "lintra.ini [" + std::string(section) + "]: " + std::string(what);
}

std::string valueOr(const IniModel& model, std::string_view section, std::string_view key,
                    std::string_view fallback)
{
    return std::string(model.find(section, key).value_or(fallback));
}

PortSettingsError invalidPort(std::string_view section, std::string_view rest)
{
    return PortSettingsError(std::string(section), "\"" + std::string(rest) + "\" is no TCP port (1-65535)");
}

PortSettingsError givenTwice(std::string_view section, std::uint16_t port, std::string_view other)
{
    return PortSettingsError(std::string(section),
                             "port " + std::to_string(port) + " is given twice (also in [" +
                                 std::string(other) + "])");
}

PortSettingsError noPrinter(std::string_view section)
{
    return PortSettingsError(std::string(section), "no printer is set (printer=)");
}

PortSettingsError tooMany(std::string_view section)
{
    return PortSettingsError(std::string(section),
                             "more than " + std::to_string(kMaxPorts) +
                                 " ports; at most that many are served");
}

}  // namespace

PortSettingsError::PortSettingsError(std::string section, const std::string& message)
    : std::runtime_error(sectionText(section, message)), section_(std::move(section))
{}

std::string portSectionName(std::uint16_t port) { return "port " + std::to_string(port); }

std::optional<std::string_view> portSectionRest(std::string_view sectionName)
{
    constexpr std::string_view kWord = "port";
    if (sectionName.size() < kWord.size() ||
        platform::asciiLower(sectionName.substr(0, kWord.size())) != kWord)
        return std::nullopt;
    const std::string_view rest = sectionName.substr(kWord.size());
    // "portable" is a section of its own, "port" alone a port section without
    // a port.
    if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t')
        return std::nullopt;
    return platform::trimControl(rest);
}

std::optional<std::uint16_t> portFromSectionRest(std::string_view rest)
{
    if (rest.empty() || rest.size() > 5 ||
        !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned long value = std::stoul(std::string(rest));
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::vector<PrinterPort> printerPorts(const IniModel& model)
{
    // A port section given twice under the same name: the loader keeps the
    // first, and serving either alone would print the other's jobs elsewhere.
    for (const std::string& repeated : model.repeatedSections()) {
        if (const auto rest = portSectionRest(repeated)) {
            if (const auto port = portFromSectionRest(*rest))
                throw PortSettingsError(repeated, "port " + std::to_string(*port) + " is given twice");
        }
    }

    PrinterPort first;
    first.section = std::string(kSection);
    for (const IniSection& section : model.sections()) {
        if (platform::sameTextNoCase(section.name, kSection)) {
            first.section = section.name;
            break;
        }
    }
    first.port = portFromText(valueOr(model, kSection, kRawPortKey, kDefaultRawPort));
    first.printer = valueOr(model, kSection, kPrinterKey, "");
    first.allow = valueOr(model, kSection, kAllowKey, "");
    first.dnssd = boolFromText(valueOr(model, kSection, kDnsSdKey, "1"), true);
    first.timeout = valueOr(model, kSection, kTimeoutKey, "");

    std::vector<PrinterPort> ports{first};
    for (const IniSection& section : model.sections()) {
        const auto rest = portSectionRest(section.name);
        if (!rest)
            continue;
        const auto port = portFromSectionRest(*rest);
        if (!port)
            throw PortSettingsError(section.name, "\"" + std::string(*rest) + "\" is no TCP port (1-65535)");
        for (const PrinterPort& earlier : ports) {
            if (earlier.port == *port)
                throw PortSettingsError(section.name,
                                        "port " + std::to_string(*port) + " is given twice (also in [" +
                                            earlier.section + "])");
        }
        PrinterPort further;
        further.section = section.name;
        further.port = *port;
        further.printer = valueOr(model, section.name, kPrinterKey, "");
        if (further.printer.empty())
            throw noPrinter(section.name);
        further.allow = valueOr(model, section.name, kAllowKey, first.allow);
        const auto dnssd = model.find(section.name, kDnsSdKey);
        further.dnssd = dnssd ? boolFromText(*dnssd, first.dnssd) : first.dnssd;
        further.timeout = valueOr(model, section.name, kTimeoutKey, first.timeout);
        if (ports.size() == kMaxPorts)
            throw PortSettingsError(section.name,
                                    "more than " + std::to_string(kMaxPorts) +
                                        " ports; at most that many are served");
        ports.push_back(std::move(further));
    }
    return ports;
}

std::uint16_t checkFurtherPort(std::string_view portText, std::string_view printer,
                               const std::vector<PrinterPort>& others, bool adding)
{
    const std::string_view rest = platform::trimControl(portText);
    const std::string section = "port " + std::string(rest);
    const auto port = portFromSectionRest(rest);
    if (!port)
        throw invalidPort(section, rest);
    for (const PrinterPort& other : others) {
        if (other.port == *port)
            throw givenTwice(section, *port, other.section);
    }
    if (printer.empty())
        throw noPrinter(section);
    if (adding && others.size() >= kMaxPorts)
        throw tooMany(section);
    return *port;
}

}  // namespace lintra::settings
