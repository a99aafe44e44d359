// The service program: "/install" or "/uninstall" registers or removes the
// service; without a switch it runs as the service lintrahost1.
#include "platform/cmdline.h"
#include "platform/process.h"
#include "service/Unit1.h"

int main(int argc, char** argv)
{
    using namespace lintra;
    service::ServicePlatform sys;
    const std::string programFile = platform::systemProcess().programFilePath();
    service::TServiceApplication Application(programFile, sys);
    service::Tlintrahost1 module({sys, Application});
    Application.CreateForm(module);
    return Application.Run(platform::commandLineArguments(argc, argv));
}
