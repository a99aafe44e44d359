// The service program: "/install" or "/uninstall" registers or removes the
// service; without a switch it runs as the service lintrahost1.
#include <cstdlib>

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
    const int result = Application.run(platform::commandLineArguments(argc, argv));
    // Threads still inside a spooler that does not answer hold the job path:
    // their jobs are in the spool folder, and the program ends without them.
    if (module.leftThreadsBehind())
        std::_Exit(result);
    return result;
}
