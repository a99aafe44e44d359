// Inside the Linux layer: owners for the sd-bus objects and the names of
// systemd's manager on the bus, shared by the service manager client and the
// service installer.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>

namespace lintra::platform {

inline constexpr const char* kSystemdDestination = "org.freedesktop.systemd1";
inline constexpr const char* kSystemdManagerPath = "/org/freedesktop/systemd1";
inline constexpr const char* kSystemdManagerInterface = "org.freedesktop.systemd1.Manager";

struct BusClose {
    void operator()(sd_bus* bus) const noexcept { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusClose>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const noexcept { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// The error record of one call, freed with the object.
class BusError {
public:
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error_); }

    sd_bus_error* get() noexcept { return &error_; }
    const sd_bus_error& value() const noexcept { return error_; }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

}  // namespace lintra::platform
