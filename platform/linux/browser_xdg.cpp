// Opening an address with xdg-open, which picks the desktop's browser. It is
// started with its standard streams on /dev/null and reaped by a thread of
// its own, so the window never waits for the browser.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <thread>

#include "platform/browser.h"
#include "platform/linux/errnomap.h"

extern char** environ;

namespace lintra::platform {

namespace {

class XdgBrowser final : public Browser {
public:
    Result<void> openUrl(const std::string& url) override
    {
        posix_spawn_file_actions_t actions;
        if (const int e = ::posix_spawn_file_actions_init(&actions); e != 0)
            return errnoError(e);
        for (int fd = 0; fd <= 2; ++fd)
            ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        std::string program = "xdg-open";
        std::string argument = url;
        char* argv[] = {program.data(), argument.data(), nullptr};
        pid_t pid = 0;
        const int e = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        if (e != 0)
            return errnoError(e);
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return {};
    }
};

}  // namespace

Browser& systemBrowser()
{
    static XdgBrowser browser;
    return browser;
}

}  // namespace lintra::platform
