// A PostgreSQL ledger whose server goes away: stopped, restarted, frozen with
// SIGSTOP, or a NET ID locked by a session that hangs. On a server of this
// test's own (tests/pg-server.sh), which it stops and freezes; what the
// ledger holds afterwards is read back through netmodctl's export.
#include "TLedgerFixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

using namespace ledgerfixture;

namespace {

// What happens to the server between the first record and the next call.
enum class TOutage
{
    Stopped,   // down during the call, up again afterwards
    Restarted, // down and up again before the call
    Frozen,    // every process stopped (SIGSTOP) during the call
    Locked     // another session holds the NET ID's lock and hangs
};

// Far above the ledger's own bounds, far below "forever".
constexpr qint64 CallBoundMs = 60000;

} // namespace

class tst_ULedgerConnection : public QObject, private TLedgerFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void outage_data();
    void outage();

private:
    bool server(const char* action);
    QString FInfo;
};

bool tst_ULedgerConnection::server(const char* action)
{
    return pgServerAction(QStringLiteral(PG_SERVER_SCRIPT), QString::fromLatin1(action), FInfo);
}

void tst_ULedgerConnection::initTestCase()
{
    QVERIFY(FDir.isValid());
    FInfo = FDir.filePath(QStringLiteral("server.info"));
    // The server is part of the test: without it this is a failure, not a skip.
    QVERIFY2(server("start") && useServer(FInfo),
             "the PostgreSQL server of this test did not start (tests/pg-server.sh)");
}

void tst_ULedgerConnection::cleanupTestCase()
{
    server("thaw");
    server("stop");
}

void tst_ULedgerConnection::outage_data()
{
    QTest::addColumn<int>("outage");
    QTest::addColumn<bool>("callFails");
    QTest::addColumn<int>("failure"); // TLedgerFailure of the failed call
    QTest::addColumn<QString>("error");
    QTest::newRow("stopped, then up again")
        << int(TOutage::Stopped) << true << int(TLedgerFailure::Unreachable) << "opening";
    QTest::newRow("restarted between calls")
        << int(TOutage::Restarted) << false << int(TLedgerFailure::None) << "";
    QTest::newRow("frozen during a call")
        << int(TOutage::Frozen) << true << int(TLedgerFailure::Unreachable) << "";
    QTest::newRow("NET ID locked by a session that hangs")
        << int(TOutage::Locked) << true << int(TLedgerFailure::Other) << "lock timeout";
}

// Every call returns within a bound, tells an unreachable server from other
// failures, and works again once the server is back, on a connection made
// anew; nothing is lost and no NODE ID is held twice.
void tst_ULedgerConnection::outage()
{
    QFETCH(int, outage);
    QFETCH(bool, callFails);
    QFETCH(int, failure);
    QFETCH(QString, error);
    // The ledger says nothing itself: the station prints its error once. (Qt
    // would free each prepared statement on a connection already gone, with
    // an "Unable to free statement" for each.)
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    const QString spec = freshLedger(QStringLiteral("postgresql"));
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    TLedgerRecord first = newRecord();
    QCOMPARE(ledger->reserve(first, 0x0100, 0x01FF), TReserveStatus::Reserved);
    QVERIFY(ledger->complete(first.id, TLedgerResult::Ok, {}, first.written,
                             QDateTime::currentDateTimeUtc()));

    const auto thaw = qScopeGuard([this] { server("thaw"); });
    QSqlDatabase locker;
    switch (TOutage(outage)) {
    case TOutage::Stopped:
        QVERIFY(server("down"));
        break;
    case TOutage::Restarted:
        QVERIFY(server("down"));
        QVERIFY(server("up"));
        break;
    case TOutage::Frozen:
        QVERIFY(server("freeze"));
        break;
    case TOutage::Locked: {
        locker = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("locker"));
        locker.setHostName(FPgServer.dir);
        locker.setPort(FPgServer.port);
        locker.setUserName(FPgServer.user);
        locker.setDatabaseName(spec.section(u'/', -1));
        QVERIFY(locker.open());
        QSqlQuery lock(locker);
        QVERIFY(lock.exec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(NetId)));
        break;
    }
    }
    QElapsedTimer timer;
    timer.start();
    TLedgerRecord during = newRecord();
    const TReserveStatus status = ledger->reserve(during, 0x0100, 0x01FF);
    const qint64 took = timer.elapsed();
    QVERIFY2(took < CallBoundMs, qPrintable(QString::number(took)));
    QCOMPARE(status, callFails ? TReserveStatus::Failed : TReserveStatus::Reserved);
    QCOMPARE(int(ledger->lastFailure()), failure);
    QVERIFY2(ledger->lastError().contains(error), qPrintable(ledger->lastError()));
    // One line, whatever the driver said.
    QVERIFY2(!ledger->lastError().contains(u'\n'), qPrintable(ledger->lastError()));
    if (callFails && TLedgerFailure(failure) == TLedgerFailure::Unreachable) {
        QVERIFY(!ledger->verifyStorage());
        QCOMPARE(ledger->lastFailure(), TLedgerFailure::Unreachable);
        QVERIFY(!ledger->reconnect());
        QCOMPARE(ledger->lastFailure(), TLedgerFailure::Unreachable);
    }

    switch (TOutage(outage)) {
    case TOutage::Stopped:
        QVERIFY(server("up"));
        break;
    case TOutage::Frozen:
        QVERIFY(server("thaw"));
        break;
    case TOutage::Locked:
        locker.close();
        locker = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
        break;
    case TOutage::Restarted:
        break;
    }
    // The next call reconnects by itself.
    if (callFails) {
        QCOMPARE(ledger->reserve(during, 0x0100, 0x01FF), TReserveStatus::Reserved);
        QCOMPARE(ledger->lastFailure(), TLedgerFailure::None);
    }
    QCOMPARE(during.nodeId, quint16(0x0101));
    QVERIFY2(ledger->verifyStorage(), qPrintable(ledger->lastError()));
    TLedgerRecord after = newRecord();
    QCOMPARE(ledger->reserve(after, 0x0100, 0x01FF), TReserveStatus::Reserved);
    QCOMPARE(after.nodeId, quint16(0x0102));
    ledger.reset();

    QStringList held;
    for (const QJsonValue r : exported(spec).value(QStringLiteral("records")).toArray())
        held << r["node_id"].toString() + u' ' + r["result"].toString();
    QCOMPARE(held, (QStringList{"0100 ok", "0101 pending", "0102 pending"}));
}

QTEST_GUILESS_MAIN(tst_ULedgerConnection)
#include "tst_ULedgerConnection.moc"
