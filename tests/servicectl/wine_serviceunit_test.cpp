// The service page's three calls against Wine's service manager, with the
// real service program: installed and uninstalled by running it with
// "/install" and "/uninstall" through the program runner (the Win32 side of
// runHidden), from a folder whose path has a blank.
#include "servicectl/serviceunit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/oserror.h"
#include "platform/process.h"

namespace lintra::servicectl {
namespace {

namespace fs = std::filesystem;

const fs::path kApp = "C:\\lintra svcunit";
const std::string kProgram = "C:\\lintra svcunit\\lintrahost\\lintrahost.exe";

void runServiceProgram(const std::string& sw)
{
    int calls = 0;
    platform::systemProgramRunner().runAndWait("\"" + kProgram + "\" " + sw, [&] { ++calls; });
}

// The status word once it is no longer "pending" (at most 20 s).
std::string settledStatus()
{
    std::string word;
    for (int i = 0; i < 200; ++i) {
        word = serviceStatusText("lintrahost1");
        if (word != kPending)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return word;
}

class WineServiceUnit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char* built = std::getenv("LINTRA_LINTRAHOST");
        ASSERT_NE(built, nullptr) << "LINTRA_LINTRAHOST names the built service program";
        fs::create_directories(kApp / "lintrahost");
        fs::copy_file(built, kProgram, fs::copy_options::overwrite_existing);
        // Port 0: the system chooses a free one at every start.
        std::ofstream(kApp / "lintra.ini", std::ios::binary)
            << "\xEF\xBB\xBF[setup]\r\nrawport=0\r\nprinter=lintra-raw\r\n";
        removeLeftover();
    }
    static void TearDownTestSuite()
    {
        removeLeftover();
        std::error_code ignored;
        fs::remove_all(kApp, ignored);
    }
    static void removeLeftover()
    {
        if (serviceStatusText("lintrahost1") == kNotInstalled)
            return;
        stopServiceByName("lintrahost1");
        settledStatus();
        runServiceProgram("/uninstall /silent");
    }
};

TEST_F(WineServiceUnit, StatusWordsThroughInstallStartStopAndUninstall)
{
    EXPECT_EQ(serviceStatusText("lintrahost1"), "nenainstalováno");

    // The runner returns only once the service program has registered the service.
    runServiceProgram("/install");
    EXPECT_EQ(serviceStatusText("lintrahost1"), "vypnuto");
    EXPECT_EQ(serviceStatusText("LINTRAHOST1"), "nenainstalováno");

    EXPECT_EQ(startServiceByName("LintraHost1"), "");
    EXPECT_EQ(settledStatus(), "spuštěno");
    EXPECT_EQ(startServiceByName("lintrahost1"), platform::osErrorMessage(1056));

    EXPECT_EQ(stopServiceByName("lintrahost1"), "");
    EXPECT_EQ(settledStatus(), "vypnuto");
    // Windows lists a stopped service as accepting no control, so the stop is
    // refused before it is sent; Wine keeps the last accepted controls in the
    // listing and its manager refuses the stop itself. Either way, no success.
    const std::string again = stopServiceByName("lintrahost1");
    EXPECT_TRUE(again == "Service cannot be Stopped" || again == platform::osErrorMessage(1062)) << again;
    EXPECT_EQ(startServiceByName(""), "Service not found");

    runServiceProgram("/uninstall");
    EXPECT_EQ(serviceStatusText("lintrahost1"), "nenainstalováno");
    EXPECT_EQ(startServiceByName("lintrahost1"), "Service not found");
}

TEST_F(WineServiceUnit, AServiceProgramThatIsMissingCannotBeStarted)
{
    try {
        platform::systemProgramRunner().runAndWait("\"C:\\lintra svcunit\\nowhere\\lintrahost.exe\" /install",
                                                   nullptr);
        ADD_FAILURE() << "no error";
    } catch (const platform::OSError& e) {
        // ERROR_PATH_NOT_FOUND on Windows; Wine says ERROR_FILE_NOT_FOUND.
        EXPECT_TRUE(e.code() == 3 || e.code() == 2) << e.code();
        EXPECT_EQ(e.what(), platform::osErrorMessage(e.code()));
    }
    EXPECT_EQ(serviceStatusText("lintrahost1"), "nenainstalováno");
}

}  // namespace
}  // namespace lintra::servicectl
