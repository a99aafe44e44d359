// What the programs of a test ask systemd: the method calls to systemd on the
// system bus, recorded by busctl monitor from the recorder's start until
// stop(). A marker call at each end (a GetUnit of a unit that does not
// exist) shows when the monitor listens and when it has seen everything.
#pragma once

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/eventually.h"

namespace lintra::testing {

class SystemdCalls {
public:
    SystemdCalls()
    {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path() / ("lintra-calls-" + std::to_string(rd()));
        log_ = base.string() + ".json";
        const std::string pidFile = base.string() + ".pid";
        const std::string command =
            "stdbuf -oL busctl --system monitor --json=short "
            "--match=\"type='method_call',destination='org.freedesktop.systemd1'\" > '" +
            log_ + "' 2>/dev/null & echo $! > '" + pidFile + "'";
        if (std::system(command.c_str()) == 0)
            std::ifstream(pidFile) >> pid_;
        std::filesystem::remove(pidFile);
        listening_ = pid_ > 0 && markUntilSeen("lintra-calls-begin");
    }
    ~SystemdCalls()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
        std::filesystem::remove(log_);
    }
    SystemdCalls(const SystemdCalls&) = delete;
    SystemdCalls& operator=(const SystemdCalls&) = delete;

    bool listening() const { return listening_; }

    // The calls between the markers, each as "Member path payload", e.g.
    // LoadUnit /org/freedesktop/systemd1 ["lintrahost1.service"]. Empty with
    // a false `complete` when the end marker was not seen.
    std::vector<std::string> stop(bool& complete)
    {
        complete = markUntilSeen("lintra-calls-end");
        std::vector<std::string> calls;
        bool inside = false;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            if (line.find("lintra-calls-begin") != std::string::npos) {
                inside = true;
                continue;
            }
            if (line.find("lintra-calls-end") != std::string::npos)
                break;
            if (inside)
                calls.push_back(field(line, "member") + " " + field(line, "path") + " " + payload(line));
        }
        return calls;
    }

private:
    bool markUntilSeen(const std::string& mark)
    {
        const std::string call = "busctl --system call org.freedesktop.systemd1 /org/freedesktop/systemd1 "
                                 "org.freedesktop.systemd1.Manager GetUnit s " +
            mark + ".service >/dev/null 2>&1";
        return eventually(
            [&] {
                (void)std::system(call.c_str());
                std::ifstream in(log_);
                std::stringstream text;
                text << in.rdbuf();
                return text.str().find(mark) != std::string::npos;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(100));
    }

    // The text value of "name":"..." in a line of busctl's JSON.
    static std::string field(const std::string& line, const std::string& name)
    {
        const std::string key = "\"" + name + "\":\"";
        const auto at = line.find(key);
        if (at == std::string::npos)
            return {};
        const auto from = at + key.size();
        return line.substr(from, line.find('"', from) - from);
    }

    // The arguments of the call as busctl gives them: "data":[...].
    static std::string payload(const std::string& line)
    {
        const std::string key = "\"data\":";
        const auto at = line.find(key);
        if (at == std::string::npos)
            return "[]";
        const auto end = line.rfind(']');
        return end == std::string::npos || end < at ? "[]"
                                                    : line.substr(at + key.size(), end + 1 - at - key.size());
    }

    std::string log_;
    pid_t pid_ = 0;
    bool listening_ = false;
};

}  // namespace lintra::testing
