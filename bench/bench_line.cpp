// Prints how fast netmodctl's production line configures modules: the real
// executable against a simulated module that is unplugged as soon as it has
// been read back and replaced by a fresh one 200 ms later; each way with a
// SQLite ledger (a fresh file) and without one, and the ratio of the two.
#include "USimModule.h"
#include "protocol/UFrames.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int Modules = 12;
const int NextModuleAfterMs = 200;
// Four exchanges (Identify, READ, SET, READ), each at least the link's 100 ms
// quiet time.
const double FloorMs = 4 * 100.0;

struct TSample
{
    std::vector<double> answerToRowMs;
    std::vector<double> rowTimesMs;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool runLine(TSimModule::TUnplug how, bool withLedger, TSample& sample)
{
    TSimModule sim;
    QTemporaryDir dir;
    if (!sim.isValid() || !dir.isValid())
        return false;
    const QString device = dir.filePath(QStringLiteral("ttyModule"));
    sim.setStablePath(device);
    // A vanishing device takes bytes not yet delivered with it, so it goes only
    // after the read-back has been delivered (the link's 100 ms quiet time).
    sim.setLineCycle(how == TSimModule::TUnplug::Vanish ? 150 : 0, NextModuleAfterMs, how);
    const QString profile = dir.filePath(QStringLiteral("p.json"));
    QFile p(profile);
    p.open(QIODevice::WriteOnly);
    p.write(R"({"channel": 7, "net_id": "00C0FFEE"})");
    p.close();
    const QString log = dir.filePath(QStringLiteral("line.csv"));

    QElapsedTimer clock;
    clock.start();
    std::vector<double> answers; // first answered Identify of each module
    bool waitingForAnswer = true;
    QObject::connect(&sim, &TSimModule::frameHandled, [&](const QByteArray& frame) {
        if (waitingForAnswer && frame.startsWith(QByteArray(CmdIdentify.data(), 3))) {
            answers.push_back(double(clock.nsecsElapsed()) / 1e6);
            waitingForAnswer = false;
        }
    });
    QObject::connect(&sim, &TSimModule::pluggedIn, [&] { waitingForAnswer = true; });

    // The log grows by one row per module; watch it closely.
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    qint64 lastSize = -1;
    int rowsSeen = -1; // the header comes first
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const qint64 size = QFileInfo(log).size();
        if (size != lastSize && QFileInfo::exists(log)) {
            QFile f(log);
            f.open(QIODevice::ReadOnly);
            const int rows = int(f.readAll().count('\n')) - 1;
            for (int i = rowsSeen; i < rows; ++i)
                if (i >= 0)
                    sample.rowTimesMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            rowsSeen = std::max(rowsSeen, rows);
            lastSize = size;
        }
    });
    poll.start(1);

    QProcess line;
    line.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&line, &QProcess::finished, &loop, &QEventLoop::quit);
    line.start(
        QStringLiteral(NETMODCTL_PATH),
        {QStringLiteral("line"), QStringLiteral("-p"), device, QStringLiteral("--profile"), profile,
         QStringLiteral("--first-node-id"), QStringLiteral("1"), QStringLiteral("--count"),
         QString::number(Modules), QStringLiteral("--log"), log, QStringLiteral("--ledger"),
         withLedger ? dir.filePath(QStringLiteral("ledger.sqlite")) : QStringLiteral("none")});
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::processEvents();
    poll.stop();
    if (line.state() != QProcess::NotRunning || line.exitCode() != 0 ||
        int(sample.rowTimesMs.size()) != Modules || int(answers.size()) < Modules)
        return false;
    for (int i = 0; i < Modules; ++i)
        sample.answerToRowMs.push_back(sample.rowTimesMs[std::size_t(i)] - answers[std::size_t(i)]);
    return true;
}

// The median cycle in ms, or a negative number when the line failed.
double report(const char* name, TSimModule::TUnplug how, bool withLedger)
{
    TSample s;
    if (!runLine(how, withLedger, s)) {
        std::printf("%-34s the line did not finish %d modules\n", name, Modules);
        return -1;
    }
    std::vector<double> cycles;
    for (std::size_t i = 1; i < s.rowTimesMs.size(); ++i)
        cycles.push_back(s.rowTimesMs[i] - s.rowTimesMs[i - 1]);
    const double cycle = median(cycles);
    const double latency = median(s.answerToRowMs);
    std::printf("%-34s %5.1f modules/min (median cycle %6.1f ms)\n", name, 60000.0 / cycle, cycle);
    std::printf("%-34s answer to log row: min %6.1f  median %6.1f  max %6.1f ms"
                "  = %.2f x floor (%.0f ms)\n",
                "", *std::min_element(s.answerToRowMs.begin(), s.answerToRowMs.end()), latency,
                *std::max_element(s.answerToRowMs.begin(), s.answerToRowMs.end()),
                latency / FloorMs, FloorMs);
    return cycle;
}

void compare(const char* name, TSimModule::TUnplug how)
{
    const double without = report((name + std::string(", no ledger")).c_str(), how, false);
    const double with = report((name + std::string(", SQLite ledger")).c_str(), how, true);
    if (without > 0 && with > 0)
        std::printf("%-34s cycle with ledger / without = %.3f x (target <= 1.05 x)\n", "",
                    with / without);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("%d modules each; next module %d ms after the last went away\n", Modules,
                NextModuleAfterMs);
    compare("module goes silent", TSimModule::TUnplug::Silent);
    compare("device vanishes and comes back", TSimModule::TUnplug::Vanish);
    return 0;
}
