// The job log lines and their timestamp.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace lintra::job {

// The regional short date, then, unless the time is exactly midnight, one
// blank and the regional long time.
std::string dateTimeText(platform::Clock& clock, const platform::LocalDateTime& t);

std::string okLine(const std::string& timestamp, const std::string& client, std::int64_t bytes,
                   const std::string& printer);
std::string failLine(const std::string& timestamp, const std::string& client, const std::string& printer);
// The sum of a run of refused connections from one client (the first few
// have failure lines of their own).
std::string refusedSumLine(const std::string& timestamp, const std::string& client, std::uint64_t count,
                           const std::string& printer);

}  // namespace lintra::job
