// Whole files on Linux: open/read, and replacement by a temporary file that
// is written, flushed with fsync and renamed over the old one.
#include "platform/file.h"
#include "platform/linux/uniquefd.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lintra::platform {

namespace {

std::string reasonText(int err)
{
    char buf[256];
    return ::strerror_r(err, buf, sizeof buf);  // GNU form: returns the text
}

// The path made absolute against the working directory, with "." and ".."
// resolved as text (links are not followed).
std::string fullPathOf(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path p(path);
    if (p.is_relative()) {
        const auto cwd = std::filesystem::current_path(ec);
        if (!ec)
            p = cwd / p;
    }
    return p.lexically_normal().string();
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the folder's entry of the renamed file; best effort.
void syncFolder(const std::string& folder) noexcept
{
    if (const UniqueFd fd = openFd(folder.c_str(), O_RDONLY | O_DIRECTORY))
        ::fsync(fd.get());
}

std::atomic<unsigned> tempCounter{0};

class PosixFileSystem final : public FileSystem {
public:
    std::optional<std::string> readFile(const std::string& path) override
    {
        // A symbolic link to a file is followed; anything but a regular file
        // (a FIFO that would block the open, a device that never ends, a
        // folder) is refused before a byte is read.
        UniqueFd fd = openFd(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd.get() < 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                return std::nullopt;
            throw FileError(fullPathOf(path), reasonText(errno));
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            throw FileError(fullPathOf(path), reasonText(errno));
        if (!S_ISREG(st.st_mode))
            throw FileError(fullPathOf(path), "It is not a regular file (a folder, a device or a FIFO).");
        std::string bytes;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw FileError(fullPathOf(path), reasonText(errno));
            }
            if (n == 0)
                break;
            bytes.append(buf, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    // Rewrites an existing file through its own descriptor. The room for the
    // new bytes is claimed first, so a full disk leaves the old bytes whole.
    static void rewriteInPlace(const std::string& path, const std::string& target, std::string_view bytes)
    {
        UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd)
            throw FileError(fullPathOf(path), reasonText(errno));
        const auto size = static_cast<off_t>(bytes.size());
        if (size > 0) {
            const int claimed = ::posix_fallocate(fd.get(), 0, size);
            if (claimed != 0 && claimed != EOPNOTSUPP && claimed != EINVAL)
                throw FileError(fullPathOf(path), reasonText(claimed));
        }
        if (!writeAll(fd.get(), bytes) || ::ftruncate(fd.get(), size) != 0 || ::fsync(fd.get()) != 0)
            throw FileError(fullPathOf(path), reasonText(errno));
        if (!fd.close())
            throw FileError(fullPathOf(path), reasonText(errno));
    }

    void replaceFile(const std::string& path, std::string_view bytes) override
    {
        // A link stays a link: the file it points to is the one replaced.
        std::string target = path;
        struct stat old {};
        const bool exists = ::stat(path.c_str(), &old) == 0;
        if (exists) {
            struct stat link {};
            if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
                std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                                 &std::free);
                if (real)
                    target = real.get();
            }
            // A write-protected file is not replaced behind its owner's back.
            if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
                throw FileError(fullPathOf(path), reasonText(errno));
        }

        std::string temp;
        int fdNum = -1;
        for (int attempt = 0; attempt < 100 && fdNum < 0; ++attempt) {
            temp = target + "." + std::to_string(::getpid()) + "." +
                std::to_string(tempCounter.fetch_add(1)) + ".tmp";
            fdNum = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fdNum < 0 && errno != EEXIST)
                break;
        }
        if (fdNum < 0) {
            const int err = errno;
            // A folder that only its owner may write, holding a file that
            // others may (lintra.ini given to the print administrators'
            // group): the file is rewritten in place.
            if (exists && (err == EACCES || err == EPERM)) {
                rewriteInPlace(path, target, bytes);
                return;
            }
            throw FileError(fullPathOf(path), reasonText(err));
        }
        UniqueFd fd(fdNum);

        const auto fail = [&](int err) {
            ::unlink(temp.c_str());
            throw FileError(fullPathOf(path), reasonText(err));
        };
        if (exists) {
            // Keep the old file's owner and rights; failing that is no error.
            if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
                // only root may give a file away; the writer then owns it
            }
            ::fchmod(fd.get(), old.st_mode & 07777);
        }
        if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
            const int err = errno;
            fd.close();
            fail(err);
        }
        if (!fd.close())
            fail(errno);
        if (::rename(temp.c_str(), target.c_str()) != 0)
            fail(errno);
        syncFolder(folderOf(target));
    }
};

}  // namespace

FileSystem& systemFileSystem()
{
    static PosixFileSystem fs;
    return fs;
}

bool isPathSeparator(char c) noexcept { return c == '/'; }

}  // namespace lintra::platform

namespace lintra::platform {

bool folderIsWritable(const std::string& folder)
{
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace lintra::platform
