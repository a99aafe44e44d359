// Errors as values: a platform call returns its value or the system's error,
// the code and the text the system gave for it. The code is the system's own
// (a Win32 error on Windows; on Linux the component's: an errno, an IPP
// status of CUPS); a caller that formats a message for users maps it there.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace lintra::platform {

struct SystemError {
    int code = 0;
    std::string text;
    // The cause may pass by itself (the spooler not running or too busy, the
    // printer not yet added, a device in use): the call is worth making again
    // later. The backend that knows its system's codes says so.
    bool passing = false;
};

// The value of a call that succeeded, or the error of one that failed.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(SystemError error) : state_(std::in_place_index<1>, std::move(error)) {}

    explicit operator bool() const noexcept { return state_.index() == 0; }
    bool ok() const noexcept { return state_.index() == 0; }

    T& value() &
    {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const&
    {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() &&
    {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    const SystemError& error() const
    {
        assert(!ok());
        return std::get<1>(state_);
    }

private:
    std::variant<T, SystemError> state_;
};

// A call that gives nothing back but may fail.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(SystemError error) : error_(std::move(error)), failed_(true) {}

    explicit operator bool() const noexcept { return !failed_; }
    bool ok() const noexcept { return !failed_; }
    const SystemError& error() const
    {
        assert(failed_);
        return error_;
    }

private:
    SystemError error_;
    bool failed_ = false;
};

}  // namespace lintra::platform
