// Job contents for the reliability runs: every job's bytes follow from its
// number alone, so the client and the check after printing compute the same
// bytes without keeping them. A job of four bytes or more starts with its
// number (32-bit little-endian), so every captured document names the job it
// came from. One-byte jobs are every hundredth job; their byte is the number
// divided by 100 (unique up to 25 600 jobs).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lintra::reliability {

// splitmix64: small, fast and good enough to make every job's bytes distinct.
class Mix {
public:
    explicit Mix(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + next() % (hi - lo + 1); }
    // Spread evenly over the orders of magnitude of [lo, hi].
    std::uint64_t logBetween(std::uint64_t lo, std::uint64_t hi)
    {
        const double u = static_cast<double>(next() >> 11) / 9007199254740992.0;
        const double v =
            std::exp(std::log(static_cast<double>(lo)) +
                     u * (std::log(static_cast<double>(hi)) - std::log(static_cast<double>(lo))));
        return std::clamp(static_cast<std::uint64_t>(v), lo, hi);
    }

private:
    std::uint64_t state_;
};

// FNV-1a, 64 bits, fed piece by piece.
class Hash {
public:
    void add(std::span<const std::byte> bytes)
    {
        for (std::byte b : bytes) {
            value_ ^= static_cast<std::uint8_t>(b);
            value_ *= 0x100000001B3ull;
        }
    }
    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 0xCBF29CE484222325ull;
};

// The first `count` bytes of job `index`'s contents (of `size` bytes in all).
inline std::vector<std::byte> jobBytes(std::uint32_t index, std::size_t size, std::size_t count)
{
    std::vector<std::byte> out(std::min(count, size));
    if (out.empty())
        return out;
    if (size < 4) {
        out[0] = static_cast<std::byte>((index / 100) & 0xFF);
        return out;
    }
    Mix mix(0x6C696E7472610000ull ^ index);
    std::size_t i = 0;
    for (; i < 4 && i < out.size(); ++i)
        out[i] = static_cast<std::byte>((index >> (8 * i)) & 0xFF);
    for (std::uint64_t word = 0; i < out.size(); ++i) {
        if (i % 8 == 4)
            word = mix.next();
        out[i] = static_cast<std::byte>(word & 0xFF);
        word >>= 8;
    }
    return out;
}

inline std::uint64_t hashOf(std::span<const std::byte> bytes)
{
    Hash h;
    h.add(bytes);
    return h.value();
}

// The job number a document names, from its first bytes.
inline std::optional<std::uint32_t> tagOf(std::span<const std::byte> bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
    return v;
}

inline std::vector<std::byte> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::byte> out(static_cast<std::size_t>(std::filesystem::file_size(path)));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return out;
}

// The byte count of an OK line ("... OK: [addr] N bytů na printer"), or
// nothing for any other line.
inline std::optional<std::int64_t> okBytes(const std::string& line)
{
    const std::size_t ok = line.find(" OK: [");
    if (ok == std::string::npos)
        return std::nullopt;
    const std::size_t close = line.find("] ", ok);
    if (close == std::string::npos)
        return std::nullopt;
    return std::stoll(line.substr(close + 2));
}

inline bool isFailureLine(const std::string& line) { return line.find(" Chyba: [") != std::string::npos; }

}  // namespace lintra::reliability
