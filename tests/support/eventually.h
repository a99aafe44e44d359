// Waiting in tests for a state that other threads (or processes) reach: the
// condition is asked again every few milliseconds until it holds or the time
// is up, so a test waits only as long as the program needs, also on a slow or
// busy machine.
#pragma once

#include <chrono>
#include <thread>

namespace lintra::testing {

// True as soon as condition() holds; false when it still does not after
// timeout. Between two looks, step() runs (a test that owns an event loop
// pumps it there, so the state it waits for can be reached on its own
// thread), then the thread pauses.
template <class Condition, class Step>
bool eventuallyWith(Condition condition, Step step, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds pause = std::chrono::milliseconds(2))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return condition();
        step();
        std::this_thread::sleep_for(pause);
    }
    return true;
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds pause = std::chrono::milliseconds(5))
{
    return eventuallyWith(
        condition, [] {}, timeout, pause);
}

}  // namespace lintra::testing
