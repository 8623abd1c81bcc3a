// A simulated module on a pseudo-terminal, for trying the tool without hardware.
#include "USimModule.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TSimModule module;
    QTextStream out(stdout);
    if (!module.isValid()) {
        QTextStream(stderr) << "netmodsim: cannot create a pseudo-terminal\n";
        return 1;
    }
    out << module.devicePath() << Qt::endl;
    QObject::connect(&module, &TSimModule::frameHandled, &app, [&out](const QByteArray& frame) {
        out << "netmodsim: got " << frame.toHex(' ').toUpper() << Qt::endl;
    });
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    return app.exec();
}
