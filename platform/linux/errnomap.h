// Inside the Linux layer: errno in the Windows error numbering that the
// layers above report.
#pragma once

#include "platform/result.h"

namespace lintra::platform {

// The bit that marks an errno with no Windows number of its own; such a code's
// text is strerror's.
inline constexpr int kErrnoCode = 0x20000000;

// The Windows error number for an errno; an errno without one is returned
// as kErrnoCode | errno, so it can never be taken for a Windows code.
int win32FromErrno(int e) noexcept;

// The error of a failed call: the errno with the text its Windows number has
// (strerror's when it has none).
SystemError errnoError(int e);

}  // namespace lintra::platform
