// A small service manager client for the service tests under Wine, where the
// system's own tool lacks pause and continue:
//   svcctl NAME state|config|failure|start|stop|pause|continue
// Prints one line; exit code 0 on success, else the Windows error code.
#include <cstdio>
#include <string>

#include "platform/oserror.h"
#include "platform/scm.h"

using namespace lintra::platform;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: svcctl NAME state|config|failure|start|stop|pause|continue\n");
        return 2;
    }
    const std::string name = argv[1];
    const std::string what = argv[2];
    ServiceControlManager& m = systemServiceManager();
    const ScHandle manager = m.openManager("", scm::kManagerConnect);
    if (manager == 0)
        return lastError();
    const ScHandle svc = m.openService(manager, name, 0xF01FF);
    int rc = 0;
    if (svc == 0) {
        rc = lastError();
    } else {
        ServiceStatus st;
        bool ok = true;
        if (what == "state") {
            ok = m.queryServiceStatus(svc, st);
            if (ok)
                std::printf("state=%u\n", st.currentState);
        } else if (what == "config") {
            std::uint32_t needed = 0;
            m.queryServiceConfig(svc, nullptr, 0, needed);
            std::string buf(needed, '\0');
            ok = m.queryServiceConfig(svc, buf.data(), needed, needed);
            if (ok) {
                const ServiceConfigRecord* c = serviceConfig(buf.data());
                std::printf("type=%u start=%u error=%u bin=%s\n", c->serviceType, c->startType,
                            c->errorControl, c->binaryPathName ? c->binaryPathName : "");
            }
        } else if (what == "failure") {
            std::printf("failure=%s\n", m.serviceFailureText(svc).c_str());
        } else if (what == "start") {
            ok = m.startService(svc, 0, nullptr);
        } else {
            const std::uint32_t control = what == "stop" ? scm::kControlStop
                                          : what == "pause" ? scm::kControlPause
                                                            : scm::kControlContinue;
            ok = m.controlService(svc, control, st);
        }
        if (!ok)
            rc = lastError();
        m.closeServiceHandle(svc);
    }
    m.closeServiceHandle(manager);
    if (rc != 0)
        std::printf("error=%d\n", rc);
    return rc;
}
