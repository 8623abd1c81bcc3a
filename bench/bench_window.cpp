// Times the window's exchanges from the wire, with the simulated module in a
// child process of its own so that its clock is not held up by the window's:
//  - OPEN: from the Identify frame (answered at once) to the READ frame that
//    follows it, that is, reply to next frame;
//  - SET on the wire to the result window exposed on the display;
//  - CPU while the window polls a present module, and after it vanished.
//   bench_window [--rounds N] [--idle SECONDS]
// Runs on whatever display Qt is given (Xvfb for the figures).
#include "USimModule.h"
#include "link/UComm.h"
#include "link/USerialAdapter.h"
#include "protocol/UFrames.h"
#include "ui/UApplication.h"
#include "ui/UMainForm.h"
#include "ui/UMsg.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <sys/resource.h>

namespace {

qint64 monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The module side: prints its device, then one line per frame it handles,
// "<command byte> <monotonic ns>", taken just before it writes its reply.
int runSimulatedModule(QCoreApplication& app)
{
    TSimModule module;
    if (!module.isValid())
        return 1;
    std::printf("%s\n", qPrintable(module.devicePath()));
    std::fflush(stdout);
    QObject::connect(&module, &TSimModule::frameHandled, [](const QByteArray& frame) {
        std::printf("%02X %lld\n", unsigned(std::uint8_t(frame.at(2))), monotonicNs());
        std::fflush(stdout);
    });
    return app.exec();
}

struct TSimEvent
{
    int command;
    qint64 ns;
};

std::vector<TSimEvent> readEvents(QProcess& sim)
{
    std::vector<TSimEvent> events;
    while (sim.canReadLine()) {
        const QList<QByteArray> fields = sim.readLine().trimmed().split(' ');
        if (fields.size() == 2)
            events.push_back({fields[0].toInt(nullptr, 16), fields[1].toLongLong()});
    }
    return events;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void printStats(const char* name, const std::vector<double>& ms, double floorMs)
{
    const double p50 = percentile(ms, 0.5), p99 = percentile(ms, 0.99);
    std::printf("%s: n=%zu p50=%.2f ms p99=%.2f ms", name, ms.size(), p50, p99);
    if (floorMs > 0)
        std::printf(" p50/floor=%.3f p99/floor=%.3f", p50 / floorMs, p99 / floorMs);
    std::printf("\n");
}

// Answers each result window once it is on the display, noting when it got there.
class TResultWatcher : public QObject
{
public:
    std::vector<qint64> exposedNs;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            TfrmMsg* msg = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (window && w->windowHandle() == window)
                    msg = qobject_cast<TfrmMsg*>(w);
            if (msg && window->isExposed() && FAnswered != msg) {
                exposedNs.push_back(monotonicNs());
                FAnswered = msg;
                QTimer::singleShot(30, msg, &QDialog::accept);
            }
        }
        return false;
    }

private:
    QPointer<TfrmMsg> FAnswered;
};

void click(TfrmMain& window, const char* name)
{
    auto* button = window.findChild<QPushButton*>(QString::fromLatin1(name));
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--sim") == 0) {
        QCoreApplication app(argc, argv);
        return runSimulatedModule(app);
    }
    TApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
                                          QStringLiteral("Exchanges timed per figure."),
                                          QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption idleOption(QStringLiteral("idle"),
                                        QStringLiteral("Seconds of each CPU measurement."),
                                        QStringLiteral("SECONDS"), QStringLiteral("60"));
    parser.addOptions({roundsOption, idleOption});
    parser.process(app);
    const int rounds = parser.value(roundsOption).toInt();
    const int idleSeconds = parser.value(idleOption).toInt();

    QProcess sim;
    sim.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--sim")});
    if (!sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the simulated module did not start\n");
        return 1;
    }
    qputenv("NETMODTOOL_COM1", sim.readLine().trimmed());

    TfrmMain window;
    TResultWatcher results;
    app.installEventFilter(&results);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }

    // Reply to Identify -> READ frame, once per OPEN; CLOSE in between.
    for (int i = 0; i < rounds; ++i) {
        click(window, "btnOpen");
        if (!window.deviceFound()) {
            std::fprintf(stderr, "no module found at OPEN\n");
            return 1;
        }
        click(window, "btnOpen");
    }
    QTest::qWait(200);
    std::vector<double> replyToNext;
    const std::vector<TSimEvent> openEvents = readEvents(sim);
    for (std::size_t i = 1; i < openEvents.size(); ++i)
        if (openEvents[i - 1].command == std::uint8_t(CmdIdentify[2]) &&
            openEvents[i].command == std::uint8_t(CmdRead[2]))
            replyToNext.push_back(double(openEvents[i].ns - openEvents[i - 1].ns) / 1e6);
    const double floorMs = TSerialAdapter::QuietMs + TKVComm::PollSleepMs;
    printStats("reply to next frame", replyToNext, floorMs);

    // SET on the wire -> result window exposed.
    click(window, "btnOpen");
    readEvents(sim);
    results.exposedNs.clear();
    std::vector<qint64> setNs;
    for (int i = 0; i < rounds; ++i) {
        click(window, "btnSet");
        QTest::qWait(5);
        for (const TSimEvent& e : readEvents(sim))
            if (e.command == std::uint8_t(CmdSet[2]))
                setNs.push_back(e.ns);
    }
    std::vector<double> setToResult;
    for (std::size_t i = 0; i < std::min(setNs.size(), results.exposedNs.size()); ++i)
        setToResult.push_back(double(results.exposedNs[i] - setNs[i]) / 1e6);
    if (setNs.size() != results.exposedNs.size())
        std::fprintf(stderr, "%zu SET frames but %zu result windows\n", setNs.size(),
                     results.exposedNs.size());
    printStats("SET on the wire to result window", setToResult, 0);

    // CPU: polling a present module, then after it vanished.
    auto idleCpu = [&] {
        const double cpuStart = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // A plain event loop: QTest::qWait would wake every 10 ms itself.
        QEventLoop idle;
        QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
        idle.exec();
        return 100.0 * (cpuSeconds() - cpuStart) / (double(wall.elapsed()) / 1000.0);
    };
    const bool polling = window.polling();
    const double presentCpu = idleCpu();
    sim.kill();
    sim.waitForFinished();
    const double vanishedCpu = idleCpu();
    std::printf("cpu polling a present module: %.3f %% of a core over %d s (poll %s)\n", presentCpu,
                idleSeconds, polling ? "on" : "OFF");
    std::printf("cpu after the device vanished: %.3f %% of a core over %d s (found: %s)\n",
                vanishedCpu, idleSeconds, window.deviceFound() ? "yes" : "no");
    return 0;
}
