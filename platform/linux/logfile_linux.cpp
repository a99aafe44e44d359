#include "platform/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/oserror.h"
#include "platform/linux/errnomap.h"
#include "platform/linux/uniquefd.h"

namespace lintra::platform {

namespace {

std::string fullPath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) + '/' + path : path;
}

class PosixLogFiles final : public LogFiles {
public:
    void append(const std::string& path, std::string_view bytes) override
    {
        // Never through a symbolic link (the file it points to is not the
        // log), never waiting on a FIFO or a device: only a regular file.
        struct stat st {};
        const bool exists = ::lstat(path.c_str(), &st) == 0;
        const auto refuse = [&](const std::string& reason) {
            throw std::runtime_error(std::string(exists ? "Cannot open file \"" : "Cannot create file \"") +
                                     fullPath(path) + "\". " + reason);
        };
        const std::string notRegular =
            "It is not a regular file (a symbolic link, a folder, a device or a FIFO).";
        const UniqueFd fd =
            openFd(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd.get() < 0)
            refuse(errno == ELOOP ? notRegular : systemErrorText(win32FromErrno(errno)));
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0)
            refuse(systemErrorText(win32FromErrno(errno)));
        if (!S_ISREG(opened.st_mode))
            refuse(notRegular);
        const off_t before = opened.st_size;
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int code = win32FromErrno(n < 0 ? errno : ENOSPC);
                // Take back a part line, so the file holds whole lines only.
                if (before >= 0)
                    (void)::ftruncate(fd.get(), before);
                throw std::runtime_error(osErrorMessage(code));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
};

}  // namespace

LogFiles& systemLogFiles()
{
    static PosixLogFiles files;
    return files;
}

}  // namespace lintra::platform
