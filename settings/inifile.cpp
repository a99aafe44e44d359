#include "settings/inifile.h"

#include "settings/valuerules.h"

#include <utility>

namespace lintra::settings {

IniFile::IniFile(std::string fileName, platform::FileSystem& files)
    : fileName_(std::move(fileName)), files_(files)
{
    if (const auto bytes = files_.readFile(fileName_))
        model_ = IniModel::parse(*bytes);
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const
{
    return std::string(model_.find(section, key).value_or(defaultValue));
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    const auto value = model_.find(section, key);
    return value ? boolFromText(*value, defaultValue) : defaultValue;
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value)
{
    model_.set(section, key, value);
    modified_ = true;
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value)
{
    writeString(section, key, boolText(value));
}

bool IniFile::removeSection(std::string_view name)
{
    const bool changed = model_.removeSection(name);
    modified_ = modified_ || changed;
    return changed;
}

bool IniFile::renameSection(std::string_view from, std::string_view to)
{
    const bool changed = model_.renameSection(from, to);
    modified_ = modified_ || changed;
    return changed;
}

void IniFile::save()
{
    // The flag falls only after the replacement returns; an exception leaves it set.
    files_.replaceFile(fileName_, model_.serialize());
    modified_ = false;
}

}  // namespace lintra::settings
