#include "job/allowlist.h"

#include <cstddef>

namespace lintra::job {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A decimal number without leading zeros, at most max.
bool parseDecimal(std::string_view text, unsigned max, unsigned& out)
{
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

bool parseIpv4(std::string_view text, std::uint8_t* out)
{
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.');
        if ((i < 3) == (dot == std::string_view::npos))
            return false;
        unsigned octet = 0;
        if (!parseDecimal(text.substr(0, dot), 255, octet))
            return false;
        out[i] = static_cast<std::uint8_t>(octet);
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return true;
}

// IPv6 text: eight groups of up to four hex digits, one "::" for a run of
// zero groups, optionally a dotted IPv4 address as the last two groups.
bool parseIpv6(std::string_view text, std::uint8_t* out)
{
    std::array<std::uint16_t, 8> groups{};
    int count = 0;
    int gap = -1;  // the group index where "::" stands
    if (text.substr(0, 2) == "::") {
        gap = 0;
        text.remove_prefix(2);
    } else if (!text.empty() && text[0] == ':') {
        return false;
    }
    while (!text.empty()) {
        if (count == 8)
            return false;
        const std::size_t colon = text.find(':');
        const std::string_view part = text.substr(0, colon);
        if (colon == std::string_view::npos && part.find('.') != std::string_view::npos) {
            std::uint8_t v4[4];
            if (count > 6 || !parseIpv4(part, v4))
                return false;
            groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(v4[0] << 8 | v4[1]);
            groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(v4[2] << 8 | v4[3]);
            text = {};
            break;
        }
        if (part.empty() || part.size() > 4)
            return false;
        unsigned value = 0;
        for (const char c : part) {
            const int h = hexValue(c);
            if (h < 0)
                return false;
            value = value * 16 + static_cast<unsigned>(h);
        }
        groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(value);
        if (colon == std::string_view::npos)
            break;
        text.remove_prefix(colon + 1);
        if (!text.empty() && text[0] == ':') {
            if (gap >= 0)
                return false;
            gap = count;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return false;  // a trailing single ':'
        }
    }
    if (gap < 0 ? count != 8 : count > 7)
        return false;
    std::array<std::uint16_t, 8> full{};
    if (gap < 0) {
        full = groups;
    } else {
        const int tail = count - gap;
        for (int i = 0; i < gap; ++i)
            full[static_cast<std::size_t>(i)] = groups[static_cast<std::size_t>(i)];
        for (int i = 0; i < tail; ++i)
            full[static_cast<std::size_t>(8 - tail + i)] = groups[static_cast<std::size_t>(gap + i)];
    }
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xff);
    }
    return true;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

} // namespace

// An address with its full length as prefix; an IPv4 address reached over
// IPv6 (::ffff:a.b.c.d) becomes the IPv4 one.
bool AllowList::parseAddress(std::string_view text, Network& out)
{
    out = {};
    if (text.find(':') == std::string_view::npos) {
        out.v4 = true;
        out.prefix = 32;
        return parseIpv4(text, out.bytes.data());
    }
    if (!parseIpv6(text, out.bytes.data()))
        return false;
    out.prefix = 128;
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    bool mapped = true;
    for (std::size_t i = 0; i < 12; ++i)
        mapped = mapped && out.bytes[i] == kMapped[i];
    if (mapped) {
        out.v4 = true;
        out.prefix = 32;
        for (std::size_t i = 0; i < 4; ++i)
            out.bytes[i] = out.bytes[12 + i];
        for (std::size_t i = 4; i < 16; ++i)
            out.bytes[i] = 0;
    }
    return true;
}

AllowListError::AllowListError(const std::string& entry)
    : std::runtime_error("The \"allow\" entry \"" + entry + "\" is not an IPv4 or IPv6 address or network."),
      entry_(entry)
{
}

AllowList AllowList::parse(std::string_view text)
{
    AllowList list;
    std::size_t i = 0;
    while (i < text.size()) {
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

} // namespace lintra::job
