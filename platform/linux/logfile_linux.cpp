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
        struct stat st {};
        const bool exists = ::stat(path.c_str(), &st) == 0;
        const UniqueFd fd = openFd(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd.get() < 0) {
            const int code = win32FromErrno(errno);
            throw std::runtime_error(std::string(exists ? "Cannot open file \"" : "Cannot create file \"") +
                                     fullPath(path) + "\". " + systemErrorText(code));
        }
        struct stat opened {};
        const off_t before = ::fstat(fd.get(), &opened) == 0 ? opened.st_size : -1;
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

} // namespace

LogFiles& systemLogFiles()
{
    static PosixLogFiles files;
    return files;
}

} // namespace lintra::platform
