// The key "status" of the [setup] section: where the status page listens.
// Absent or empty: 127.0.0.1:9180 and [::1]:9180, this machine only; "0": no
// status page; otherwise one numeric address and a port, "address:port" with
// an IPv6 address in brackets ("[::]:9180").
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lintra::settings {

inline constexpr std::string_view kStatusKey = "status";
inline constexpr std::uint16_t kDefaultStatusPort = 9180;

struct StatusAddress {
    std::string address;  // numeric, IPv6 without brackets
    std::uint16_t port = 0;

    bool operator==(const StatusAddress&) const = default;
};

// A value that is not "0" nor "address:port"; the message names it.
class StatusAddressError : public std::runtime_error {
public:
    explicit StatusAddressError(const std::string& value);
};

// The addresses for the key's value (none when it is "0").
std::vector<StatusAddress> statusAddresses(std::string_view value);

// Whether a numeric address is one of this machine's loopback ones
// (127.0.0.0/8, ::1, ::ffff:127.x.y.z).
bool isLoopbackAddress(std::string_view address);

// The page's address for a browser on this machine: a wildcard address is
// reached through the loopback one of its family. Empty when there is no page.
std::string statusPageUrl(const std::vector<StatusAddress>& addresses);

}  // namespace lintra::settings
