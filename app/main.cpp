#include "ui/UApplication.h"
#include "ui/UMainForm.h"
#include "ui/UMsg.h"

#include <QIcon>

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    // Lets desktops match the window to its menu entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(NETMODTOOL_APP_ID));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/netmodtool/netmodtool.svg")));
    TfrmMain frmMain;
    TfrmMsg frmMsg; // kept for the program's life, never shown
    frmMain.show();
    return app.exec();
}
