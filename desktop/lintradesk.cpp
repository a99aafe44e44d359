// lintradesk: the desktop program. It reads no command line.
#include <QApplication>
#include <QStyleFactory>

#include "desktop/mainwindow.h"
#include "platform/process.h"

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

    lintra::desktop::MainWindow Form1;
    QObject::connect(&Form1, &lintra::desktop::MainWindow::closed, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    Form1.show();
    return QApplication::exec();
}
