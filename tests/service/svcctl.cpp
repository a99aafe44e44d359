// A small service manager client for the service tests under Wine, where the
// system's own tool lacks pause and continue:
//   svcctl NAME state|config|failure|start|stop|pause|continue
// Prints one line; exit code 0 on success, else the Windows error code. Pause
// and continue, which the product never sends, go to advapi32 directly.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/servicecontrol.h"
#include "platform/win32/wide.h"

using namespace lintra::platform;

namespace {

int control(const std::string& name, DWORD code)
{
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return static_cast<int>(::GetLastError());
    int rc = 0;
    SC_HANDLE service = ::OpenServiceW(manager, win32::toWide(name).c_str(), SERVICE_PAUSE_CONTINUE);
    SERVICE_STATUS status{};
    if (!service || !::ControlService(service, code, &status))
        rc = static_cast<int>(::GetLastError());
    if (service)
        ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return rc;
}

int codeOf(const Result<void>& r) { return r ? 0 : r.error().code; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: svcctl NAME state|config|failure|start|stop|pause|continue\n");
        return 2;
    }
    const std::string name = argv[1];
    const std::string what = argv[2];
    ServiceControl& m = systemServiceControl();
    int rc = 0;
    if (what == "state") {
        auto found = m.findService(name);
        if (!found)
            rc = found.error().code;
        else if (found.value().empty())
            rc = ERROR_SERVICE_DOES_NOT_EXIST;
        else
            std::printf("state=%u\n", static_cast<unsigned>(found.value().front().status.currentState));
    } else if (what == "config") {
        auto config = m.serviceConfig(name);
        if (!config)
            rc = config.error().code;
        else
            std::printf(
                "type=%u start=%u error=%u bin=%s\n", static_cast<unsigned>(config.value().serviceType),
                static_cast<unsigned>(config.value().startType),
                static_cast<unsigned>(config.value().errorControl), config.value().binaryPathName.c_str());
    } else if (what == "failure") {
        std::printf("failure=%s\n", m.failureText(name).c_str());
    } else if (what == "start") {
        rc = codeOf(m.startService(name));
    } else if (what == "stop") {
        rc = codeOf(m.stopService(name));
    } else {
        rc = control(name, what == "pause" ? SERVICE_CONTROL_PAUSE : SERVICE_CONTROL_CONTINUE);
    }
    if (rc != 0)
        std::printf("error=%d\n", rc);
    return rc;
}
