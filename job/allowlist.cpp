/*
 * Turns the text of the allowed clients into networks and tests a client against them. Entries and
 * clients both pass through parseAddress(), so they have the same form when contains() compares
 * their leading bits. The first malformed entry ends parse() with an exception, so no partial list
 * is returned.
 */
#include "job/allowlist.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>

#include "platform/socket.h"

namespace lintra::job {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number without leading zeros, at most max.
bool parseDecimal(std::string_view text, unsigned max, unsigned& out)
{
    // Three digits at most also keep the sum below from overflowing. "0" is accepted; "08", "1000"
    // and the empty text after a bare slash are not.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
        return false;
    unsigned value = 0;
    for (const char c : text) {
        if (!isDigit(c))
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > max)
        return false;
    out = value;
    return true;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

}  // namespace

// An address with its full length as prefix; an IPv4 address reached over
// IPv6 (::ffff:a.b.c.d) becomes the IPv4 one.
bool AllowList::parseAddress(std::string_view text, Network& out)
{
    out = {};
    const std::optional<platform::IpAddress> parsed = platform::parseIpAddress(text);
    if (!parsed)
        return false;
    out.bytes = parsed->bytes;
    if (parsed->family == platform::AddressFamily::IPv4) {
        out.v4 = true;
        out.prefix = 32;
        return true;
    }
    out.prefix = 128;
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(std::begin(kMapped), std::end(kMapped), out.bytes.begin())) {
        out.v4 = true;
        out.prefix = 32;
        std::copy(out.bytes.begin() + 12, out.bytes.end(), out.bytes.begin());
        std::fill(out.bytes.begin() + 4, out.bytes.end(), std::uint8_t{0});
    }
    return true;
}

AllowListError::AllowListError(const std::string& entry)
    : std::runtime_error("The \"allow\" entry \"" + entry + "\" is not an IPv4 or IPv6 address or network."),
      entry_(entry)
{}

AllowList AllowList::parse(std::string_view text)
{
    AllowList list;
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of separators make no entries, so a text of nothing but separators gives an empty
        // list.
        if (isSeparator(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !isSeparator(text[end]))
            ++end;
        const std::string_view entry = text.substr(i, end - i);
        i = end;
        const std::size_t slash = entry.find('/');
        Network net;
        // Without a slash the position is npos and substr takes the whole entry; the prefix then
        // stays at the full length, a single host.
        if (!parseAddress(entry.substr(0, slash), net))
            throw AllowListError(std::string(entry));
        if (slash != std::string_view::npos) {
            // A prefix after an IPv4 address reached over IPv6 counts in
            // IPv6 bits.
            const bool mapped = net.v4 && entry.find(':') != std::string_view::npos;
            unsigned prefix = 0;
            if (!parseDecimal(entry.substr(slash + 1), mapped || !net.v4 ? 128 : 32, prefix) ||
                (mapped && prefix < 96))
                throw AllowListError(std::string(entry));
            net.prefix = mapped ? prefix - 96 : prefix;
        }
        list.networks_.push_back(net);
    }
    return list;
}

bool AllowList::contains(const Network& net, const Network& address)
{
    if (net.v4 != address.v4)
        return false;
    unsigned bits = net.prefix;
    for (std::size_t i = 0; bits > 0; ++i) {
        const unsigned take = bits >= 8 ? 8 : bits;
        // The shift leaves the top take bits in the low byte. A prefix of 20 takes 8, 8 and 4
        // bits, with the masks 0xff, 0xff and 0xf0.
        const auto mask = static_cast<std::uint8_t>(0xff00u >> take);
        if ((net.bytes[i] & mask) != (address.bytes[i] & mask))
            return false;
        bits -= take;
    }
    return true;
}

bool AllowList::allows(std::string_view client) const
{
    if (networks_.empty())
        return true;
    Network address;
    if (!parseAddress(client, address))
        return false;
    for (const Network& net : networks_) {
        if (contains(net, address))
            return true;
    }
    return false;
}

}  // namespace lintra::job
