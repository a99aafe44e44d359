// Whole files for the tests, byte for byte.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace lintra::testing {

// The content of a file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::filesystem::path fromUtf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The content of a file named by a UTF-8 path; raises when it cannot be read.
inline std::string readBytes(const std::string& utf8Path)
{
    std::ifstream in(fromUtf8(utf8Path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + utf8Path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& utf8Path, const std::string& bytes)
{
    std::ofstream out(fromUtf8(utf8Path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + utf8Path);
}

}  // namespace lintra::testing
