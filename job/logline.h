// The job log lines and their timestamp.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace lintra::job {

// The regional short date, then, unless the time is exactly midnight, one
// blank and the regional long time.
std::string dateTimeText(platform::Clock& clock, const platform::LocalDateTime& t);

// The lines of a job that waits for its printer, as formats: "%s" the
// timestamp, client, printer and the spooler's reason in that order, "%d"
// the byte count. A job that starts waiting gets the waiting line; one cut
// off by a reset or by a stop prints with the cut OK line.
inline constexpr const char* kWaitingLineFormat = "%s Čeká: [%s] %d bytů na %s (%s)";
inline constexpr const char* kCutOkLineFormat = "%s OK: [%s] %d bytů na %s přerušeno";

std::string waitingLine(const std::string& timestamp, const std::string& client, std::int64_t bytes,
                        const std::string& printer, const std::string& reason);
std::string cutOkLine(const std::string& timestamp, const std::string& client, std::int64_t bytes,
                      const std::string& printer);

std::string okLine(const std::string& timestamp, const std::string& client, std::int64_t bytes,
                   const std::string& printer);
std::string failLine(const std::string& timestamp, const std::string& client, const std::string& printer);
// The sum of a run of refused connections from one client (the first few
// have failure lines of their own).
std::string refusedSumLine(const std::string& timestamp, const std::string& client, std::uint64_t count,
                           const std::string& printer);

}  // namespace lintra::job
