// The settings object: a settings file held whole in memory. It reads the file
// once when it is created, keeps no file open, and a save writes the whole
// model anew. Releasing it (destruction) writes nothing.
#pragma once

#include "platform/file.h"
#include "settings/inimodel.h"

#include <string>
#include <string_view>

namespace lintra::settings {

class IniFile {
public:
    // Loads the file; a missing file gives an empty model. Raises
    // platform::EncodingError ("No mapping for the Unicode character exists
    // in the target multi-byte code page") for bytes that are not text, and
    // platform::FileError for a file that exists but cannot be read.
    explicit IniFile(std::string fileName, platform::FileSystem& files = platform::systemFileSystem());

    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const std::string& fileName() const noexcept { return fileName_; }

    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    bool readBool(std::string_view section, std::string_view key, bool defaultValue) const;

    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeBool(std::string_view section, std::string_view key, bool value);
    // IniModel::removeSection and renameSection; a change marks the model
    // changed.
    bool removeSection(std::string_view name);
    bool renameSection(std::string_view from, std::string_view to);

    // Writes the whole model to the file, replacing it. Raises
    // platform::FileError ("Cannot create file ...") when the file cannot be
    // created or replaced; the old file and the model then stay as they were.
    void save();

    // Whether the model was changed since it was loaded or last saved.
    bool modified() const noexcept { return modified_; }

    const IniModel& model() const noexcept { return model_; }

private:
    std::string fileName_;
    platform::FileSystem& files_;
    IniModel model_;
    bool modified_ = false;
};

}  // namespace lintra::settings
