// The running program on Linux.
#include "platform/process.h"

#include "platform/errorcodes.h"
#include "platform/oserror.h"

#include <cerrno>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace lintra::platform {

namespace {

class PosixProcess final : public Process {
public:
    std::string programFilePath() override
    {
        std::vector<char> buf(512);
        for (;;) {
            const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
            if (n < 0)
                raiseOSError(errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied);
            if (static_cast<std::size_t>(n) < buf.size())
                return std::string(buf.data(), static_cast<std::size_t>(n));
            buf.resize(buf.size() * 2);  // the path may have been cut short
        }
    }
};

}  // namespace

Process& systemProcess()
{
    static PosixProcess process;
    return process;
}

void raiseOpenFileLimit() noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace lintra::platform
