// Inside the Linux layer: the owner of one file descriptor (a file, a socket,
// a pipe end), closed when the owner goes.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <utility>

namespace lintra::platform {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and takes fd.
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports close's own failure (a delayed write error).
    bool close() noexcept
    {
        const int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

// open(2) with O_CLOEXEC; an empty owner and errno on failure.
inline UniqueFd openFd(const char* path, int flags, mode_t mode = 0) noexcept
{
    return UniqueFd(::open(path, flags | O_CLOEXEC, mode));
}

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

// pipe2(2) with O_CLOEXEC; both ends empty and errno on failure.
inline Pipe makePipe() noexcept
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace lintra::platform
