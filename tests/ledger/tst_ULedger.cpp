// The production ledger against real engines: SQLite files and the
// PostgreSQL server the test fixture started (tests/pg-server.sh). What the
// ledger wrote is read back through netmodctl's export and report, or SQL.
#include "TLedgerFixture.h"
#include "ledger/ULedger.h"
#include "protocol/UHexText.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>

#include <memory>

using namespace ledgerfixture;

class tst_ULedger : public TLedgerFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reserveTakesLowestFree_data();
    void reserveTakesLowestFree();
    void resultsHoldOrFree_data();
    void resultsHoldOrFree();
    void rangeEnd_data() { addEngines(); }
    void rangeEnd();
    void freedIdsInFullBlocksComeBack_data() { addEngines(); }
    void freedIdsInFullBlocksComeBack();
    void databaseRefusesAnIdHeldTwice_data() { addEngines(); }
    void databaseRefusesAnIdHeldTwice();
    void pendingAndOkRecordsAreFound_data() { addEngines(); }
    void pendingAndOkRecordsAreFound();
    void releaseRules_data() { addEngines(); }
    void releaseRules();
    void concurrentStationsNeverShareAnId_data();
    void concurrentStationsNeverShareAnId();
    void ledgerSpecs_data();
    void ledgerSpecs();
    void passwordComesFromLibpq();
};

void tst_ULedger::initTestCase()
{
    startLedgerFixture();
}

void tst_ULedger::reserveTakesLowestFree_data()
{
    addEngines();
}

