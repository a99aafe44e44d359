// Inside the Win32 layer: the owner of one Windows Sockets SOCKET, closed
// with closesocket when the owner goes.
#pragma once

#include <winsock2.h>

#include <utility>

namespace lintra::platform::win32 {

class Socket {
public:
    Socket() = default;
    explicit Socket(SOCKET s) : s_(s) {}
    ~Socket() { reset(); }
    Socket(Socket&& other) noexcept : s_(std::exchange(other.s_, INVALID_SOCKET)) {}
    Socket& operator=(Socket&& other) noexcept
    {
        if (this != &other) {
            reset();
            s_ = std::exchange(other.s_, INVALID_SOCKET);
        }
        return *this;
    }
    SOCKET get() const noexcept { return s_; }
    bool valid() const noexcept { return s_ != INVALID_SOCKET; }
    // Gives the socket up without closing it.
    SOCKET release() noexcept { return std::exchange(s_, INVALID_SOCKET); }
    void reset() noexcept
    {
        if (s_ != INVALID_SOCKET)
            closesocket(std::exchange(s_, INVALID_SOCKET));
    }

private:
    SOCKET s_ = INVALID_SOCKET;
};

}  // namespace lintra::platform::win32
