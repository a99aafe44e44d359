// The clients that may print: a list of IPv4 and IPv6 addresses and networks
// (address/prefix length), as the "allow" key of the settings holds it.
// Entries are separated by blanks, tabs or commas. An empty list lets every
// client print. An IPv4 client reached over IPv6 (::ffff:a.b.c.d) is matched
// against the IPv4 entries.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lintra::job {

// A malformed entry; the message names it.
class AllowListError : public std::runtime_error {
public:
    explicit AllowListError(const std::string& entry);
    const std::string& entry() const noexcept { return entry_; }

private:
    std::string entry_;
};

class AllowList {
public:
    AllowList() = default;
    // Raises AllowListError for the first entry that is not an address or a
    // network.
    static AllowList parse(std::string_view text);

    bool empty() const noexcept { return networks_.empty(); }
    // Whether the client (an address as the listener gives it: dotted
    // decimal, or IPv6 text) may print. An address that cannot be read is
    // refused unless the list is empty.
    bool allows(std::string_view client) const;

private:
    struct Network {
        bool v4 = false;
        std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
        unsigned prefix = 0;
    };
    // An address with its full length as prefix.
    static bool parseAddress(std::string_view text, Network& out);
    static bool contains(const Network& net, const Network& address);

    std::vector<Network> networks_;
};

}  // namespace lintra::job