void tst_ULedger::reserveTakesLowestFree()
{
    QFETCH(QString, engine);
    const QString spec = freshLedger(engine);
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    QList<TLedgerRecord> taken;
    for (int i = 0; i < 4; ++i) {
        TLedgerRecord r = newRecord();
        QCOMPARE(ledger->reserve(r, 0x0100, 0x01FF), TReserveStatus::Reserved);
        QCOMPARE(r.nodeId, quint16(0x0100 + i));
        QCOMPARE(r.result, TLedgerResult::Pending);
        taken << r;
    }
    // A freed ID is the lowest again; the one after the highest comes next.
    QVERIFY(ledger->complete(taken[1].id, TLedgerResult::Refused, QStringLiteral("refused"),
                             std::nullopt, QDateTime::currentDateTimeUtc()));
    QVERIFY(ledger->complete(taken[0].id, TLedgerResult::Ok, QStringLiteral("ok"), taken[0].written,
                             QDateTime::currentDateTimeUtc()));
    TLedgerRecord again = newRecord();
    QCOMPARE(ledger->reserve(again, 0x0100, 0x01FF), TReserveStatus::Reserved);
    QCOMPARE(again.nodeId, quint16(0x0101));
    TLedgerRecord next = newRecord();
    QCOMPARE(ledger->reserve(next, 0x0100, 0x01FF), TReserveStatus::Reserved);
    QCOMPARE(next.nodeId, quint16(0x0104));
    // Another NET ID has its own NODE IDs; a range starting higher starts there.
    TLedgerRecord other = newRecord(QStringLiteral("A"), QStringLiteral("/dev/ttyUSB0"), 0xABCD);
    QCOMPARE(ledger->reserve(other, 0x0100, 0x01FF), TReserveStatus::Reserved);
    QCOMPARE(other.nodeId, quint16(0x0100));
    TLedgerRecord high = newRecord();
    QCOMPARE(ledger->reserve(high, 0x0180, 0x01FF), TReserveStatus::Reserved);
    QCOMPARE(high.nodeId, quint16(0x0180));

    // Read back through export: the pending record carries the block to be
    // written, with its NODE ID in it.
    const QJsonArray records = exported(spec).value(QStringLiteral("records")).toArray();
    QCOMPARE(records.size(), 8);
    const QJsonObject last = records.last().toObject();
    QCOMPARE(last.value(QStringLiteral("result")).toString(), QStringLiteral("pending"));
    QCOMPARE(last.value(QStringLiteral("node_id")).toString(), QStringLiteral("0180"));
    QCOMPARE(last.value(QStringLiteral("net_id")).toString(), QStringLiteral("000001E5"));
    QCOMPARE(last.value(QStringLiteral("written")).toObject().value(QStringLiteral("node_id")),
             QJsonValue(QStringLiteral("0180")));
    const QJsonObject otherNet = records.at(6).toObject();
    QCOMPARE(otherNet.value(QStringLiteral("written")).toObject().value(QStringLiteral("net_id")),
             QJsonValue(QStringLiteral("0000ABCD")));
    QCOMPARE(last.value(QStringLiteral("station")).toString(), QStringLiteral("A"));
    QCOMPARE(last.value(QStringLiteral("operator")).toString(), QStringLiteral("Kim"));
    QVERIFY(last.value(QStringLiteral("ended")).isNull());
    const QJsonObject first = records.first().toObject();
    QCOMPARE(first.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    QCOMPARE(first.value(QStringLiteral("read_back")).toObject().value(QStringLiteral("raw")),
             first.value(QStringLiteral("written")).toObject().value(QStringLiteral("raw")));
    // Local time with its offset.
    QVERIFY(QRegularExpression(
                QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"))
                .match(first.value(QStringLiteral("ended")).toString())
                .hasMatch());
}

void tst_ULedger::resultsHoldOrFree_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<TLedgerResult>("result");
    QTest::addColumn<bool>("holds");
    // From the production rules, not from the code's own table.
    const std::pair<TLedgerResult, bool> rules[] = {
        {TLedgerResult::Ok, true},          {TLedgerResult::Mismatch, true},
        {TLedgerResult::Unverified, true},  {TLedgerResult::Unknown, true},
        {TLedgerResult::Refused, false},    {TLedgerResult::Lost, false},
        {TLedgerResult::WrongModel, false}, {TLedgerResult::Already, false},
    };
    for (const char* engine : {"sqlite", "postgresql"})
        for (const auto& [result, holds] : rules)
            QTest::addRow("%s %s", engine, qPrintable(ledgerResultName(result)))
                << QString::fromLatin1(engine) << result << holds;
}

void tst_ULedger::resultsHoldOrFree()
{
    QFETCH(QString, engine);
    QFETCH(TLedgerResult, result);
    QFETCH(bool, holds);
    auto ledger = openLedger(freshLedger(engine));
    QVERIFY(ledger);
    TLedgerRecord r = newRecord();
    QCOMPARE(ledger->reserve(r, 0x0300, 0x0310), TReserveStatus::Reserved);
    QVERIFY2(ledger->complete(r.id, result, QStringLiteral("done"), std::nullopt,
                              QDateTime::currentDateTimeUtc()),
             qPrintable(ledger->lastError()));
    TLedgerRecord next = newRecord();
    QCOMPARE(ledger->reserve(next, 0x0300, 0x0310), TReserveStatus::Reserved);
    QCOMPARE(next.nodeId, quint16(holds ? 0x0301 : 0x0300));
}

void tst_ULedger::rangeEnd()
{
    QFETCH(QString, engine);
    auto ledger = openLedger(freshLedger(engine));
    QVERIFY(ledger);
    for (const quint16 expected : {quint16(0xFFFE), quint16(0xFFFF)}) {
        TLedgerRecord r = newRecord();
        QCOMPARE(ledger->reserve(r, 0xFFFE, 0xFFFF), TReserveStatus::Reserved);
        QCOMPARE(r.nodeId, expected);
    }
    TLedgerRecord r = newRecord();
    QCOMPARE(ledger->reserve(r, 0xFFFE, 0xFFFF), TReserveStatus::RangeUsedUp);
    QCOMPARE(r.id, 0);
    // A single-ID range across a block boundary, and a range given backwards.
    QCOMPARE(ledger->reserve(r, 0x00FF, 0x00FF), TReserveStatus::Reserved);
    QCOMPARE(r.nodeId, quint16(0x00FF));
    TLedgerRecord backwards = newRecord();
    QCOMPARE(ledger->reserve(backwards, 0x0200, 0x01FF), TReserveStatus::Failed);
    QVERIFY(!ledger->lastError().isEmpty());
}

void tst_ULedger::freedIdsInFullBlocksComeBack()
{
    QFETCH(QString, engine);
    auto ledger = openLedger(freshLedger(engine));
    QVERIFY(ledger);
    // Two whole blocks of 256 and a little more.
    QList<TLedgerRecord> taken;
    for (int i = 0; i < 0x205; ++i) {
        TLedgerRecord r = newRecord();
        QCOMPARE(ledger->reserve(r, 0x0000, 0xFFFF), TReserveStatus::Reserved);
        QCOMPARE(r.nodeId, quint16(i));
        taken << r;
    }
    QVERIFY(ledger->complete(taken[0x1FE].id, TLedgerResult::Lost, {}, std::nullopt,
                             QDateTime::currentDateTimeUtc()));
    QVERIFY(ledger->complete(taken[0x0005].id, TLedgerResult::Unknown, {}, std::nullopt,
                             QDateTime::currentDateTimeUtc()));
    TLedgerRecord held;
    QCOMPARE(ledger->release(NetId, 0x0005, QStringLiteral("freed"), held),
             TReleaseStatus::Released);
    for (const quint16 expected : {quint16(0x0005), quint16(0x01FE), quint16(0x0205)}) {
        TLedgerRecord r = newRecord();
        QCOMPARE(ledger->reserve(r, 0x0000, 0xFFFF), TReserveStatus::Reserved);
        QCOMPARE(r.nodeId, expected);
    }
    // A range inside a full block, and one that ends inside it.
    TLedgerRecord r = newRecord();
    QCOMPARE(ledger->reserve(r, 0x0010, 0x0020), TReserveStatus::RangeUsedUp);
    QCOMPARE(ledger->reserve(r, 0x01F0, 0x0210), TReserveStatus::Reserved);
    QCOMPARE(r.nodeId, quint16(0x0206));
}

void tst_ULedger::databaseRefusesAnIdHeldTwice()
{
    QFETCH(QString, engine);
    const QString spec = freshLedger(engine);
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    TLedgerRecord r = newRecord();
    QCOMPARE(ledger->reserve(r, 0x0100, 0x0100), TReserveStatus::Reserved);
    // Around the program, straight into the table: the index still refuses.
    QString error;
    const TLedgerSpec parsed = *parseLedgerSpec(spec, error);
    QSqlDatabase raw = QSqlDatabase::addDatabase(
        engine == QLatin1String("sqlite") ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"),
        QStringLiteral("raw"));
    raw.setDatabaseName(engine == QLatin1String("sqlite") ? parsed.path : parsed.database);
    raw.setHostName(parsed.host);
    raw.setPort(parsed.port);
    raw.setUserName(parsed.user);
    QVERIFY2(raw.open(), qPrintable(raw.lastError().text()));
    const auto insert = [&raw](const char* result) {
        QSqlQuery q(raw);
        q.prepare(QStringLiteral(
            "INSERT INTO records (started, station, port, operator, tool_version, profile_name, "
            "profile_sha256, model, version, net_id, node_id, result, message, written) VALUES "
            "('2026-12-15T10:00:00.000Z', 'B', 'p', '', '', '', '', '', '', :n, 256, :r, '', '')"));
        q.bindValue(QStringLiteral(":n"), qint64(NetId));
        q.bindValue(QStringLiteral(":r"), QString::fromLatin1(result));
        return q.exec();
    };
    QVERIFY(!insert("ok"));
    QVERIFY(!insert("unknown"));
    QVERIFY(insert("refused"));
    {
        QSqlQuery q(raw);
        if (engine == QLatin1String("sqlite")) {
            // Several stations on one PC share the file.
            QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
        }
        // A ledger from a newer program is left alone.
        QVERIFY(q.exec(QStringLiteral("SELECT version FROM schema_version")) && q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        QVERIFY(q.exec(QStringLiteral("UPDATE schema_version SET version = 2")));
        q.finish();
        TLedger newer;
        QVERIFY(!newer.open(parsed));
        QVERIFY2(newer.lastError().contains(QLatin1String("schema version 2 is newer")),
                 qPrintable(newer.lastError()));
    }
    raw.close();
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
}

void tst_ULedger::pendingAndOkRecordsAreFound()
{
    QFETCH(QString, engine);
    auto ledger = openLedger(freshLedger(engine));
    QVERIFY(ledger);
    TLedgerRecord a1 = newRecord(QStringLiteral("A"), QStringLiteral("/dev/ttyUSB0"));
    TLedgerRecord a2 = newRecord(QStringLiteral("A"), QStringLiteral("/dev/ttyUSB1"));
    TLedgerRecord b1 = newRecord(QStringLiteral("B"), QStringLiteral("/dev/ttyUSB0"));
    TLedgerRecord a3 = newRecord(QStringLiteral("A"), QStringLiteral("/dev/ttyUSB0"));
    for (TLedgerRecord* r : {&a1, &a2, &b1, &a3})
        QCOMPARE(ledger->reserve(*r, 0x0100, 0x01FF), TReserveStatus::Reserved);
    QVERIFY(ledger->complete(a3.id, TLedgerResult::Ok, QString(), a3.written,
                             QDateTime::currentDateTimeUtc()));
    const auto pending =
        ledger->pendingRecords(QStringLiteral("A"), QStringLiteral("/dev/ttyUSB0"));
    QVERIFY(pending);
    QCOMPARE(pending->size(), 1);
    QCOMPARE(pending->first().id, a1.id);
    QCOMPARE(pending->first().written, a1.written);
    QCOMPARE(pending->first().started.toMSecsSinceEpoch(), a1.started.toMSecsSinceEpoch());

    const auto ok = ledger->okRecord(NetId, a3.nodeId);
    QVERIFY(ok);
    QCOMPARE(ok->id, a3.id);
    QCOMPARE(ok->readBack, std::optional<TParamBlock>(a3.written));
    QVERIFY(!ledger->okRecord(NetId, a1.nodeId));
    QVERIFY(ledger->lastError().isEmpty());
    QVERIFY(!ledger->okRecord(NetId + 1, a3.nodeId));
}

void tst_ULedger::releaseRules()
{
    QFETCH(QString, engine);
    const QString spec = freshLedger(engine);
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    TLedgerRecord unknown = newRecord(), ok = newRecord(), pending = newRecord();
    QCOMPARE(ledger->reserve(unknown, 0x0200, 0x02FF), TReserveStatus::Reserved);
    QCOMPARE(ledger->reserve(ok, 0x0200, 0x02FF), TReserveStatus::Reserved);
    QCOMPARE(ledger->reserve(pending, 0x0200, 0x02FF), TReserveStatus::Reserved);
    QCOMPARE(pending.nodeId, quint16(0x0202));
    QVERIFY(ledger->complete(unknown.id, TLedgerResult::Unknown, QStringLiteral("no answer"),
                             std::nullopt, QDateTime::currentDateTimeUtc()));
    QVERIFY(ledger->complete(ok.id, TLedgerResult::Ok, {}, ok.written,
                             QDateTime::currentDateTimeUtc()));
    const auto release = [&spec](const char* node, const QStringList& more = {}) {
        return netmodctl(QStringList{QStringLiteral("release"), QStringLiteral("--net-id"),
                                     QStringLiteral("1e5"), QStringLiteral("--node-id"),
                                     QString::fromLatin1(node), QStringLiteral("--ledger"), spec} +
                         more);
    };
    // An ok record belongs to a configured module: refused, still held, also
    // with --force.
    for (const QStringList& more : {QStringList(), QStringList{QStringLiteral("--force")}}) {
        const TRun run = release("0201", more);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains("ok record"), run.err.constData());
    }
    // A pending one may be a module a station is writing now: only --force,
    // which the refusal names, frees it.
    TRun run = release("0202", {QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("pending record") && run.err.contains("--force"),
             run.err.constData());
    const QJsonObject refusal = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(refusal.value(QStringLiteral("result")).toString(), QStringLiteral("held"));
    QCOMPARE(refusal.value(QStringLiteral("error")).toString(),
             QString::fromUtf8(run.err).mid(QStringLiteral("netmodctl: ").size()).trimmed());
    QCOMPARE(refusal.value(QStringLiteral("record"))
                 .toObject()
                 .value(QStringLiteral("result"))
                 .toString(),
             QStringLiteral("pending"));
    run = release("0202", {QStringLiteral("--force")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith("Released NODE ID 0202") && run.out.contains("pending"),
             run.out.constData());
    // The unknown one is freed without --force, and the output says what held it.
    run = release("200");
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("0200") && run.out.contains("unknown") &&
                 run.out.contains(QByteArray::number(unknown.id)),
             run.out.constData());
    run = release("0200");
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.contains("nothing to free"));
    run = release("12345");
    QCOMPARE(run.exitCode, 2);
    TLedgerRecord next = newRecord();
    QCOMPARE(ledger->reserve(next, 0x0200, 0x02FF), TReserveStatus::Reserved);
    QCOMPARE(next.nodeId, quint16(0x0200));
    // The record stays, marked as freed by a person.
    const QJsonArray records = exported(spec).value(QStringLiteral("records")).toArray();
    QCOMPARE(records.first().toObject().value(QStringLiteral("result")).toString(),
             QStringLiteral("released"));
    const QString message = records.first().toObject().value(QStringLiteral("message")).toString();
    QVERIFY2(message.startsWith(QLatin1String("released by ")) &&
                 message.endsWith(QLatin1String("; was unknown: no answer")),
             qPrintable(message));
    QCOMPARE(records.at(1).toObject().value(QStringLiteral("result")).toString(),
             QStringLiteral("ok"));
    const QString forced = records.at(2).toObject().value(QStringLiteral("message")).toString();
    QVERIFY2(forced.endsWith(QLatin1String("; was pending: ")), qPrintable(forced));
}

void tst_ULedger::concurrentStationsNeverShareAnId_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("processes");
    for (const char* engine : {"sqlite", "postgresql"}) {
        QTest::addRow("%s, two threads", engine) << QString::fromLatin1(engine) << false;
        QTest::addRow("%s, two processes", engine) << QString::fromLatin1(engine) << true;
    }
}

