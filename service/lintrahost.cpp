// The service program: "/install" or "/uninstall" registers or removes the
// service; without a switch it runs as the service lintrahost1.
#include "platform/cmdline.h"
#include "platform/process.h"
#include "service/printservice.h"

int main(int argc, char** argv)
{
    using namespace lintra;
    platform::raiseOpenFileLimit();
    service::ServicePlatform sys;
    const std::string programFile = platform::systemProcess().programFilePath();
    service::ServiceApplication Application(programFile, sys);
    service::PrintService module({sys, Application});
    Application.setService(module);
    return Application.run(platform::commandLineArguments(argc, argv));
}
