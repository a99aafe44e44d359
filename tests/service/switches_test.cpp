/*
 * Runs a table of argument lists through parseSwitches and compares the install, uninstall and
 * silent flags it returns. The rows do not depend on each other, and a failure is labelled with
 * the start of the row's first argument.
 */
#include <gtest/gtest.h>

#include "service/switches.h"

using lintra::service::parseSwitches;

TEST(Switches, SlashOrDashAnyCaseAnywhere)
{
    struct Case {
        std::vector<std::string> args;
        bool install, uninstall, silent;
    };
    // With its slash this is 100001 bytes long and begins with the first letter of install, so
    // neither a huge length nor a matching start may set a flag.
    const std::string longArg = "/" + std::string(100000, 'i');
    // A list naming both install and uninstall expects both flags: the parser reports what it saw
    // and leaves the choice to its caller.
    const Case cases[] = {
        {{}, false, false, false},
        {{"/install"}, true, false, false},
        {{"-INSTALL"}, true, false, false},
        {{"/InStAlL"}, true, false, false},
        {{"/silent", "/uninstall"}, false, true, true},
        {{"x", "-uninstall", "y", "-Silent"}, false, true, true},
        {{"/install", "/uninstall"}, true, true, false},
        {{"/install", "/install"}, true, false, false},
        {{"install"}, false, false, false},  // no switch character
        {{"--install"}, false, false, false},  // the name is "-install"
        {{"/installx"}, false, false, false},
        {{"/"}, false, false, false},
        {{""}, false, false, false},
        {{"/\xC4\xB1nstall"}, false, false, false},  // dotless i is no "i"
        {{longArg}, false, false, false},
        {{"/\xFF\xFE"}, false, false, false},  // not UTF-8
    };
    for (const Case& c : cases) {
        const auto s = parseSwitches(c.args);
        // The row without arguments has no element 0 to read, and the cut at 20 bytes keeps the
        // huge argument out of the failure message.
        const std::string what = c.args.empty() ? "(none)" : c.args[0].substr(0, 20);
        EXPECT_EQ(s.install, c.install) << what;
        EXPECT_EQ(s.uninstall, c.uninstall) << what;
        EXPECT_EQ(s.silent, c.silent) << what;
    }
}
