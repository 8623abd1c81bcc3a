// A station of its own for tst_ULedger: reserves COUNT NODE IDs from
// FIRST … LAST as fast as it can and prints each, one a line, in hex.
//   ledgerprobe SPEC FIRST LAST COUNT STATION
#include "ledger/ULedger.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: ledgerprobe SPEC FIRST LAST COUNT STATION\n");
        return 2;
    }
    QString error;
    const std::optional<TLedgerAddress> spec = parseLedgerAddress(args[1], error);
    TLedger ledger;
    if (!spec || !ledger.open(*spec)) {
        std::fprintf(stderr, "%s\n", qPrintable(spec ? ledger.lastError() : error));
        return 1;
    }
    const quint16 first = quint16(args[2].toUInt(nullptr, 16));
    const quint16 last = quint16(args[3].toUInt(nullptr, 16));
    for (int i = 0; i < args[4].toInt(); ++i) {
        TLedgerRecord r;
        r.station = args[5];
        r.netId = 0x000001E5;
        r.written = defaultParameters();
        if (ledger.reserve(r, first, last) != TReserveStatus::Reserved) {
            std::fprintf(stderr, "%s\n", qPrintable(ledger.lastError()));
            return 1;
        }
        std::printf("%04X\n", r.nodeId);
    }
    return 0;
}
