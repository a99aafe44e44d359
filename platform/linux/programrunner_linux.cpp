// The administrator check and running a program on Linux: posix_spawn with
// no descriptor but its standard ones, its standard output and error caught
// through pipes, waitpid(WNOHANG) every 10 ms while the caller's step runs.
#include "platform/process.h"

#include "platform/oserror.h"
#include "platform/errorcodes.h"
#include "platform/linux/errnomap.h"
#include "platform/linux/uniquefd.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lintra::platform {

namespace {

// A pipe for one of the program's outputs.
Pipe outputPipe()
{
    Pipe pipe = makePipe();
    if (!pipe.readEnd)
        raiseOSError(win32FromErrno(errno));
    return pipe;
}

class SpawnActions {
public:
    SpawnActions()
    {
        if (const int e = ::posix_spawn_file_actions_init(&actions_); e != 0)
            raiseOSError(win32FromErrno(e));
    }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    void dup2(int from, int to)
    {
        if (const int e = ::posix_spawn_file_actions_adddup2(&actions_, from, to); e != 0)
            raiseOSError(win32FromErrno(e));
    }
    // Closes every descriptor from `first` on in the program, whether or not
    // it was opened close-on-exec.
    void closeFrom(int first)
    {
        if (const int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, first); e != 0)
            raiseOSError(win32FromErrno(e));
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Reads what the pipe holds now into `into`; false once the writer has closed it.
bool drain(int fd, std::string& into)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

class PosixProgramRunner final : public ProgramRunner {
public:
    bool isAdministrator() override { return ::geteuid() == 0; }

    std::optional<ProgramReport> runAndWait(const std::string& commandLine,
                                            const std::function<void()>& whileWaiting) override
    {
        const std::vector<std::string> args = splitCommandLine(commandLine);
        if (args.empty())
            raiseOSError(kErrorFileNotFound);  // as CreateProcess reports it
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        Pipe out = outputPipe();
        Pipe err = outputPipe();
        SpawnActions actions;
        actions.dup2(out.writeEnd.get(), STDOUT_FILENO);
        actions.dup2(err.writeEnd.get(), STDERR_FILENO);
        // Only the standard descriptors: one it held (a listening socket)
        // would outlive our use of it for as long as the program runs.
        actions.closeFrom(STDERR_FILENO + 1);

        pid_t pid = 0;
        if (const int e = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ); e != 0)
            raiseOSError(win32FromErrno(e));
        out.writeEnd.reset();
        err.writeEnd.reset();
        for (const UniqueFd* fd : {&out.readEnd, &err.readEnd})
            ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);

        ProgramReport report;
        bool outOpen = true;
        bool errOpen = true;
        int status = 0;
        for (;;) {
            // The 10 ms wait; it also wakes when the program writes.
            pollfd fds[2] = {{out.readEnd.get(), POLLIN, 0}, {err.readEnd.get(), POLLIN, 0}};
            if (!outOpen)
                fds[0].fd = -1;
            if (!errOpen)
                fds[1].fd = -1;
            ::poll(fds, 2, 10);
            if (outOpen)
                outOpen = drain(out.readEnd.get(), report.output);
            if (errOpen)
                errOpen = drain(err.readEnd.get(), report.errorOutput);
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            if (done < 0 && errno != EINTR)
                raiseOSError(win32FromErrno(errno));
            if (whileWaiting)
                whileWaiting();
        }
        // What it wrote just before it ended; a child it left behind that
        // still holds the pipes is not waited for.
        if (outOpen)
            drain(out.readEnd.get(), report.output);
        if (errOpen)
            drain(err.readEnd.get(), report.errorOutput);
        if (WIFEXITED(status))
            report.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            report.exitCode = 128 + WTERMSIG(status);
        return report;
    }
};

}  // namespace

ProgramRunner& systemProgramRunner()
{
    static PosixProgramRunner runner;
    return runner;
}

}  // namespace lintra::platform
