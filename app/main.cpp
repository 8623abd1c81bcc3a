#include "ui/UApplication.h"
#include "ui/UDisplayCheck.h"
#include "ui/UMainForm.h"
#include "ui/UMsg.h"
#include "ui/UWindowLedger.h"

#include <QIcon>
#include <QMessageBox>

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
    QString error;
    const std::optional<TWindowLedgerOptions> ledgerOptions =
        windowLedgerOptions(app.arguments(), QProcessEnvironment::systemEnvironment(), error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "netmodtool: %s\n", qPrintable(error));
        return 2;
    }
    TfrmMain frmMain;
    if (ledgerOptions) {
        auto ledger = std::make_unique<TWindowLedger>(*ledgerOptions);
        // Asked to record, the window never writes a module it cannot record.
        if (!ledger->open(error)) {
            const QString message = QStringLiteral("The ledger could not be opened: %1").arg(error);
            std::fprintf(stderr, "netmodtool: %s\n", qPrintable(message));
            QMessageBox::critical(nullptr, QString::fromLatin1(ApplicationTitle), message);
            return 1;
        }
        frmMain.UseLedger(std::move(ledger));
    }
    TfrmMsg frmMsg; // kept for the program's life, never shown
    frmMain.show();
    return app.exec();
}
