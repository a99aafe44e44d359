// Whole files: reading one in full, and replacing one safely.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lintra::platform {

// A file that exists but cannot be read, or that cannot be created or
// replaced: "Cannot create file "<full path>". <system's reason>".
class FileError : public std::runtime_error {
public:
    FileError(const std::string& fullPath, const std::string& reason)
        : std::runtime_error("Cannot create file \"" + fullPath + "\". " + reason), fullPath_(fullPath),
          reason_(reason)
    {}
    const std::string& fullPath() const noexcept { return fullPath_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string fullPath_;
    std::string reason_;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The file's bytes, or nothing when there is no such file (nor folder on
    // its path). Raises FileError when it exists but cannot be read.
    virtual std::optional<std::string> readFile(const std::string& path) = 0;

    // Makes the file hold exactly `bytes`: writes them to a new temporary file
    // beside it, flushes that to the disk and renames it over the old file.
    // On any failure the temporary file is removed, an existing old file is
    // left as it was, and FileError is raised. An existing file that may be
    // written in a folder that may not (a file given to a group of users) is
    // rewritten in place instead, once the room for the bytes is claimed.
    virtual void replaceFile(const std::string& path, std::string_view bytes) = 0;
};

FileSystem& systemFileSystem();

// Whether this process may make files in the folder now (it exists, its
// permissions let us, its file system is not mounted read-only).
bool folderIsWritable(const std::string& folder);

// The characters that end a folder in a path: '/' here, '\\', '/' and the
// drive's ':' on Windows.
bool isPathSeparator(char c) noexcept;

// The folder part of a path, up to and including its last separator (empty
// when the path has none).
inline std::string_view folderOfPath(std::string_view path) noexcept
{
    std::size_t end = path.size();
    while (end > 0 && !isPathSeparator(path[end - 1]))
        --end;
    return path.substr(0, end);
}

}  // namespace lintra::platform
