// Inside the Windows layer: the error of the Win32 call that just failed.
#pragma once

#include "platform/result.h"

namespace lintra::platform::win32 {

// The calling thread's last Win32 error with the system's text for it.
SystemError lastSystemError();

}  // namespace lintra::platform::win32
