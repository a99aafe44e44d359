// The state of one job, shared by its worker and its log step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "job/jobbuffer.h"
#include "platform/socket.h"

namespace lintra::job {

struct TPrintJob {
    platform::Connection* AContext = nullptr;  // used by the worker only
    std::string SelectedPrinter;               // fixed before the first byte is read
    std::unique_ptr<JobBuffer> TempStream;     // released when the handler ends
    std::string clientAddress;
    std::int64_t byteCount = 0;
};

} // namespace lintra::job
