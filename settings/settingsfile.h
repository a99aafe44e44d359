// The settings file "lintra.ini" of both programs: where each one finds it,
// its section and keys, and the name of the service both programs know.
#pragma once

#include "platform/process.h"
#include "settings/valuerules.h"

#include <string>
#include <string_view>

namespace lintra::settings {

inline constexpr std::string_view kSection = "setup";
inline constexpr std::string_view kRawPortKey = "rawport";
inline constexpr std::string_view kPrinterKey = "printer";
inline constexpr std::string_view kAutoStartKey = "autospustitchb";
inline constexpr std::string_view kStartWithSystemKey = "pospustenichb";
// Whether the running listener is announced on the local network (DNS-SD):
// absent or any whole number but 0 = yes, "0" = no. Neither program writes it.
inline constexpr std::string_view kDnsSdKey = "dnssd";
// The listener port when the file names none, as the file writes it.
inline const std::string kDefaultRawPort = std::to_string(kDefaultPort);

// The service both programs know by this name: the service program runs as
// it, the desktop's service page controls it.
inline constexpr const char* kServiceName = "lintrahost1";

// The clients that may print: addresses and networks separated by blanks or
// commas (job/allowlist.h); absent or empty, every client may.
inline constexpr std::string_view kAllowKey = "allow";

// The spool folder where jobs wait for their printer; absent or empty, the
// program's own (platform/spoolfolder.h). Neither program writes it.
inline constexpr std::string_view kSpoolKey = "spool";
// How many hours a waiting job is kept before it is given up: a whole
// number, 72 when absent or not a number.
inline constexpr std::string_view kKeepKey = "keep";
inline constexpr long kDefaultKeepHours = 72;

// The keeping time from the key's text.
long keepHoursFromText(std::string_view text);

// The folder of the program file (up to and including its last path
// separator) followed by "lintra.ini".
std::string desktopSettingsPath(std::string_view programFile);
// The folder of the program file followed by the text "../lintra.ini": the
// file in the parent folder, where the desktop program keeps it.
std::string serviceSettingsPath(std::string_view programFile);

// The same for the running program file; the working directory plays no part.
std::string desktopSettingsPath(platform::Process& process = platform::systemProcess());
std::string serviceSettingsPath(platform::Process& process = platform::systemProcess());

}  // namespace lintra::settings
