// A folder that stands for the desktop program's own folder in the tests.
#pragma once

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "tests/support/tempfolder.h"

namespace lintra::testing {

// The UTF-8 byte-order mark the desktop program writes its files with.
inline const std::string kBom = "\xEF\xBB\xBF";

// The bytes of lintra.ini as the desktop program saves these four settings.
std::string iniFile(const std::string& port, const std::string& printer, const std::string& autoStart,
                    const std::string& atLogon);

// A fresh folder under LINTRA_TEST_TMP (else the system's temporary folder),
// removed at the end.
class ProgramFolder final : public platform::Process {
public:
    ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path file(const std::string& name) const { return path() / name; }
    // The program file "lintradesk" ("lintradesk.exe" on Windows) in this folder.
    std::string programFilePath() override;

    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;  // empty when missing
    // The value that lintra.ini in this folder holds for the key; empty when
    // it holds none (or there is no file).
    std::string savedValue(const std::string& key) const;
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

private:
    TempFolder folder_;
};

}  // namespace lintra::testing
