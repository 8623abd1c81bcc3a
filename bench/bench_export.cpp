// `netmodctl export` of a ledger holding 65,536 records, in each format: two
// stations over eight hours, most ok, every 16th a mismatch with its block
// read back. Each format is written to a file three times; the median wall
// time and the file's size are printed. Asserts nothing.
//   bench_export SQLITE-FILE   (a new file; /dev/shm keeps the fill quick)
#include "ledger/ULedger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// Equals the number of NODE IDs from 0x0000 to 0xFFFF, so a fresh ledger has exactly one for each
// record.
constexpr int Records = 65536;

// Reserves and then completes each record in turn, as complete() needs the id that reserve() puts
// into the record. Stops at the first failure and leaves the reason in the ledger's lastError().
bool fill(TLedger& ledger)
{
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-8 * 3600);
    for (int i = 0; i < Records; ++i) {
        TLedgerRecord r;
        // Multiplies before dividing, which keeps the steps even, and in 64 bits, since the
        // product passes 32. Records lie about 439.45 ms apart: i = 1 gives 439 ms, i = 65535
        // gives 28799560 ms, just under eight hours.
        r.started = start.addMSecs(qint64(i) * 8 * 3600 * 1000 / Records);
        r.station = i % 2 ? QStringLiteral("station-A") : QStringLiteral("station-B");
        r.port = QStringLiteral("/dev/ttyUSB0");
        r.operatorName = QStringLiteral("Kim");
        r.toolVersion = QStringLiteral("bench");
        r.profileName = QStringLiteral("base.json");
        r.model = QStringLiteral("NM433");
        r.version = QStringLiteral("V1.2");
        r.netId = 0x000001E5;
        r.written = defaultParameters();
        if (ledger.reserve(r, 0x0000, 0xFFFF) != TReserveStatus::Reserved)
            return false;
        // Gives 4096 mismatches. Their i is always even, so all of them fall to station-B.
        const bool mismatch = i % 16 == 0;
        std::optional<TParamBlock> back = r.written;
        if (mismatch)
            back->bytes[TParamBlock::Channel] ^= 1;
        if (!ledger.complete(r.id, mismatch ? TLedgerResult::Mismatch : TLedgerResult::Ok,
                             mismatch ? QStringLiteral("channel differs") : QString(), back,
                             r.started.addSecs(2)))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: bench_export SQLITE-FILE\n");
        return 2;
    }
    const QString path = app.arguments().at(1);
    TLedgerAddress spec;
    spec.kind = TLedgerAddress::TKind::SQLite;
    spec.path = path;
    {
        TLedger ledger;
        QElapsedTimer t;
        t.start();
        if (!ledger.open(spec) || !fill(ledger)) {
            std::fprintf(stderr, "%s\n", qPrintable(ledger.lastError()));
            return 1;
        }
        std::printf("%d records filled in %.1f s\n", Records, double(t.elapsed()) / 1000);
    }
    QTemporaryDir out;
    for (const char* format : {"csv", "json", "jsonl", "xlsx"}) {
        const QString file = out.filePath(QStringLiteral("export.") + QLatin1String(format));
        std::vector<double> seconds;
        for (int run = 0; run < 3; ++run) {
            QProcess p;
            QElapsedTimer t;
            t.start();
            p.start(QStringLiteral(NETMODCTL_PATH),
                    {QStringLiteral("export"), QStringLiteral("--format"), QLatin1String(format),
                     QStringLiteral("--ledger"), path, file});
            // False also when the program could not be started or ran past ten minutes, so one
            // check covers every way a run can fail.
            if (!p.waitForFinished(600000) || p.exitCode() != 0) {
                std::fprintf(stderr, "%s: %s\n", format, p.readAllStandardError().constData());
                return 1;
            }
            // Measured from before the process starts until it has exited, so start-up and opening
            // the ledger count too.
            seconds.push_back(double(t.nsecsElapsed()) / 1e9);
        }
        std::sort(seconds.begin(), seconds.end());
        // With three sorted runs, index 1 is the median and the ends are the range. The size is
        // that of the last run's file, in units of 1,000,000 bytes.
        std::printf("%-5s median %.2f s (%.2f to %.2f s), %.1f MB\n", format, seconds[1],
                    seconds.front(), seconds.back(), double(QFileInfo(file).size()) / 1e6);
    }
    return 0;
}