void tst_ULedger::concurrentStationsNeverShareAnId()
{
    QFETCH(QString, engine);
    QFETCH(bool, processes);
    const QString spec = freshLedger(engine);
    // Both open the new ledger at once, so creating the tables races too.
    constexpr int PerStation = 120;
    const quint16 firsts[2] = {0x0000, 0x0040};
    QList<quint16> got[2];
    QString errors[2];
    if (processes) {
        QProcess stations[2];
        for (int s = 0; s < 2; ++s)
            stations[s].start(QStringLiteral(LEDGERPROBE_PATH),
                              {spec, QString::number(firsts[s], 16), QStringLiteral("1FF"),
                               QString::number(PerStation), QStringLiteral("S%1").arg(s)});
        for (int s = 0; s < 2; ++s) {
            QVERIFY(stations[s].waitForFinished(120000));
            errors[s] = QString::fromUtf8(stations[s].readAllStandardError());
            for (const QByteArray& line : stations[s].readAllStandardOutput().split('\n'))
                if (!line.isEmpty())
                    got[s] << quint16(line.toUInt(nullptr, 16));
        }
    }
    std::unique_ptr<QThread> threads[2];
    for (int s = 0; s < 2 && !processes; ++s) {
        threads[s].reset(QThread::create([&, s] {
            TLedger ledger; // a connection of this thread's own
            QString error;
            if (!ledger.open(*parseLedgerSpec(spec, error))) {
                errors[s] = ledger.lastError();
                return;
            }
            for (int i = 0; i < PerStation; ++i) {
                TLedgerRecord r = newRecord(QStringLiteral("S%1").arg(s));
                if (ledger.reserve(r, firsts[s], 0x01FF) != TReserveStatus::Reserved) {
                    errors[s] = ledger.lastError();
                    return;
                }
                got[s] << r.nodeId;
            }
        }));
        threads[s]->start();
    }
    for (auto& t : threads)
        QVERIFY(!t || t->wait(120000));
    QVERIFY2(errors[0].isEmpty() && errors[1].isEmpty(),
             qPrintable(errors[0] + QStringLiteral(" / ") + errors[1]));
    QCOMPARE(got[0].size(), PerStation);
    QCOMPARE(got[1].size(), PerStation);
    const QSet<quint16> a(got[0].begin(), got[0].end()), b(got[1].begin(), got[1].end());
    QCOMPARE(a.size(), PerStation);
    QCOMPARE(b.size(), PerStation);
    QVERIFY2(!a.intersects(b), "two stations got the same NODE ID");
    // Both took the lowest free each time, so together they hold no gap.
    QSet<quint16> all = a + b;
    for (int id = 0; id < 2 * PerStation; ++id)
        QVERIFY2(all.contains(quint16(id)), qPrintable(QString::number(id, 16)));
}

