// A status feed that tells what the test sets, and the job records of the
// tests.
#pragma once

#include <atomic>
#include <string>

#include "status/statusmodel.h"

namespace lintra::testing {

// A finished job at a fixed time on port 9100.
inline status::JobRecord jobRecord(std::string client, status::JobResult result = status::JobResult::Printed,
                                   std::int64_t bytes = 512, double seconds = 0.125,
                                   std::string printer = "P")
{
    status::JobRecord r;
    r.endTime = 1767369600;
    r.timeText = "2.1.27 17:05:03";
    r.client = std::move(client);
    r.port = 9100;
    r.printer = std::move(printer);
    r.bytes = bytes;
    r.durationSeconds = seconds;
    r.result = result;
    return r;
}

class FakeFeed final : public status::StatusFeed {
public:
    std::vector<status::PrinterRow> rows;
    std::int64_t spool = 0;
    std::int64_t open = 0;
    status::Health state;
    std::atomic<int> asked{0};

    std::vector<status::PrinterRow> printers() override
    {
        ++asked;
        return rows;
    }
    std::int64_t spoolBytes() override { return spool; }
    std::int64_t connectionsOpen() override { return open; }
    status::Health health() override { return state; }
};

}  // namespace lintra::testing
