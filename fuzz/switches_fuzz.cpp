// libFuzzer target for the service program's switch parser. The input is a
// command line: arguments separated by zero bytes. Any arguments give an
// answer (no crash, no hang), and the answer follows the rule: a switch is
// "/" or "-" and the name in any case, anywhere; the order and repetition of
// the arguments and arguments that are no switch change nothing.
#include "service/switches.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using lintra::service::parseSwitches;
using lintra::service::Switches;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "switches fuzz: %s\n", what);
    std::abort();
}

bool same(const Switches& a, const Switches& b)
{
    return a.install == b.install && a.uninstall == b.uninstall && a.silent == b.silent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    const Switches s = parseSwitches(args);

    // Reversed, doubled, or with other arguments around: the same answer.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    if (!same(parseSwitches(reversed), s))
        fail("the order of the arguments changed the answer");
    std::vector<std::string> doubled = args;
    doubled.insert(doubled.end(), args.begin(), args.end());
    doubled.push_back("not-a-switch");
    doubled.push_back("");
    if (!same(parseSwitches(doubled), s))
        fail("repeated arguments changed the answer");

    // Each answer is that of one argument alone.
    Switches any;
    for (const std::string& a : args) {
        const Switches one = parseSwitches({a});
        any.install = any.install || one.install;
        any.uninstall = any.uninstall || one.uninstall;
        any.silent = any.silent || one.silent;
        // A switch has a switch character and the name after it, nothing else.
        if ((one.install || one.uninstall || one.silent) && (a.size() < 2 || (a[0] != '/' && a[0] != '-')))
            fail("a switch without a switch character");
        if (one.install + one.uninstall + one.silent > 1)
            fail("one argument gave two switches");
    }
    if (!same(any, s))
        fail("the answer is not the union of the arguments' answers");

    // The ASCII spellings are found in any case.
    for (const char* name : {"install", "UNINSTALL", "Silent"}) {
        std::vector<std::string> withName = args;
        withName.push_back(std::string("-") + name);
        const Switches w = parseSwitches(withName);
        const bool found = name[0] == 'i' ? w.install : name[0] == 'U' ? w.uninstall : w.silent;
        if (!found)
            fail("an added switch was not found");
    }
    return 0;
}
