// Choosing and reserving a NODE ID in a ledger that already holds 65,536
// records for the NET ID: the whole NODE ID space reserved, one in 64 freed
// again (refused), then every reservation measured as it takes the lowest
// free one, further up each time. The records stay pending: any result that
// holds its NODE ID costs the same here. Prints figures; asserts nothing.
//   bench_ledger SPEC...   (each a fresh ledger: a SQLite file or postgresql://…)
#include "ledger/ULedger.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr quint32 NetId = 0x00C0FFEE;
constexpr int Records = 65536;
constexpr int FreedEvery = 64;

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

TLedgerRecord newRecord()
{
    TLedgerRecord r;
    r.started = QDateTime::currentDateTimeUtc();
    r.station = QStringLiteral("bench");
    r.port = QStringLiteral("/dev/null");
    r.toolVersion = QStringLiteral("bench");
    r.netId = NetId;
    r.written = defaultParameters();
    return r;
}

int run(const QString& specText)
{
    QString error;
    const std::optional<TLedgerAddress> spec = parseLedgerAddress(specText, error);
    TLedger ledger;
    if (!spec || !ledger.open(*spec)) {
        std::fprintf(stderr, "%s\n", qPrintable(spec ? ledger.lastError() : error));
        return 1;
    }
    QElapsedTimer fill;
    fill.start();
    std::vector<qint64> ids;
    for (int i = 0; i < Records; ++i) {
        TLedgerRecord r = newRecord();
        if (ledger.reserve(r, 0x0000, 0xFFFF) != TReserveStatus::Reserved) {
            std::fprintf(stderr, "%s\n", qPrintable(ledger.lastError()));
            return 1;
        }
        ids.push_back(r.id);
    }
    for (int i = 0; i < Records; i += FreedEvery)
        if (!ledger.complete(ids[std::size_t(i)], TLedgerResult::Refused, {}, std::nullopt,
                             QDateTime::currentDateTimeUtc())) {
            std::fprintf(stderr, "%s\n", qPrintable(ledger.lastError()));
            return 1;
        }
    const double fillSeconds = double(fill.elapsed()) / 1000;
    std::vector<double> ms;
    for (int i = 0; i < Records / FreedEvery; ++i) {
        TLedgerRecord r = newRecord();
        QElapsedTimer t;
        t.start();
        const TReserveStatus status = ledger.reserve(r, 0x0000, 0xFFFF);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        if (status != TReserveStatus::Reserved || r.nodeId != i * FreedEvery) {
            std::fprintf(stderr, "reservation %d: NODE ID %04X %s\n", i, r.nodeId,
                         qPrintable(ledger.lastError()));
            return 1;
        }
    }
    TLedgerRecord r = newRecord();
    QElapsedTimer t;
    t.start();
    const bool usedUp = ledger.reserve(r, 0x0000, 0xFFFF) == TReserveStatus::RangeUsedUp;
    const double fullMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("%s: %d records filled in %.1f s; %zu reservations: p50 %.2f ms, p99 %.2f ms, "
                "max %.2f ms; range used up %s in %.2f ms\n",
                qPrintable(ledger.description()), Records, fillSeconds, ms.size(),
                percentile(ms, 0.50), percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()),
                usedUp ? "reported" : "NOT reported", fullMs);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int status = 0;
    for (const QString& spec : app.arguments().mid(1))
        status |= run(spec);
    return status;
}
