// Spill files on Linux: O_TMPFILE in the temporary folder, which never gives
// the file a name; on a file system without it, a named file that is
// unlinked at once.
//
// The file is written once and read back once, in order: the page cache
// gains nothing from it, and in a memory cgroup every cached page of it must
// be reclaimed again at the cost of the program's own memory. Where the file
// system takes direct I/O, whole aligned pieces (the job buffer's stage, its
// read-back) go straight between the program's buffer and the disk, which
// measured up to twice as fast as through the cache in a 2 GiB memory cgroup; the
// rest (the unaligned last piece, reads at any offset) goes through the
// cache, with sequential read-ahead.
#include "platform/spillfile.h"

#include "platform/linux/fdio.h"
#include "platform/linux/uniquefd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lintra::platform {

namespace {

// The code is an argument rather than read from errno here, because append also reports a write
// that set no errno.
[[noreturn]] void raiseSpill(const char* what, int error)
{
    throw SpillError(std::string(what) + ": " + std::strerror(error));
}

std::string tempFolder()
{
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise create would build its fallback name directly
    // under the root folder.
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Direct I/O wants the buffer's address, the length and the offset on
// this boundary (the page size covers every file system's block).
constexpr std::uintptr_t kDirectAlign = 4096;

bool directAligned(const void* data, std::size_t size, std::uint64_t offset)
{
    return (reinterpret_cast<std::uintptr_t>(data) | size | offset) % kDirectAlign == 0;
}

class LinuxSpillFile final : public SpillFile {
public:
    // fd: the file, through the page cache; direct: the same file opened
    // for direct I/O, or none. The file is read back in order: a larger
    // read-ahead window for what goes through the cache.
    LinuxSpillFile(UniqueFd fd, UniqueFd direct) : fd_(std::move(fd)), direct_(std::move(direct))
    {
        (void)::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    void append(std::span<const std::byte> bytes) override
    {
        const bool direct = direct_ && directAligned(bytes.data(), bytes.size(), size_);
        if (const int error = writeAllKeepingReserve(direct ? direct_.get() : fd_.get(), bytes,
                                                     static_cast<std::int64_t>(size_)))
            raiseSpill("cannot write the temporary file", error);
        size_ += bytes.size();
    }

    std::size_t readAt(std::uint64_t offset, std::span<std::byte> out) override
    {
        std::size_t done = 0;
        if (direct_ && directAligned(out.data(), out.size(), offset)) {
            ssize_t n = 0;
            do
                n = ::pread(direct_.get(), out.data(), out.size(), static_cast<off_t>(offset));
            while (n < 0 && errno == EINTR);
            if (n < 0)
                raiseSpill("cannot read the temporary file", errno);
            done = static_cast<std::size_t>(n);
            // Short at the end of the file; anything after a short read on a
            // boundary comes through the cache, which has no such rule.
            if (done == out.size() || done % kDirectAlign != 0)
                return done;
        }
        std::size_t more = 0;
        if (const int error = readAllAt(fd_.get(), offset + done, out.subspan(done), more))
            raiseSpill("cannot read the temporary file", error);
        return done + more;
    }

    void willRead(std::uint64_t offset, std::uint64_t length) noexcept override
    {
        // Direct reads do not look in the cache: filling it would be wasted.
        if (!direct_)
            (void)::posix_fadvise(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                                  POSIX_FADV_WILLNEED);
    }

    // Whatever went to the disk directly so far is read back through the
    // cache just as well: the system keeps the two views of the file alike.
    void readsBehindWrites() noexcept override { direct_.reset(); }

    void readDone(std::uint64_t offset, std::uint64_t length) noexcept override
    {
        (void)::posix_fadvise(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                              POSIX_FADV_DONTNEED);
    }

private:
    UniqueFd fd_;
    UniqueFd direct_;
    std::uint64_t size_ = 0;  // appended so far
};

// The file opened once more for direct I/O, through its entry in /proc (it
// has no name); none where the file system or the system does not offer it.
UniqueFd directTwin(int fd)
{
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return openFd(path.c_str(), O_RDWR | O_DIRECT);
}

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
        UniqueFd direct = directTwin(fd.get());
        return std::make_unique<LinuxSpillFile>(std::move(fd), std::move(direct));
    }

private:
    std::string folder_;
};

}  // namespace

SpillFiles& systemSpillFiles()
{
    // Built without a folder, so TMPDIR is looked up again for each file.
    static LinuxSpillFiles files;
    return files;
}

std::unique_ptr<SpillFiles> spillFilesIn(const std::string& folder)
{
    return std::make_unique<LinuxSpillFiles>(folder);
}

}  // namespace lintra::platform
