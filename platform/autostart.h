// The machine-wide entry that starts a program at every user's logon.
//
// Windows: the value of that name in HKEY_LOCAL_MACHINE
// "\SOFTWARE\Microsoft\Windows\CurrentVersion\Run", a string holding the
// quoted program path; the key is opened with KEY_WRITE (0x20006) in the
// default registry view.
// Linux: the XDG autostart entry /etc/xdg/autostart/<name>.desktop
// (Type=Application, Name=<name>, Exec= the quoted program path); the folder
// stands for the key.
#pragma once

#include <memory>
#include <string>

namespace lintra::platform {

// The opened place of the entries (the Run key).
class AutostartKey {
public:
    virtual ~AutostartKey() = default;
    // Writes the entry `name` that starts `programPath`, replacing one of that
    // name. false when it could not be written.
    virtual bool writeEntry(const std::string& name, const std::string& programPath) = 0;
    // Removes the entry `name`; false when there was none or it could not be
    // removed.
    virtual bool deleteEntry(const std::string& name) = 0;
    // The key is closed when the object goes.
};

class Autostart {
public:
    virtual ~Autostart() = default;
    // Opens the place of the entries for writing; with `create` it is created
    // when missing. Empty when it cannot be opened.
    virtual std::unique_ptr<AutostartKey> openRunKey(bool create) = 0;
};

Autostart& systemAutostart();

// The Linux entry's text for a program (exposed for the tests of its format):
// the path quoted and escaped by the desktop entry rules.
std::string autostartDesktopEntry(const std::string& name, const std::string& programPath);

}  // namespace lintra::platform
