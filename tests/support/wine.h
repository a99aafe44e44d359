// Whether the test runs under Wine (whose Windows layer differs from
// Windows in a few documented places), not on Windows or Linux.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace lintra::testing {

inline bool runningUnderWine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace lintra::testing
