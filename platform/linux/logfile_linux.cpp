#include "platform/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/oserror.h"
#include "platform/linux/errnomap.h"
#include "platform/linux/uniquefd.h"

namespace lintra::platform {

namespace {

// For messages only: "a.log" in /srv becomes "/srv/a.log", and stays "a.log" when the working
// directory cannot be read.
std::string fullPath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) + '/' + path : path;
}

constexpr const char* kNotRegular =
    "It is not a regular file with a single link (a symbolic link, a second hard link, a folder, a device "
    "or a FIFO).";

[[noreturn]] void refuse(const std::string& path, bool existed, const std::string& reason)
{
    failLogFileOpen(fullPath(path), existed, reason);
}

[[noreturn]] void failWrite(int err) { throw std::runtime_error(osErrorMessage(win32FromErrno(err))); }

// Opens a log file as asked and checks what it is: never through a symbolic
// link (the file it points to is not the log), never a file with a second
// hard link (a name for it elsewhere, made after it was handed over), never
// waiting on a FIFO or a device. Sets `st` to the opened file's status.
// A missing file without O_CREAT gives an invalid descriptor.
UniqueFd openChecked(const std::string& path, int flags, struct stat& st)
{
    struct stat before {};
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    UniqueFd fd = openFd(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (!fd) {
        if (errno == ENOENT && (flags & O_CREAT) == 0)
            return fd;
        refuse(path, existed, errno == ELOOP ? kNotRegular : systemErrorText(win32FromErrno(errno)));
    }
    if (::fstat(fd.get(), &st) != 0)
        refuse(path, existed, systemErrorText(win32FromErrno(errno)));
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        refuse(path, existed, kNotRegular);
    return fd;
}

// Writes every byte at the descriptor's position; errno on failure.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class PosixLogFiles final : public LogFiles {
public:
    bool append(const std::string& path, std::string_view bytes, std::uint64_t limit) override
    {
        struct stat opened {};
        const UniqueFd fd = openChecked(path, O_WRONLY | O_CREAT | O_APPEND, opened);
        const auto before = static_cast<std::uint64_t>(opened.st_size);
        if (before > 0 && bytes.size() > limit - std::min(limit, before))
            return false;
        if (!writeAll(fd.get(), bytes)) {
            const int err = errno;
            // Take back a part line, so the file holds whole lines only.
            (void)::ftruncate(fd.get(), opened.st_size);
            failWrite(err);
        }
        return true;
    }

    void moveContents(const std::string& from, const std::string& to) override
    {
        struct stat source {};
        const UniqueFd in = openChecked(from, O_RDWR, source);
        if (!in)
            return;
        struct stat target {};
        const UniqueFd out = openChecked(to, O_WRONLY | O_CREAT, target);
        if (::ftruncate(out.get(), 0) != 0)
            failWrite(errno);
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failWrite(errno);
            if (n == 0)
                break;
            if (!writeAll(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))))
                failWrite(errno);
        }
        if (::ftruncate(in.get(), 0) != 0)
            failWrite(errno);
    }
};

}  // namespace

LogFiles& systemLogFiles()
{
    static PosixLogFiles files;
    return files;
}

}  // namespace lintra::platform
