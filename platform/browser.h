// Opening an address in the user's web browser: xdg-open on Linux (started
// and not waited for), the shell's "open" verb on Windows (ShellExecuteW).
#pragma once

#include <string>

#include "platform/result.h"

namespace lintra::platform {

class Browser {
public:
    virtual ~Browser() = default;
    // Hands the address to the browser and returns at once; the error when
    // the opener could not be started.
    virtual Result<void> openUrl(const std::string& url) = 0;
};

Browser& systemBrowser();

}  // namespace lintra::platform
