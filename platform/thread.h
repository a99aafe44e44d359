// Thread scheduling.
#pragma once

namespace lintra::platform {

// Raises the calling thread's priority two steps above normal (one below
// time-critical) where the system allows it; otherwise leaves it unchanged.
void raiseCurrentThreadPriority() noexcept;

}  // namespace lintra::platform
