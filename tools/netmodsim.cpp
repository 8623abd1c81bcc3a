// A simulated module on a pseudo-terminal, for trying the tools without hardware.
#include "USimModule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <memory>
#include <sys/signalfd.h>

int main(int argc, char** argv)
{
    // Ctrl+C and SIGTERM arrive as data on a descriptor, so quitting happens in
    // the event loop, not in a signal handler. Blocked before any thread exists,
    // so that every thread leaves them to the descriptor; an ignored signal
    // would never reach it (a shell ignores SIGINT for its background jobs).
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0)
        sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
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
    // A link left by a killed simulator dangles and may be replaced; anything
    // else there (a running simulator's link, a user's file) is not ours.
    if (parser.isSet(linkOption) && QFileInfo::exists(parser.value(linkOption))) {
        QTextStream(stderr) << me << parser.value(linkOption)
                            << " already exists (another simulator running?); stop it or "
                               "choose another path\n";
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
    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (stopFd >= 0) {
        stopNotifier = std::make_unique<QSocketNotifier>(stopFd, QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &app,
                         &QCoreApplication::quit);
    }
    return app.exec();
}
