// Thread scheduling.
#pragma once

#include <cstddef>

namespace lintra::platform {

// Raises the calling thread's priority two steps above normal (one below
// time-critical) where the system allows it; otherwise leaves it unchanged.
void raiseCurrentThreadPriority() noexcept;

// The threads this process has right now (0 when the system does not tell).
std::size_t processThreadCount() noexcept;

}  // namespace lintra::platform
