// Spill files on Linux: O_TMPFILE in the temporary folder, which never gives
// the file a name; on a file system without it, a named file that is
// unlinked at once.
#include "platform/spillfile.h"

#include "platform/linux/fdio.h"
#include "platform/linux/uniquefd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lintra::platform {

namespace {

[[noreturn]] void raiseSpill(const char* what, int error)
{
    throw SpillError(std::string(what) + ": " + std::strerror(error));
}

std::string tempFolder()
{
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

class LinuxSpillFile final : public SpillFile {
public:
    // The file is read back in order: a larger read-ahead window.
    explicit LinuxSpillFile(UniqueFd fd) : fd_(std::move(fd))
    {
        (void)::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    void append(std::span<const std::byte> bytes) override
    {
        if (const int error = writeAllKeepingReserve(fd_.get(), bytes))
            raiseSpill("cannot write the temporary file", error);
    }

    std::size_t readAt(std::uint64_t offset, std::span<std::byte> out) override
    {
        std::size_t done = 0;
        if (const int error = readAllAt(fd_.get(), offset, out, done))
            raiseSpill("cannot read the temporary file", error);
        return done;
    }

    void willRead(std::uint64_t offset, std::uint64_t length) noexcept override
    {
        (void)::posix_fadvise(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                              POSIX_FADV_WILLNEED);
    }

    void readDone(std::uint64_t offset, std::uint64_t length) noexcept override
    {
        (void)::posix_fadvise(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                              POSIX_FADV_DONTNEED);
    }

private:
    UniqueFd fd_;
};

class LinuxSpillFiles final : public SpillFiles {
public:
    // An empty folder: the temporary folder at the time of each file.
    explicit LinuxSpillFiles(std::string folder = {}) : folder_(std::move(folder)) {}

    std::unique_ptr<SpillFile> create() override
    {
        const std::string dir = folder_.empty() ? tempFolder() : folder_;
        UniqueFd fd = openFd(dir.c_str(), O_TMPFILE | O_RDWR, S_IRUSR | S_IWUSR);
        if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            // No O_TMPFILE here: a private name, gone again at once.
            std::vector<char> name(dir.begin(), dir.end());
            const char pattern[] = "/lintra-job-XXXXXX";
            name.insert(name.end(), pattern, pattern + sizeof pattern);
            fd.reset(::mkostemp(name.data(), O_CLOEXEC));
            if (fd)
                ::unlink(name.data());
        }
        if (!fd)
            raiseSpill(("cannot create a temporary file in " + dir).c_str(), errno);
        return std::make_unique<LinuxSpillFile>(std::move(fd));
    }

private:
    std::string folder_;
};

}  // namespace

SpillFiles& systemSpillFiles()
{
    static LinuxSpillFiles files;
    return files;
}

std::unique_ptr<SpillFiles> spillFilesIn(const std::string& folder)
{
    return std::make_unique<LinuxSpillFiles>(folder);
}

}  // namespace lintra::platform
