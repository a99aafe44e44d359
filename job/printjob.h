// The state of one job, shared by its worker and its log step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "job/jobbuffer.h"
#include "platform/socket.h"

namespace lintra::job {

struct PrintJob {
    platform::Connection* connection = nullptr;  // used by the worker only
    std::string printer;               // fixed before the first byte is read
    std::unique_ptr<JobBuffer> jobBytes;     // released when the handler ends
    std::string clientAddress;
    std::int64_t byteCount = 0;
};

} // namespace lintra::job
