// Ports for tests that must name a port in lintra.ini ([port N] sections
// cannot ask the system to choose).
#pragma once

#include <cstdint>
#include <vector>

namespace lintra::testing {

// Ports no one listens on at the moment, all different, free on both address
// families. They come from below the system's range for ports it hands out
// itself, so no socket bound to port 0 and no outgoing connection elsewhere
// on the machine takes one between this probe and the test's own bind.
std::vector<std::uint16_t> freePorts(std::size_t count);
std::uint16_t freePort();

}  // namespace lintra::testing
