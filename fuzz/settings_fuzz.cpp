// libFuzzer target for the settings loader: any bytes either load or raise
// the encoding error; a loaded model saves, and the saved file loads back to
// the same model and saves to the same bytes. Its printers either serve (the
// first one from "setup", at most 64, each further one on a port of its own
// with a printer) or are refused with the section named.
#include "platform/file.h"
#include "platform/text.h"
#include "settings/inifile.h"
#include "settings/ports.h"
#include "settings/settingsfile.h"
#include "settings/valuerules.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

using namespace lintra::settings;
namespace pt = lintra::platform;

namespace {

// Files held in memory, so the settings object runs its real load and save.
class MemoryFiles final : public pt::FileSystem {
public:
    std::optional<std::string> readFile(const std::string& path) override
    {
        const auto it = files.find(path);
        if (it == files.end())
            return std::nullopt;
        return it->second;
    }
    void replaceFile(const std::string& path, std::string_view bytes) override
    {
        files[path] = std::string(bytes);
    }
    std::map<std::string, std::string> files;
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "settings fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemoryFiles files;
    files.files["lintra.ini"].assign(reinterpret_cast<const char*>(data), size);

    std::unique_ptr<IniFile> settingsFile;
    try {
        settingsFile = std::make_unique<IniFile>("lintra.ini", files);
    } catch (const pt::EncodingError&) {
        return 0;  // not text in its encoding: refused as a whole
    }
    const IniModel loaded = settingsFile->model();
    settingsFile->save();
    const std::string saved = files.files["lintra.ini"];
    if (!pt::isValidUtf8(saved))
        fail("the save is not UTF-8");

    IniFile again("lintra.ini", files);  // a saved file always loads
    if (!(again.model() == loaded))
        fail("load -> save -> load changed the model");
    again.save();
    if (files.files["lintra.ini"] != saved)
        fail("a second save wrote other bytes");

    try {
        const std::vector<PrinterPort> ports = printerPorts(loaded);
        if (ports.empty() || ports.size() > kMaxPorts || !pt::sameTextNoCase(ports.front().section, kSection))
            fail("the printers do not begin with the first one or are too many");
        std::set<std::uint16_t> seen{ports.front().port};
        for (std::size_t i = 1; i < ports.size(); ++i) {
            if (ports[i].port == 0 || !seen.insert(ports[i].port).second || ports[i].printer.empty())
                fail("a further printer without a port of its own or without a printer");
        }
    } catch (const PortSettingsError& e) {
        // (A name with a NUL in it is cut there in what().)
        if (e.section().find('\0') == std::string::npos &&
            std::string_view(e.what()).find("[" + e.section() + "]") == std::string_view::npos)
            fail("a refused section is not named");
    }

    // Every value goes through the value rules; a written value reads back.
    for (const IniSection& section : loaded.sections()) {
        for (const IniEntry& entry : section.entries) {
            if (!entry.value)
                continue;
            static_cast<void>(portFromText(*entry.value));
            static_cast<void>(boolFromText(*entry.value, false));
        }
        if (!section.entries.empty() && section.entries.front().value) {
            const std::string& key = section.entries.front().name;
            settingsFile->writeString(section.name, key, "fuzz");
            if (settingsFile->readString(section.name, key, "") != "fuzz")
                fail("a written value does not read back");
        }
    }
    return 0;
}
