#include "settings/inimodel.h"

#include "platform/text.h"
#include "platform/textfile.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace lintra::settings {

namespace pt = lintra::platform;

namespace {

// The file's text: a byte-order mark selects its encoding, UTF-8 without one.
std::string decode(std::string_view bytes)
{
    if (std::optional<std::string> text = pt::decodeWithByteOrderMark(bytes))
        return std::move(*text);
    if (!pt::isValidUtf8(bytes))
        throw pt::EncodingError();
    return std::string(bytes);
}

// The section names seen while loading, so that a file with very many
// sections does not compare every name with every other one. Two ASCII names
// are the same name exactly when they are equal in lower case; any name with
// other characters (which may fold onto ASCII, like U+017F onto "s") is
// compared with the locale-aware rule.
class SectionNames {
public:
    bool contains(std::string_view name) const
    {
        if (pt::isAscii(name) && ascii_.count(pt::asciiLower(name)) != 0)
            return true;
        const auto& candidates = pt::isAscii(name) ? other_ : all_;
        for (const std::string& seen : candidates)
            if (pt::sameTextNoCase(seen, name))
                return true;
        return false;
    }
    void add(std::string_view name)
    {
        if (pt::isAscii(name))
            ascii_.insert(pt::asciiLower(name));
        else
            other_.emplace_back(name);
        all_.emplace_back(name);
    }

private:
    std::unordered_set<std::string> ascii_;
    std::vector<std::string> other_;
    std::vector<std::string> all_;
};

}  // namespace

IniModel IniModel::parse(std::string_view bytes)
{
    const std::string text = decode(bytes);
    IniModel model;
    // The section that takes the entries; none before the first section line
    // and inside a repeated section.
    IniSection* current = nullptr;
    SectionNames names;
    pt::forEachLine(text, [&](std::string_view raw) {
        const std::string_view line = pt::trimControl(raw);
        if (line.empty() || line.front() == ';')
            return;
        if (line.front() == '[' && line.back() == ']') {
            const std::string_view name = pt::trimControl(line.substr(1, line.size() - 2));
            if (names.contains(name)) {
                model.repeated_.emplace_back(name);
                current = nullptr;
            } else {
                names.add(name);
                model.sections_.push_back(IniSection{std::string(name), {}});
                current = &model.sections_.back();
            }
            return;
        }
        if (current == nullptr)
            return;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            current->entries.push_back(IniEntry{std::string(line), std::nullopt});
        } else {
            current->entries.push_back(IniEntry{std::string(pt::trimRightControl(line.substr(0, eq))),
                                                std::string(pt::trimLeftControl(line.substr(eq + 1)))});
        }
    });
    return model;
}

std::string IniModel::serialize() const
{
    std::string out = "\xEF\xBB\xBF";
    for (const IniSection& section : sections_) {
        out += '[';
        out += section.name;
        out += "]\r\n";
        for (const IniEntry& entry : section.entries) {
            out += entry.name;
            if (entry.value) {
                out += '=';
                out += *entry.value;
            }
            out += "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

const IniSection* IniModel::findSection(std::string_view name) const
{
    for (const IniSection& section : sections_) {
        if (pt::sameTextNoCase(section.name, name))
            return &section;
    }
    return nullptr;
}

IniSection* IniModel::findSection(std::string_view name)
{
    return const_cast<IniSection*>(std::as_const(*this).findSection(name));
}

std::optional<std::string_view> IniModel::find(std::string_view section, std::string_view key) const
{
    const IniSection* s = findSection(section);
    if (s == nullptr)
        return std::nullopt;
    for (const IniEntry& entry : s->entries) {
        if (entry.value && pt::sameTextNoCase(entry.name, key))
            return std::string_view(*entry.value);
    }
    return std::nullopt;
}

void IniModel::set(std::string_view section, std::string_view key, std::string_view value)
{
    IniSection* s = findSection(section);
    if (s == nullptr) {
        sections_.push_back(IniSection{std::string(section), {}});
        s = &sections_.back();
    }
    for (IniEntry& entry : s->entries) {
        if (entry.value && pt::sameTextNoCase(entry.name, key)) {
            entry.value = std::string(value);
            return;
        }
    }
    s->entries.push_back(IniEntry{std::string(key), std::string(value)});
}

bool IniModel::removeSection(std::string_view name)
{
    const IniSection* s = findSection(name);
    if (s == nullptr)
        return false;
    sections_.erase(sections_.begin() + (s - sections_.data()));
    return true;
}

bool IniModel::renameSection(std::string_view from, std::string_view to)
{
    IniSection* s = findSection(from);
    if (s == nullptr)
        return false;
    const IniSection* other = findSection(to);
    if (other != nullptr && other != s)
        return false;
    s->name = std::string(to);
    return true;
}

}  // namespace lintra::settings
