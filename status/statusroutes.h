// What the endpoint answers to one request, without the HTTP machinery:
// read-only, four paths, GET and HEAD only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "status/statusmodel.h"

namespace lintra::status {

struct Reply {
    unsigned status = 200;
    std::string contentType;
    std::string body;
};

// target: the request target as sent (a query after '?' is ignored).
Reply answer(std::string_view method, std::string_view target, const StatusModel& model, StatusFeed& feed,
             std::int64_t now);

}  // namespace lintra::status
