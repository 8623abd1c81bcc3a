#include "ui/UApplication.h"
#include "ui/UMainForm.h"
#include "ui/UMsg.h"

#include <QIcon>

int main(int argc, char** argv)
{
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
