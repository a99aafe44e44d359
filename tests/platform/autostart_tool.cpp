// Drives the start-at-logon entry the way the desktop's "po spuštění windows"
// does, for the scripts that check the entry from outside:
//   autostart_tool tick    open the key without creating it, write the entry
//                          "lintradesk" for this program
//   autostart_tool clear   open the key, creating it, delete the entry
//   autostart_tool entry PATH   print the Linux entry's text for a program path
// Prints what happened; exit code 1 when the write failed.
#include <cstdio>
#include <string>

#include "platform/autostart.h"
#include "platform/process.h"

int main(int argc, char** argv)
{
    using namespace lintra::platform;
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "tick") {
        const auto key = systemAutostart().openRunKey(false);
        if (!key) {
            std::puts("not opened");
            return 0;
        }
        if (!key->writeEntry("lintradesk", systemProcess().programFilePath())) {
            std::puts("Failed to set data for 'lintradesk'");
            return 1;
        }
        std::puts("written");
        return 0;
    }
    if (what == "clear") {
        const auto key = systemAutostart().openRunKey(true);
        std::puts(!key ? "not opened" : key->deleteEntry("lintradesk") ? "deleted" : "nothing deleted");
        return 0;
    }
    if (what == "entry" && argc > 2) {
        std::fputs(autostartDesktopEntry("lintradesk", argv[2]).c_str(), stdout);
        return 0;
    }
    std::fputs("usage: autostart_tool tick|clear|entry PATH\n", stderr);
    return 2;
}
