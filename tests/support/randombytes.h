// Bytes for jobs and documents whose content does not matter but must arrive
// unchanged: every byte value occurs, and one seed gives the same bytes on
// every run, so a failing case can be repeated.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace lintra::testing {

inline std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

}  // namespace lintra::testing