void tst_ULedger::ledgerSpecs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind"); // -1: refused
    QTest::addColumn<QString>("detail");
    QTest::newRow("none") << "none" << int(TLedgerSpec::TKind::None) << "";
    QTest::newRow("file") << "/var/lib/l.sqlite" << int(TLedgerSpec::TKind::SQLite)
                          << "/var/lib/l.sqlite";
    QTest::newRow("url") << "postgresql://line@db.example:5433/prod"
                         << int(TLedgerSpec::TKind::PostgreSQL) << "line db.example 5433 prod";
    QTest::newRow("url without port")
        << "postgres://line@db/prod" << int(TLedgerSpec::TKind::PostgreSQL) << "line db -1 prod";
    QTest::newRow("socket folder") << "postgresql://line@%2Frun%2Fpg/prod"
                                   << int(TLedgerSpec::TKind::PostgreSQL) << "line /run/pg -1 prod";
    QTest::newRow("password") << "postgresql://line:secret@db/prod" << -1 << "~/.pgpass";
    QTest::newRow("empty password") << "postgresql://line:@db/prod" << -1 << "PGPASSWORD";
    QTest::newRow("password, and options")
        << "postgresql://line:secret@db:5432/prod?ssl=1" << -1 << "~/.pgpass";
    QTest::newRow("password, no user") << "postgresql://:secret@db/prod" << -1 << "~/.pgpass";
    QTest::newRow("no database") << "postgresql://line@db" << -1 << "dbname";
    QTest::newRow("bad port") << "postgresql://line@db:99999/prod" << -1 << "dbname";
    QTest::newRow("other engine") << "mysql://line@db/prod" << -1 << "unknown kind";
}

