// Prints how long exchanges with the simulated module take through the real
// serial path, and how much CPU the wait costs.
#include "TSimOnPort.h"
#include "link/UComm.h"
#include "protocol/UFrames.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

struct TStats
{
    double minMs, medianMs, maxMs, cpuPercent;
};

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
    const double cpuMs = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2], times.back(),
            100.0 * cpuMs / double(total.elapsed())};
}

void print(const char* name, const TStats& s)
{
    std::printf("%-28s min %7.1f ms  median %7.1f ms  max %7.1f ms  cpu %5.1f %%\n", name, s.minMs,
                s.medianMs, s.maxMs, s.cpuPercent);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
    sim.module.setSilent(true);
    print("identify (no answer)", measure(5, [&] { link.SendCommand(CmdIdentify); }));
    return 0;
}
