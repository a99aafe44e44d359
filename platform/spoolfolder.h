// The spool folder: files that outlive the program, one per job that waits
// for its printer. A file is written once, flushed to the disk, read back
// when its job is printed and removed after. The folder itself is flushed
// too, so that a new file's name (or a removed one's absence) survives a
// power cut; that flush is separate, so that many files can share one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lintra::platform {

// A new file in the folder, being written.
class SpoolFileWriter {
public:
    virtual ~SpoolFileWriter() = default;
    virtual Result<void> append(std::span<const std::byte> bytes) = 0;
    // Starts writing the file's bytes to the disk and returns without
    // waiting for them (sync_file_range; nothing on Windows), so that a
    // flush() that follows mostly waits for bytes already on their way.
    // Only a head start: flush() alone tells whether they are on the disk.
    virtual void startFlush() = 0;
    // Flushes the file's bytes to the disk (fdatasync; FlushFileBuffers).
    virtual Result<void> flush() = 0;
};

// A file of the folder, read at any offset (from several threads at once).
class SpoolFileReader {
public:
    virtual ~SpoolFileReader() = default;
    virtual std::uint64_t size() const = 0;
    // Up to out.size() bytes; fewer only at the end of the file.
    virtual Result<std::size_t> readAt(std::uint64_t offset, std::span<std::byte> out) = 0;
};

class SpoolFolder {
public:
    virtual ~SpoolFolder() = default;
    // The folder's path, as given.
    virtual const std::string& path() const = 0;
    // Makes the folder, and the folders above it, when missing (only the
    // owner may enter the new ones).
    virtual Result<void> create() = 0;
    // A new file of that name; an error when it exists.
    virtual Result<std::unique_ptr<SpoolFileWriter>> createFile(const std::string& name) = 0;
    virtual Result<std::unique_ptr<SpoolFileReader>> openFile(const std::string& name) = 0;
    virtual Result<void> removeFile(const std::string& name) = 0;
    // Flushes the folder's list of names to the disk (nothing to do on
    // Windows, where the file system journals names itself).
    virtual Result<void> flush() = 0;
    // The names of the regular files in the folder, in no order.
    virtual Result<std::vector<std::string>> fileNames() = 0;
};

std::unique_ptr<SpoolFolder> spoolFolderAt(const std::string& path);

// Where a program keeps its waiting jobs unless its settings name another
// folder. The service: /var/spool/lintra, %ProgramData%\lintra\spool. The
// desktop: $XDG_STATE_HOME/lintra/spool (~/.local/state when unset),
// %LOCALAPPDATA%\lintra\spool. Empty when the system does not say.
std::string serviceSpoolFolder();
std::string desktopSpoolFolder();

}  // namespace lintra::platform