void tst_ULedger::ledgerSpecs()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, detail);
    QString error;
    const std::optional<TLedgerSpec> spec = parseLedgerSpec(text, error);
    if (kind < 0) {
        QVERIFY(!spec);
        QVERIFY2(error.contains(detail), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("secret")), qPrintable(error));
        return;
    }
    QVERIFY2(spec, qPrintable(error));
    QCOMPARE(int(spec->kind), kind);
    if (spec->kind == TLedgerSpec::TKind::SQLite)
        QCOMPARE(spec->path, detail);
    if (spec->kind == TLedgerSpec::TKind::PostgreSQL)
        QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                     .arg(spec->user, spec->host)
                     .arg(spec->port)
                     .arg(spec->database),
                 detail);
}

void tst_ULedger::passwordComesFromLibpq()
{
    const QString spec = freshLedger(QStringLiteral("postgresql"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList report{QStringLiteral("report"), QStringLiteral("--ledger"), spec};
    // No password anywhere: the server asks for one and the message says where.
    env.remove(QStringLiteral("PGPASSWORD"));
    TRun run = netmodctl(report, env);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(spec.toUtf8()) && run.err.contains("opening"), run.err.constData());
    // A .pgpass file, as libpq reads it.
    const QString pgpass = FDir.filePath(QStringLiteral("pgpass"));
    QFile file(pgpass);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("127.0.0.1:%1:*:%2:%3\n")
                   .arg(FPgServer.port)
                   .arg(FPgServer.user, FPgServer.password)
                   .toUtf8());
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    env.insert(QStringLiteral("PGPASSFILE"), pgpass);
    run = netmodctl(report, env);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // PGPASSWORD, with a wrong one first.
    env.remove(QStringLiteral("PGPASSFILE"));
    env.insert(QStringLiteral("PGPASSWORD"), QStringLiteral("wrong"));
    QCOMPARE(netmodctl(report, env).exitCode, 1);
    env.insert(QStringLiteral("PGPASSWORD"), FPgServer.password);
    QCOMPARE(netmodctl(report, env).exitCode, 0);
    // A password in the URL is refused before any connection, from the
    // command line and from the environment alike.
    QString url = spec;
    url.replace(QStringLiteral("@"), QStringLiteral(":%1@").arg(FPgServer.password));
    run = netmodctl({QStringLiteral("report"), QStringLiteral("--ledger"), url}, env);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("~/.pgpass") && run.err.contains("PGPASSWORD") &&
                 !run.err.contains(FPgServer.password.toUtf8()),
             run.err.constData());
    env.insert(QStringLiteral("NETMODCTL_LEDGER"), url);
    QCOMPARE(netmodctl({QStringLiteral("export")}, env).exitCode, 2);
}

QTEST_GUILESS_MAIN(tst_ULedger)
#include "tst_ULedger.moc"
