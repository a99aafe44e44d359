// A status feed that tells what the test sets.
#pragma once

#include <atomic>

#include "status/statusmodel.h"

namespace lintra::testing {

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
