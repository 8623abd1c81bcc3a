#include "ui/UApplication.h"
#include "ui/UDisplayCheck.h"
#include "ui/UMainForm.h"
#include "ui/UMsg.h"

#include <QIcon>

#include <cstdio>

int main(int argc, char** argv)
{
    // Before the application object: without a display, Qt would abort with a
    // message about platform plugins that sends the user the wrong way.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const QString message =
            missingDisplayMessage(arguments, QProcessEnvironment::systemEnvironment());
        !message.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return 1;
    }
    TApplication app(argc, argv);
    // Lets desktops match the window to its menu entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(NETMODTOOL_APP_ID));
    QIcon icon;
    for (const int size : {16, 32, 48, 64})
        icon.addFile(QStringLiteral(":/netmodtool/netmodtool-%1.png").arg(size));
    QApplication::setWindowIcon(icon);
    TfrmMain frmMain;
    TfrmMsg frmMsg; // kept for the program's life, never shown
    frmMain.show();
    return app.exec();
}
