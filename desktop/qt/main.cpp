// lintradesk on Linux: the window logic over its Qt view. It reads no
// command line.
#include <QApplication>
#include <QStyleFactory>

#include "desktop/logic/mainwindow.h"
#include "desktop/qt/qtview.h"
#include "platform/process.h"
#include "platform/spoolfolder.h"

int main(int argc, char* argv[])
{
    lintra::platform::raiseOpenFileLimit();
    QApplication application(argc, argv);
    // The window is not the only top-level widget (message boxes, the tray
    // menu): the program ends when the main window has closed, and only then.
    QApplication::setQuitOnLastWindowClosed(false);
    // The program's own look on every desktop.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);

    lintra::desktop::QtView view;
    QObject::connect(&view, &lintra::desktop::QtView::closed, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    // The logic goes before its view: its listener stops while the view's
    // controls still answer the printer requests.
    lintra::desktop::DesktopEnvironment environment;
    environment.spoolFolder = lintra::platform::desktopSpoolFolder();
    lintra::desktop::MainWindow window(view, environment);
    view.show();
    return QApplication::exec();
}
