#include "settings/statusaddress.h"

#include <charconv>

#include "platform/socket.h"

namespace lintra::settings {

StatusAddressError::StatusAddressError(const std::string& value)
    : std::runtime_error("The \"status\" entry \"" + value +
                         "\" is not 0 nor an address and a port (127.0.0.1:9180, [::1]:9180).")
{}

namespace {

bool parsePort(std::string_view text, std::uint16_t& port)
{
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

std::vector<StatusAddress> statusAddresses(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (value.empty())
        return {{"127.0.0.1", kDefaultStatusPort}, {"::1", kDefaultStatusPort}};
    if (value == "0")
        return {};

    const std::size_t colon = value.rfind(':');
    if (colon == std::string_view::npos)
        throw StatusAddressError(std::string(value));
    std::string_view address = value.substr(0, colon);
    const bool bracketed = address.size() >= 2 && address.front() == '[' && address.back() == ']';
    if (bracketed)
        address = address.substr(1, address.size() - 2);
    StatusAddress result;
    const auto ip = platform::parseIpAddress(address);
    // An IPv6 address needs its brackets, so its last group is never taken
    // for the port.
    if (!ip || (ip->family == platform::AddressFamily::IPv6) != bracketed ||
        !parsePort(value.substr(colon + 1), result.port))
        throw StatusAddressError(std::string(value));
    result.address = std::string(address);
    return {result};
}

bool isLoopbackAddress(std::string_view address)
{
    const auto ip = platform::parseIpAddress(address);
    if (!ip)
        return false;
    const auto& b = ip->bytes;
    if (ip->family == platform::AddressFamily::IPv4)
        return b[0] == 127;
    bool zeros = true;
    for (std::size_t i = 0; i < 10; ++i)
        zeros = zeros && b[i] == 0;
    if (zeros && b[10] == 0xff && b[11] == 0xff)
        return b[12] == 127;
    bool one = zeros && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1;
    return one;
}

std::string statusPageUrl(const std::vector<StatusAddress>& addresses)
{
    if (addresses.empty())
        return {};
    const StatusAddress& first = addresses.front();
    std::string host = first.address;
    if (host == "0.0.0.0")
        host = "127.0.0.1";
    else if (const auto ip = platform::parseIpAddress(host);
             ip && ip->family == platform::AddressFamily::IPv6) {
        bool any = true;
        for (auto b : ip->bytes)
            any = any && b == 0;
        host = "[" + (any ? std::string("::1") : host) + "]";
    }
    return "http://" + host + ":" + std::to_string(first.port) + "/";
}

}  // namespace lintra::settings
