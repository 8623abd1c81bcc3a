// Prints how long exchanges with the simulated module take through the real
// serial path, and how much CPU the wait costs.
//
// bench_exchange             the module in this process: it answers only when
//                            the wait loop processes events
// bench_exchange --external  netmodsim in its own process, answering at once
//                            as a real module does
#include "TSimOnPort.h"
#include "link/UComm.h"
#include "protocol/UFrames.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Summary of one batch: wall times are per exchange, while cpuPercent covers the whole batch, 100
// meaning one core kept busy throughout.
struct TStats
{
    double minMs, medianMs, maxMs, cpuPercent;
};

// Times every call on its own, but takes CPU time across the whole loop. rounds must be at least
// 1, because the result reads the first and last elements of times.
template <class F> TStats measure(int rounds, F exchange)
{
    std::vector<double> times;
    const std::clock_t cpuStart = std::clock();
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        exchange();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // std::clock counts this process only: the simulator's work is included when it runs in here
    // and left out with --external.
    const double cpuMs = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::sort(times.begin(), times.end());
    // Relies on the sort above. An even count takes the upper middle value: 20 rounds give
    // times[10], the 11th smallest. 50 ms of CPU over 1000 ms of wall time gives 5 percent.
    return {times.front(), times[times.size() / 2], times.back(),
            100.0 * cpuMs / double(total.elapsed())};
}

void print(const char* name, const TStats& s)
{
    std::printf("%-28s min %7.1f ms  median %7.1f ms  max %7.1f ms  cpu %5.1f %%\n", name, s.minMs,
                s.medianMs, s.maxMs, s.cpuPercent);
}

int runExternal()
{
    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../netmodsim"));
    // The child's first line of output names the device to open, so this wait also covers its
    // start-up.
    if (!sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "cannot start netmodsim\n");
        return 1;
    }
    const QString device = QString::fromLocal8Bit(sim.readLine().trimmed());
    TKVComm link;
    if (!link.OpenDevice(device)) {
        std::fprintf(stderr, "%s\n", qPrintable(describeOpenFailure(link.LastOpenFailure())));
        return 1;
    }
    const int rounds = 50;
    print("identify (answered)", measure(rounds, [&] { link.SendCommand(CmdIdentify); }));
    print("read (answered)", measure(rounds, [&] { link.SendCommand(CmdRead); }));
    print("set (answered)",
          measure(rounds, [&] { link.SendParameters(CmdSet, defaultParameters()); }));
    // The link lets go of the device before the process behind it is ended.
    link.Close();
    sim.terminate();
    sim.waitForFinished(2000);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--external")))
        return runExternal();
    // Declared before the link, so it is destroyed after it and outlives the open port.
    TSimOnPort sim(1);
    TKVComm link;
    if (!link.Open(1)) {
        std::fprintf(stderr, "cannot open the simulated module\n");
        return 1;
    }
    const int rounds = 20;
    print("identify (answered)", measure(rounds, [&] { link.SendCommand(CmdIdentify); }));
    print("read (answered)", measure(rounds, [&] { link.SendCommand(CmdRead); }));
    print("set (answered)",
          measure(rounds, [&] { link.SendParameters(CmdSet, defaultParameters()); }));
    // Comes last because the module stays silent from here on, and the figures above need its
    // answers.
    sim.module.setSilent(true);
    print("identify (no answer)", measure(5, [&] { link.SendCommand(CmdIdentify); }));
    return 0;
}
