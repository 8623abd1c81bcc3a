// A simulated module on a pseudo-terminal, for trying the tools without hardware.
#include "USimModule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(NETMODTOOL_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated radio network module on a pseudo-terminal. Prints the device path, then "
        "every frame it is sent."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption linkOption(
        QStringLiteral("link"),
        QStringLiteral("Also reach the module through a symlink at PATH that follows it when its "
                       "device comes back."),
        QStringLiteral("PATH"));
    const QCommandLineOption lineOption(
        QStringLiteral("line"),
        QStringLiteral("Production line: after each module has been set and read back, unplug "
                       "it and plug in a fresh one."));
    const QCommandLineOption unplugOption(
        QStringLiteral("unplug-after"),
        QStringLiteral("With --line: ms from the read-back to the unplug (default 1000)."),
        QStringLiteral("MS"), QStringLiteral("1000"));
    const QCommandLineOption nextOption(
        QStringLiteral("next-after"),
        QStringLiteral("With --line: ms from the unplug to the next module (default 2000)."),
        QStringLiteral("MS"), QStringLiteral("2000"));
    const QCommandLineOption vanishOption(
        QStringLiteral("vanish"),
        QStringLiteral("With --line: the device disappears on unplug, as a USB module's does, "
                       "instead of the module going silent."));
    parser.addOptions({linkOption, lineOption, unplugOption, nextOption, vanishOption});
    parser.process(app);

    // Named as it was started: installed, it is netmodtool-sim.
    const QString me = QCoreApplication::applicationName() + QStringLiteral(": ");
    TSimModule module;
    QTextStream out(stdout);
    if (!module.isValid()) {
        QTextStream(stderr) << me << "cannot create a pseudo-terminal\n";
        return 1;
    }
    if (parser.isSet(linkOption) && !module.setStablePath(parser.value(linkOption))) {
        QTextStream(stderr) << me << "cannot make the link " << parser.value(linkOption) << "\n";
        return 1;
    }
    if (parser.isSet(lineOption))
        module.setLineCycle(parser.value(unplugOption).toInt(), parser.value(nextOption).toInt(),
                            parser.isSet(vanishOption) ? TSimModule::TUnplug::Vanish
                                                       : TSimModule::TUnplug::Silent);
    out << (parser.isSet(linkOption) ? parser.value(linkOption) : module.devicePath()) << Qt::endl;
    QObject::connect(&module, &TSimModule::frameHandled, &app, [&](const QByteArray& frame) {
        out << me << "got " << frame.toHex(' ').toUpper() << Qt::endl;
    });
    QObject::connect(&module, &TSimModule::unplugged, &app,
                     [&] { out << me << "module unplugged" << Qt::endl; });
    QObject::connect(&module, &TSimModule::pluggedIn, &app, [&](int index) {
        out << me << "module " << index << " plugged in" << Qt::endl;
    });
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    return app.exec();
}
