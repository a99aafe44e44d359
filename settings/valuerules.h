// The value rules of the settings file: the whole-number syntax, booleans and
// the port.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lintra::settings {

inline constexpr std::uint16_t kDefaultPort = 9100;

// Optional leading spaces, an optional "+" or "-", then decimal digits in the
// signed 32-bit range, or one of the prefixes "$", "x", "X", "0x", "0X" and one
// to eight hexadecimal digits taken as a 32-bit pattern; nothing after the
// digits. Nothing for any other text, the empty one included.
std::optional<std::int32_t> parseWholeNumber(std::string_view text);

// A whole number gives true unless it is 0; any other text gives the default.
bool boolFromText(std::string_view text, bool defaultValue);

// The text of a boolean setting: "1" or "0".
std::string_view boolText(bool value);

// How long a connection may stay silent before its job ends, when no
// "timeout" is set or its text is no number of seconds.
inline constexpr std::chrono::seconds kDefaultTimeout{300};

// The receive time-out for a "timeout" text: a whole number of seconds, 0 for
// none; a negative number or any other text gives 300.
std::chrono::seconds timeoutFromText(std::string_view text);

// The connection limit for a "maxconnections" text: a whole number above
// 0; any other text gives the default.
std::size_t maxConnectionsFromText(std::string_view text, std::size_t defaultValue);

// The largest job in bytes for a "maxjob" text of MiB: a whole number above
// 0 times 2^20; any other text gives 0, no limit.
std::uint64_t maxJobBytesFromText(std::string_view text);

// The listener port for a port text: the low 16 bits of a whole number,
// otherwise 9100.
std::uint16_t portFromText(std::string_view text);

}  // namespace lintra::settings
