// A SQLite ledger whose file is replaced, truncated, overwritten or deleted
// under a station, and one whose filesystem fills up: the station is told,
// with the reason, before it writes anything more.
#include "TLedgerFixture.h"

#include <QDir>
#include <QScopeGuard>

#include <cstring>
#include <unistd.h>

using namespace ledgerfixture;

namespace {

// What happens to the file between two modules.
enum class TChange
{
    TruncatedToNothing,
    TruncatedToFirstPage,
    FirstPageOverwritten,
    ReplacedByACopy,
    Deleted
};

// Writes to `path` until the filesystem is full.
bool fill(const QString& path)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk(64 * 1024, 'x');
    while (filler.write(chunk) == chunk.size() && filler.flush()) {
    }
    return true;
}

} // namespace

class tst_ULedgerFile : public QObject, private TLedgerFixture
{
    Q_OBJECT

private slots:
    void fileChangedUnderTheLedger_data();
    void fileChangedUnderTheLedger();
    void fullFilesystemFailsCleanly();
};

void tst_ULedgerFile::fileChangedUnderTheLedger_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("reason");
    QTest::newRow("truncated to nothing")
        << int(TChange::TruncatedToNothing) << "the file was truncated to 0 bytes";
    QTest::newRow("truncated to its first page")
        << int(TChange::TruncatedToFirstPage) << "the file was truncated: it holds 4096 bytes, it held";
    QTest::newRow("first page overwritten")
        << int(TChange::FirstPageOverwritten) << "the file's first page was overwritten";
    QTest::newRow("replaced by a copy")
        << int(TChange::ReplacedByACopy) << "the file was replaced by another one";
    QTest::newRow("deleted") << int(TChange::Deleted) << "the file is gone";
}

// SQLite itself would go on: it writes to the file it holds open and reads
// from its cache. The check before each SET, and every write, stop.
void tst_ULedgerFile::fileChangedUnderTheLedger()
{
    QFETCH(int, change);
    QFETCH(QString, reason);
    const QString spec = freshLedger(QStringLiteral("sqlite"));
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    TLedgerRecord first = newRecord();
    QCOMPARE(ledger->reserve(first, 0x0100, 0x01FF), TReserveStatus::Reserved);
    QVERIFY2(ledger->verifyStorage(), qPrintable(ledger->lastError()));

    QFile file(spec);
    switch (TChange(change)) {
    case TChange::TruncatedToNothing:
        QVERIFY(file.resize(0));
        break;
    case TChange::TruncatedToFirstPage:
        QVERIFY(file.size() > 4096);
        QVERIFY(file.resize(4096));
        break;
    case TChange::FirstPageOverwritten:
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(QByteArray(4096, '\0')), 4096);
        file.close();
        break;
    case TChange::ReplacedByACopy: {
        const QString copy = spec + QStringLiteral(".copy");
        QVERIFY(QFile::copy(spec, copy));
        QVERIFY(::rename(QFile::encodeName(copy).constData(),
                         QFile::encodeName(spec).constData()) == 0);
        break;
    }
    case TChange::Deleted:
        QVERIFY(file.remove());
        break;
    }
    const QByteArray left = fileBytes(spec);
    QVERIFY(!ledger->verifyStorage());
    QVERIFY2(ledger->lastError().contains(reason), qPrintable(ledger->lastError()));
    QCOMPARE(ledger->lastFailure(), TLedgerFailure::Other);
    TLedgerRecord next = newRecord();
    QCOMPARE(ledger->reserve(next, 0x0100, 0x01FF), TReserveStatus::Failed);
    QVERIFY2(ledger->lastError().contains(reason), qPrintable(ledger->lastError()));
    QVERIFY(!ledger->complete(first.id, TLedgerResult::Ok, {}, first.written,
                              QDateTime::currentDateTimeUtc()));
    TLedgerRecord found = newRecord();
    found.result = TLedgerResult::Already;
    QVERIFY(!ledger->note(found));
    ledger.reset();
    // What is at the path now is not the ledger's to write.
    QCOMPARE(fileBytes(spec), left);
}

// Too little room is a failed write with the system's reason, never a signal
// (SQLite maps its shared memory beside the file); once there is room again
// the same ledger goes on.
void tst_ULedgerFile::fullFilesystemFailsCleanly()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small filesystem needs root");
    const QString at = FDir.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(at));
    const QString error =
        mounted({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                 QStringLiteral("size=4m"), QStringLiteral("tmpfs"), at});
    if (mountForbidden(error))
        QSKIP(qPrintable(error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const auto unmount = qScopeGuard([&at] { runs(QStringLiteral("umount"), {at}); });
    const QString spec = at + QStringLiteral("/ledger.sqlite");
    const QString filler = at + QStringLiteral("/filler");
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    {
        auto ledger = openLedger(spec);
        QVERIFY(ledger);
        TLedgerRecord first = newRecord();
        QCOMPARE(ledger->reserve(first, 0x0100, 0x01FF), TReserveStatus::Reserved);
        QVERIFY(fill(filler));
        TLedgerRecord next = newRecord();
        QCOMPARE(ledger->reserve(next, 0x0100, 0x01FF), TReserveStatus::Failed);
        QVERIFY2(ledger->lastError().contains(noSpace), qPrintable(ledger->lastError()));
        QVERIFY(!ledger->complete(first.id, TLedgerResult::Ok, {}, first.written,
                                  QDateTime::currentDateTimeUtc()));
        QVERIFY(!ledger->verifyStorage());
        QVERIFY2(ledger->lastError().contains(noSpace), qPrintable(ledger->lastError()));
        QVERIFY(QFile::remove(filler));
        QVERIFY2(ledger->complete(first.id, TLedgerResult::Ok, {}, first.written,
                                  QDateTime::currentDateTimeUtc()),
                 qPrintable(ledger->lastError()));
        QCOMPARE(ledger->reserve(next, 0x0100, 0x01FF), TReserveStatus::Reserved);
        QCOMPARE(next.nodeId, quint16(0x0101));
    }
    // A station in a process of its own, writing as fast as it can until the
    // filesystem is full.
    QProcess station;
    station.start(QStringLiteral(LEDGERPROBE_PATH),
                  {spec, QStringLiteral("200"), QStringLiteral("FFFF"), QStringLiteral("50000"),
                   QStringLiteral("B")});
    QVERIFY(station.waitForFinished(120000));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 1);
    const QByteArray err = station.readAllStandardError();
    QVERIFY2(err.contains(noSpace.toUtf8()) || err.contains("database or disk is full"),
             err.constData());
    // Every record it was told of is there, each NODE ID once.
    const QList<QByteArray> told = station.readAllStandardOutput().trimmed().split('\n');
    const auto held = sql(spec, {QStringLiteral("SELECT node_id FROM records WHERE node_id >= 512 "
                                                "ORDER BY node_id")});
    QVERIFY(held);
    QCOMPARE(held->size(), told.size());
    for (qsizetype i = 0; i < told.size(); ++i)
        QCOMPARE(held->at(i).first().toInt(), told[i].toInt(nullptr, 16));
}

QTEST_GUILESS_MAIN(tst_ULedgerFile)
#include "tst_ULedgerFile.moc"
