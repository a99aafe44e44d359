// The code of the OSError that a step raises; a test failure when it raises
// none.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/oserror.h"

namespace lintra::testing {

inline int osErrorCode(const std::function<void()>& step)
{
    try {
        step();
    } catch (const platform::OSError& e) {
        return e.code();
    }
    ADD_FAILURE() << "no OS error";
    return -1;
}

}  // namespace lintra::testing
