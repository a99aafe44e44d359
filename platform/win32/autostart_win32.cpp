// The start-at-logon entry on Windows: a string value in the machine-wide Run
// key, opened with KEY_WRITE in the default registry view.
#include "platform/autostart.h"

#include "platform/win32/wide.h"

#include <windows.h>

namespace lintra::platform {

namespace {

// The key path relative to HKEY_LOCAL_MACHINE (the registry class's leading
// backslash only says that it starts at the root key).
constexpr const wchar_t* kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

class RunKey final : public AutostartKey {
public:
    explicit RunKey(HKEY key) : key_(key) {}
    ~RunKey() override { RegCloseKey(key_); }
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;

    bool writeEntry(const std::string& name, const std::string& programPath) override
    {
        const std::wstring data = L"\"" + win32::toWide(programPath) + L"\"";
        const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
        return RegSetValueExW(key_, win32::toWide(name).c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(data.c_str()), bytes) == ERROR_SUCCESS;
    }

    bool deleteEntry(const std::string& name) override
    {
        return RegDeleteValueW(key_, win32::toWide(name).c_str()) == ERROR_SUCCESS;
    }

private:
    HKEY key_;
};

class RegistryAutostart final : public Autostart {
public:
    std::unique_ptr<AutostartKey> openRunKey(bool create) override
    {
        HKEY key = nullptr;
        LONG rc;
        if (create)
            rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                 nullptr, &key, nullptr);
        else
            rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_WRITE, &key);
        if (rc != ERROR_SUCCESS)
            return nullptr;
        return std::make_unique<RunKey>(key);
    }
};

}  // namespace

Autostart& systemAutostart()
{
    static RegistryAutostart autostart;
    return autostart;
}

}  // namespace lintra::platform
