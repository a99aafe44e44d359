// Recording stand-ins for the administrator check, the program runner and the
// start-at-logon entries, for the desktop's service page and start option.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/browser.h"
#include "platform/process.h"

namespace lintra::testing {

class FakeRunner final : public platform::ProgramRunner {
public:
    bool admin = true;
    int adminChecks = 0;
    std::vector<std::string> commandLines;
    // What a run does; empty: ends at once without a report.
    std::function<std::optional<platform::ProgramReport>(const std::function<void()>& whileWaiting)> onRun;

    bool isAdministrator() override
    {
        ++adminChecks;
        return admin;
    }
    std::optional<platform::ProgramReport> runAndWait(const std::string& commandLine,
                                                      const std::function<void()>& whileWaiting) override
    {
        commandLines.push_back(commandLine);
        return onRun ? onRun(whileWaiting) : std::nullopt;
    }
};

// The Run key as a map of entries, with the opening and the writing that can
// be made to fail.
class FakeAutostart final : public platform::Autostart {
public:
    bool keyExists = true;  // whether opening without creating succeeds
    bool canOpen = true;  // false: no opening succeeds (no write access)
    bool writeFails = false;
    std::map<std::string, std::string> entries;
    std::vector<std::string> calls;

    std::unique_ptr<platform::AutostartKey> openRunKey(bool create) override
    {
        calls.push_back(create ? "open(create)" : "open");
        if (!canOpen || (!create && !keyExists))
            return nullptr;
        keyExists = true;
        return std::make_unique<Key>(*this);
    }

private:
    class Key final : public platform::AutostartKey {
    public:
        explicit Key(FakeAutostart& owner) : owner_(owner) {}
        ~Key() override { owner_.calls.push_back("close"); }
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;
        bool writeEntry(const std::string& name, const std::string& programPath) override
        {
            owner_.calls.push_back("write(" + name + ")");
            if (owner_.writeFails)
                return false;
            owner_.entries[name] = programPath;
            return true;
        }
        bool deleteEntry(const std::string& name) override
        {
            owner_.calls.push_back("delete(" + name + ")");
            return owner_.entries.erase(name) > 0;
        }

    private:
        FakeAutostart& owner_;
    };
};

// Records the addresses it is asked to open; fails with `failCode` when set.
class FakeBrowser final : public platform::Browser {
public:
    std::vector<std::string> opened;
    int failCode = 0;

    platform::Result<void> openUrl(const std::string& url) override
    {
        if (failCode != 0)
            return platform::SystemError{failCode, "cannot open " + url};
        opened.push_back(url);
        return {};
    }
};

}  // namespace lintra::testing
