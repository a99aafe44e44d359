// Service handles as our interfaces hold them and as advapi32 takes them.
// Include after <windows.h>.
#pragma once

#include "platform/scm.h"

namespace lintra::platform::win32 {

inline SC_HANDLE sc(ScHandle h) { return reinterpret_cast<SC_HANDLE>(h); }

inline ScHandle scHandle(SC_HANDLE h) { return reinterpret_cast<ScHandle>(h); }

}  // namespace lintra::platform::win32
