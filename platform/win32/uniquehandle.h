// Inside the Win32 layer: the owner of one kernel object HANDLE (a file, a
// process, a thread), closed with CloseHandle when the owner goes. Both null
// and INVALID_HANDLE_VALUE mean "no handle", as the calls that make them
// return one or the other on failure. Service manager handles have their own
// owner in platform/win32/schandle.h.
#pragma once

#include <windows.h>

#include <utility>

namespace lintra::platform::win32 {

class UniqueHandle {
public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(HANDLE h) noexcept : h_(h) {}
    UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

    // Gives the handle up without closing it.
    HANDLE release() noexcept { return std::exchange(h_, INVALID_HANDLE_VALUE); }
    // Closes the handle held (if any) and takes h.
    void reset(HANDLE h = INVALID_HANDLE_VALUE) noexcept
    {
        if (*this)
            ::CloseHandle(h_);
        h_ = h;
    }
    // Closes now and reports CloseHandle's own failure (a delayed write error).
    bool close() noexcept
    {
        const bool held = static_cast<bool>(*this);
        const HANDLE h = release();
        return !held || ::CloseHandle(h) != 0;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace lintra::platform::win32
