#include "tests/desktop/programfolder.h"

#include <cstdlib>
#include <fstream>
#include <random>

#include "tests/support/readfile.h"

namespace lintra::testing {

namespace {

std::filesystem::path testRoot()
{
    const char* root = std::getenv("LINTRA_TEST_TMP");
    return root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
}

} // namespace

ProgramFolder::ProgramFolder()
{
    std::random_device random;
    std::filesystem::create_directories(testRoot());
    for (;;) {
        path_ = testRoot() / ("desk-" + std::to_string(random()));
        if (std::filesystem::create_directory(path_))
            break;
    }
}

ProgramFolder::~ProgramFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ProgramFolder::programFilePath()
{
#ifdef _WIN32
    const std::u8string name = (path_ / "lintradesk.exe").u8string();
#else
    const std::u8string name = (path_ / "lintradesk").u8string();
#endif
    return std::string(name.begin(), name.end());
}

void ProgramFolder::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ProgramFolder::read(const std::string& name) const
{
    return readFile(file(name));
}

std::string ProgramFolder::savedValue(const std::string& key) const
{
    const std::string settingsFile = read("lintra.ini");
    const std::string lead = key + "=";
    const auto at = settingsFile.find(lead);
    if (at == std::string::npos)
        return {};
    const auto begin = at + lead.size();
    return settingsFile.substr(begin, settingsFile.find('\r', begin) - begin);
}

} // namespace lintra::testing
