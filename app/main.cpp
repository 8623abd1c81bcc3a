#include "ui/UApplication.h"
#include "ui/UMainForm.h"
#include "ui/UMsg.h"

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TfrmMain frmMain;
    TfrmMsg frmMsg; // kept for the program's life, never shown
    frmMain.show();
    return app.exec();
}
