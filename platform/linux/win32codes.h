// Inside the Linux layer: errno in the Windows error numbering that the
// layers above report.
#pragma once

namespace lintra::platform {

inline constexpr int kErrnoCode = 0x20000000;

int win32FromErrno(int e) noexcept;

} // namespace lintra::platform
