// lintradesk on Windows: the window logic over its Win32 view. It reads no
// command line.
#include "desktop/logic/mainwindow.h"
#include "desktop/win32/win32view.h"
#include "platform/process.h"
#include "platform/spoolfolder.h"

int main()
{
    lintra::platform::raiseOpenFileLimit();
    lintra::desktop::Win32View view;
    // The logic goes before its view: its listener stops while the view's
    // controls still answer the printer requests.
    lintra::desktop::DesktopEnvironment environment;
    environment.spoolFolder = lintra::platform::desktopSpoolFolder();
    lintra::desktop::MainWindow window(view, environment);
    view.show();
    return view.run();
}
