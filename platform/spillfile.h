// Unlinked temporary files for the part of a job that does not fit in
// memory. The file has no name that outlives it: on Linux it is created
// unlinked (O_TMPFILE, or opened and unlinked at once), on Windows it is
// deleted when its handle closes; so it is gone when the job ends on every
// path, a crash of the program included. It lives in the system's
// temporary folder: $TMPDIR or /tmp on Linux (the service's private one
// under systemd's PrivateTmp), GetTempPath on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace lintra::platform {

// The file cannot be created, written or read (the disk is full, the folder
// is missing, ...); what() gives the system's reason.
class SpillError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The free space a spill file leaves its file system: 5 % of its size or
// 1 GiB, the smaller; the log, the settings and other jobs still find room.
constexpr std::uint64_t spillReserve(std::uint64_t fileSystemSize)
{
    const std::uint64_t fivePercent = fileSystemSize / 20;
    const std::uint64_t oneGiB = std::uint64_t{1} << 30;
    return fivePercent < oneGiB ? fivePercent : oneGiB;
}

class SpillFile {
public:
    virtual ~SpillFile() = default;
    // Appends every byte at the end; raises SpillError, also when the bytes
    // would leave less than spillReserve() free.
    virtual void append(std::span<const std::byte> bytes) = 0;
    // Up to out.size() bytes from the offset; fewer only at the end of the
    // file. Raises SpillError. May run on another thread beside an append,
    // for bytes appended before.
    virtual std::size_t readAt(std::uint64_t offset, std::span<std::byte> out) = 0;
    // Advice for a reader that goes through the file in order: the bytes are
    // read soon (the system may start reading them now), or were read and
    // are not needed again (the system may drop them from its cache, which
    // keeps the file's later bytes there). Neither changes what is read.
    virtual void willRead(std::uint64_t offset, std::uint64_t length) noexcept
    {
        (void)offset;
        (void)length;
    }
    virtual void readDone(std::uint64_t offset, std::uint64_t length) noexcept
    {
        (void)offset;
        (void)length;
    }
    // The file is read back right behind its writes (its job is spooled
    // while it arrives): from now on both go through the system's cache,
    // where the reader finds what was just written, instead of straight to
    // and from the disk.
    virtual void readsBehindWrites() noexcept {}
};

class SpillFiles {
public:
    virtual ~SpillFiles() = default;
    // A new empty file; raises SpillError.
    virtual std::unique_ptr<SpillFile> create() = 0;
};

// Files in the system's temporary folder.
SpillFiles& systemSpillFiles();
// The same kind of files in a folder of the caller's choice.
std::unique_ptr<SpillFiles> spillFilesIn(const std::string& folder);

}  // namespace lintra::platform
