/*
 * Gives each desktop test a folder of its own and poses as the process whose program file lies
 * there. Files go in and out as raw bytes, so tests can compare them exactly. The expected
 * settings text is built here too, and single values are picked from the saved file.
 */
#include "tests/desktop/programfolder.h"

#include <cstdlib>
#include <fstream>

#include "tests/support/readfile.h"

namespace lintra::testing {

namespace {

std::filesystem::path testRoot()
{
    const char* root = std::getenv("LINTRA_TEST_TMP");
    if (!root)
        return std::filesystem::temp_directory_path();
    // The named folder may not exist yet; one that does is no error.
    std::filesystem::create_directories(root);
    return root;
}

}  // namespace

ProgramFolder::ProgramFolder() : folder_(testRoot()) {}

std::string ProgramFolder::programFilePath()
{
#ifdef _WIN32
    const std::u8string name = (path() / "lintradesk.exe").u8string();
#else
    const std::u8string name = (path() / "lintradesk").u8string();
#endif
    // u8string() may yield char8_t, so the UTF-8 bytes are copied singly.
    return std::string(name.begin(), name.end());
}

void ProgramFolder::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ProgramFolder::read(const std::string& name) const { return readFile(file(name)); }

std::string iniFile(const std::string& port, const std::string& printer, const std::string& autoStart,
                    const std::string& atLogon)
{
    return kBom + "[setup]\r\nrawport=" + port + "\r\nprinter=" + printer +
        "\r\nautospustitchb=" + autoStart + "\r\npospustenichb=" + atLogon + "\r\n\r\n";
}

std::string ProgramFolder::savedValue(const std::string& key) const
{
    const std::string settingsFile = read("lintra.ini");
    const std::string lead = key + "=";
    const auto at = settingsFile.find(lead);
    if (at == std::string::npos)
        return {};
    const auto begin = at + lead.size();
    // Without a '\r' after the value, the count becomes huge and substr stops at the file's end.
    return settingsFile.substr(begin, settingsFile.find('\r', begin) - begin);
}

}  // namespace lintra::testing
