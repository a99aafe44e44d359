// The in-memory model of a settings file: an ordered list of sections, each
// an ordered list of entries. Section and key names are matched without
// regard to letter case; the names keep the spelling they were stored with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lintra::settings {

// A key with its value, or a bare line without "=" (no value; `name` then
// holds the line's text).
struct IniEntry {
    std::string name;
    std::optional<std::string> value;

    bool operator==(const IniEntry&) const = default;
};

struct IniSection {
    std::string name;
    std::vector<IniEntry> entries;

    bool operator==(const IniSection&) const = default;
};

class IniModel {
public:
    // Decodes the file's bytes (a byte-order mark selects UTF-8, UTF-16 LE or
    // UTF-16 BE; without one they are UTF-8) and builds the model from its
    // lines. Raises platform::EncodingError for bytes that are not text in
    // that encoding.
    static IniModel parse(std::string_view bytes);

    // The whole model as file bytes: the UTF-8 byte-order mark, then each
    // section's line, its entries and one empty line, every line ending in
    // CR LF.
    std::string serialize() const;

    // The value of the first entry with that key, or nothing for a missing
    // section, a missing key or a bare line.
    std::optional<std::string_view> find(std::string_view section, std::string_view key) const;

    // Replaces the value of the first entry with that key in place, or appends
    // the key to the section; a missing section is appended to the model.
    void set(std::string_view section, std::string_view key, std::string_view value);

    // Takes the section out of the model with all its entries; false when
    // there is none of that name.
    bool removeSection(std::string_view name);
    // Gives the section a new name, its entries staying as they are; false
    // when there is none of the old name or one of the new name already.
    bool renameSection(std::string_view from, std::string_view to);

    const std::vector<IniSection>& sections() const noexcept { return sections_; }
    // The names of the section lines that repeated an earlier section and
    // were skipped while loading, in the order they came.
    const std::vector<std::string>& repeatedSections() const noexcept { return repeated_; }

    // Two models are equal when they hold the same sections; what loading
    // skipped is no part of the content.
    bool operator==(const IniModel& other) const { return sections_ == other.sections_; }

private:
    const IniSection* findSection(std::string_view name) const;
    IniSection* findSection(std::string_view name);

    std::vector<IniSection> sections_;
    std::vector<std::string> repeated_;
};

}  // namespace lintra::settings
