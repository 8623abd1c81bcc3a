// netmodctl: the module from the command line.
#include "UCommandTable.h"
#include "UInterrupt.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("netmodctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NETMODTOOL_VERSION));
    // Made after the application object, so destroyed before it, and alive for the whole run,
    // whose result becomes the exit status.
    TInterrupt interrupt;
    return runNetmodctl(QCoreApplication::arguments(), interrupt);
}
