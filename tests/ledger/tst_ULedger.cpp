// The production ledger against real engines: SQLite files and the
// PostgreSQL server the test fixture started (tests/pg-server.sh). What the
// ledger wrote is read back through netmodctl's export and report, or SQL.
#include "TLedgerFixture.h"
#include "ledger/ULedgerSchema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <QXmlStreamReader>

#include <memory>
#include <unistd.h>

using namespace ledgerfixture;

namespace {

// A person's release of a module they destroyed.
TLedgerRelease scrapped()
{
    // The release time stays as the type leaves it. That is enough for one call, but a test that
    // repeats a release must set it, because the ledger knows a repeated release by its time as
    // well.
    TLedgerRelease release;
    release.by = QStringLiteral("Ann");
    release.reason = QStringLiteral("dropped on the floor");
    release.how = TReleaseHow::Scrapped;
    return release;
}

} // namespace

// Qt Test runs the private slots in the order declared and feeds a slot X with the rows of X_data,
// which the test reads back with QFETCH. Nearly every test asks the fixture for a fresh ledger per
// row, so NODE IDs start free and the exact numbers below can be expected. A test that shared a
// ledger with another would make those numbers depend on the order of the slots.
class tst_ULedger : public QObject, private TLedgerFixture
{
    Q_OBJECT

private slots:
    // Qt Test calls this before the first test, and a failure here stops all the others from
    // running, so the checks it makes are preconditions for the whole class.
    void initTestCase();
    void reserveTakesLowestFree_data();
    void reserveTakesLowestFree();
    void resultsHoldOrFree_data();
    void resultsHoldOrFree();
    // The inline _data slots supply just the engine column. Tests that vary something else as well
    // have their own _data function further down.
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
    void readersNeverWrite_data();
    void readersNeverWrite();
    void damageIsRefused_data();
    void damageIsRefused();
    void upgradeFromVersion1_data();
    void upgradeFromVersion1();
    void unitsAndHistory_data() { addEngines(); }
    void unitsAndHistory();
    void releaseKeepsWhoWhyAndHow_data() { addEngines(); }
    void releaseKeepsWhoWhyAndHow();
    void recordsWaitingForAPerson_data() { addEngines(); }
    void recordsWaitingForAPerson();
    void pullsMissNoRecord_data() { addEngines(); }
    void pullsMissNoRecord();
    void repeatedCallFindsItsRecord_data() { addEngines(); }
    void repeatedCallFindsItsRecord();

private:
    // Declared outside the slots section, so Qt Test doesn't run it as a test. Its QVERIFY marks
    // the running test as failed and returns from this helper, not from the test that called it.
    void makeVersion1Ledger(const QString& spec);
};

void tst_ULedger::initTestCase()
{
    // The folder must exist before the tests run: the password file and the mount point of later
    // tests are made in it.
    QVERIFY(FDir.isValid());
    // The server is part of the test: without it this is a failure, not a skip.
    QVERIFY2(useServer(QStringLiteral(NETMOD_PG_INFO)),
             "the PostgreSQL server of the test fixture did not start (tests/pg-server.sh)");
}

void tst_ULedger::reserveTakesLowestFree_data()
{
    addEngines();
}

// Walks one range through taking, freeing and taking again, then reads the outcome through
// netmodctl's export, so that an error the ledger makes both when writing and when reading can't
// hide itself.
void tst_ULedger::reserveTakesLowestFree()
{
    QFETCH(QString, engine);
    const QString spec = freshLedger(engine);
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    QList<TLedgerRecord> taken;
    // reserve() fills in the id and the NODE ID of the record it is given, so the copies kept in
    // the list can be completed later. The four calls take 0100 to 0103.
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
    // An ok result keeps 0100 held. The lowest free NODE ID is therefore 0101, freed by the
    // refusal above, and not the start of the range.
    QVERIFY(ledger->complete(taken[0].id, TLedgerResult::Ok, QStringLiteral("ok"), taken[0].written,
                             QDateTime::currentDateTimeUtc()));
    TLedgerRecord again = newRecord();
    QCOMPARE(ledger->reserve(again, 0x0100, 0x01FF), TReserveStatus::Reserved);
    QCOMPARE(again.nodeId, quint16(0x0101));
    // With 0101 taken again, 0100 to 0103 are all held: one as ok, three as pending. The search
    // has to go past them to 0104.
    TLedgerRecord next = newRecord();
    QCOMPARE(ledger->reserve(next, 0x0100, 0x01FF), TReserveStatus::Reserved);
    QCOMPARE(next.nodeId, quint16(0x0104));
    // Another NET ID has its own NODE IDs; a range starting higher starts there.
    TLedgerRecord other = newRecord(QStringLiteral("A"), QStringLiteral("/dev/ttyUSB0"), 0xABCD);
    // What is held counts per pair of NET ID and NODE ID, so 0100 is free here although the first
    // NET ID holds it.
    QCOMPARE(ledger->reserve(other, 0x0100, 0x01FF), TReserveStatus::Reserved);
    QCOMPARE(other.nodeId, quint16(0x0100));
    // 0105 is free too, but it lies below the start of this range and must not be given out.
    TLedgerRecord high = newRecord();
    QCOMPARE(ledger->reserve(high, 0x0180, 0x01FF), TReserveStatus::Reserved);
    QCOMPARE(high.nodeId, quint16(0x0180));

    // Read back through export: the pending record carries the block to be
    // written, with its NODE ID in it.
    const QJsonArray records = exported(spec).value(QStringLiteral("records")).toArray();
    // Four first records, then again, next, other and high make eight. The refused record stays in
    // the ledger although its NODE ID went to a later one.
    QCOMPARE(records.size(), 8);
    const QJsonObject last = records.last().toObject();
    QCOMPARE(last.value(QStringLiteral("result")).toString(), QStringLiteral("pending"));
    QCOMPARE(last.value(QStringLiteral("node_id")).toString(), QStringLiteral("0180"));
    QCOMPARE(last.value(QStringLiteral("net_id")).toString(), QStringLiteral("000001E5"));
    // The record was built before its NODE ID was known, so reserve() must put the ID into the
    // parameter block before it stores the block. Otherwise the ledger would keep a block that
    // differs from what goes into the module.
    QCOMPARE(last.value(QStringLiteral("written")).toObject().value(QStringLiteral("node_id")),
             QJsonValue(QStringLiteral("0180")));
    // Index 6 is the seventh record made, the one of the other NET ID. The block shows that NET ID
    // with eight hex digits, where a NODE ID has four.
    const QJsonObject otherNet = records.at(6).toObject();
    QCOMPARE(otherNet.value(QStringLiteral("written")).toObject().value(QStringLiteral("net_id")),
             QJsonValue(QStringLiteral("0000ABCD")));
    QCOMPARE(last.value(QStringLiteral("station")).toString(), QStringLiteral("A"));
    QCOMPARE(last.value(QStringLiteral("operator")).toString(), QStringLiteral("Kim"));
    // Nobody completed this record, so it has no end time. Export gives null for that rather than
    // an empty text.
    QVERIFY(last.value(QStringLiteral("ended")).isNull());
    const QJsonObject first = records.first().toObject();
    QCOMPARE(first.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    // complete() was given the written block as the one read back, so both must come out with the
    // same raw bytes.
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
    // The holds column says whether the NODE ID stays taken after complete() with that result.
    // Eight results on two engines give sixteen rows.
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

// Asks the ledger indirectly: the first record takes 0300 and ends with the result of the row, and
// the next reservation shows whether 0300 came free.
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
    // For Ok the next ID is 0301, because 0300 is still held. For Refused it is 0300 again. The
    // range leaves room for both, so neither case can run into its end.
    TLedgerRecord next = newRecord();
    QCOMPARE(ledger->reserve(next, 0x0300, 0x0310), TReserveStatus::Reserved);
    QCOMPARE(next.nodeId, quint16(holds ? 0x0301 : 0x0300));
}

// Covers the edges of a range: its last ID, the ID after that, a range of one, and a first ID
// above the last.
void tst_ULedger::rangeEnd()
{
    QFETCH(QString, engine);
    auto ledger = openLedger(freshLedger(engine));
    QVERIFY(ledger);
    // FFFF is the highest value a quint16 holds. A search that stepped past it in that type would
    // wrap round to 0000 and give out an ID outside the range.
    for (const quint16 expected : {quint16(0xFFFE), quint16(0xFFFF)}) {
        TLedgerRecord r = newRecord();
        QCOMPARE(ledger->reserve(r, 0xFFFE, 0xFFFF), TReserveStatus::Reserved);
        QCOMPARE(r.nodeId, expected);
    }
    // A full range has a status of its own, apart from Failed, so that a caller can tell it from a
    // database error. The record keeps id 0, the sign that nothing was stored for it.
    TLedgerRecord r = newRecord();
    QCOMPARE(ledger->reserve(r, 0xFFFE, 0xFFFF), TReserveStatus::RangeUsedUp);
    QCOMPARE(r.id, 0);
    // A single-ID range across a block boundary, and a range given backwards.
    QCOMPARE(ledger->reserve(r, 0x00FF, 0x00FF), TReserveStatus::Reserved);
    // 00FF is 255, the last ID of the first block of 256. The record that was turned away above
    // can be used again for this call.
    QCOMPARE(r.nodeId, quint16(0x00FF));
    TLedgerRecord backwards = newRecord();
    // 0200 to 01FF contains no ID at all. That counts as a wrong call and comes back as Failed
    // with a message, not as RangeUsedUp.
    QCOMPARE(ledger->reserve(backwards, 0x0200, 0x01FF), TReserveStatus::Failed);
    QVERIFY(!ledger->lastError().isEmpty());
}

// Fills blocks completely and frees single IDs in them in two ways, by a result and by a release.
// If either way left a block looking full, the search would pass over it and go on to 0205.
void tst_ULedger::freedIdsInFullBlocksComeBack()
{
    QFETCH(QString, engine);
    auto ledger = openLedger(freshLedger(engine));
    QVERIFY(ledger);
    // Two whole blocks of 256 and a little more.
    QList<TLedgerRecord> taken;
    // 0x205 is 517, two times 256 plus 5, so IDs 0000 to 0204 are taken and the third block is
    // begun but not full.
    for (int i = 0; i < 0x205; ++i) {
        TLedgerRecord r = newRecord();
        QCOMPARE(ledger->reserve(r, 0x0000, 0xFFFF), TReserveStatus::Reserved);
        QCOMPARE(r.nodeId, quint16(i));
        taken << r;
    }
    // Lost frees its NODE ID at once. 01FE is 510, near the end of the second block.
    QVERIFY(ledger->complete(taken[0x1FE].id, TLedgerResult::Lost, {}, std::nullopt,
                             QDateTime::currentDateTimeUtc()));
    // Unknown goes on holding 0005, since the module may carry it. The release below is what frees
    // it, so the first block gets its gap by the other way.
    QVERIFY(ledger->complete(taken[0x0005].id, TLedgerResult::Unknown, {}, std::nullopt,
                             QDateTime::currentDateTimeUtc()));
    TLedgerRecord held;
    QCOMPARE(ledger->release(NetId, 0x0005, scrapped(), held), TReleaseStatus::Released);
    // The gaps come back lowest first: 0005 in the first block, 01FE in the second. After that
    // both blocks are full again and the next ID is 0205, the one after the highest given before.
    for (const quint16 expected : {quint16(0x0005), quint16(0x01FE), quint16(0x0205)}) {
        TLedgerRecord r = newRecord();
        QCOMPARE(ledger->reserve(r, 0x0000, 0xFFFF), TReserveStatus::Reserved);
        QCOMPARE(r.nodeId, expected);
    }
    // A range inside a full block, and one that ends inside it.
    TLedgerRecord r = newRecord();
    // The whole range lies in the full first block, so it is used up although free IDs exist
    // higher up.
    QCOMPARE(ledger->reserve(r, 0x0010, 0x0020), TReserveStatus::RangeUsedUp);
    // 01F0 to 01FF are held in the full second block, and 0200 to 0205 are held in the third, the
    // last of them since the loop above. The first free ID in this range is 0206.
    QCOMPARE(ledger->reserve(r, 0x01F0, 0x0210), TReserveStatus::Reserved);
    QCOMPARE(r.nodeId, quint16(0x0206));
}

// Shows that the rule against double holding lives in the database itself, where it also binds a
// writer that does not use TLedger, and that a ledger with a higher schema version is refused.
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
    // Taking the value without a check is fine here: the same text was parsed to open the ledger a
    // few lines above.
    const TLedgerAddress parsed = *parseLedgerAddress(spec, error);
    // The connection gets a name of its own, so it stands beside the one the ledger has open and
    // can be removed by that name at the end.
    QSqlDatabase raw = QSqlDatabase::addDatabase(
        engine == QLatin1String("sqlite") ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"),
        QStringLiteral("raw"));
    raw.setDatabaseName(engine == QLatin1String("sqlite") ? parsed.path : parsed.database);
    raw.setHostName(parsed.host);
    raw.setPort(parsed.port);
    raw.setUserName(parsed.user);
    QVERIFY2(raw.open(), qPrintable(raw.lastError().text()));
    // Inserts a row for NODE ID 256, which is 0100, the one the ledger has just reserved. The
    // three calls differ only in the result, so the result alone decides whether the row is let
    // in.
    const auto insert = [&raw](const char* result) {
        QSqlQuery q(raw);
        q.prepare(QStringLiteral(
            "INSERT INTO records (started, station, port, operator, tool_version, profile_name, "
            "profile_sha256, model, version, net_id, node_id, result, message, written) VALUES "
            "('2026-12-15T10:00:00.000Z', 'B', 'p', '', '', '', '', '', '', :n, 256, :r, '', '')"));
        // A NET ID is an unsigned 32-bit number. As a qint64 its upper half stays positive, which
        // a signed 32-bit value could not do.
        q.bindValue(QStringLiteral(":n"), qint64(NetId));
        q.bindValue(QStringLiteral(":r"), QString::fromLatin1(result));
        return q.exec();
    };
    // Ok and unknown hold a NODE ID and collide with the pending record. A refused row holds
    // nothing, so any number of them may name the same ID.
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
        QVERIFY(q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) && q.next());
        QCOMPARE(q.value(0).toInt(), LedgerSchemaVersion);
        QVERIFY(q.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)")
                           .arg(LedgerSchemaVersion + 1)));
        // Ends the statement before other connections open the same database, so that no open
        // cursor of this one is left to get in their way.
        q.finish();
        // A reader is turned away as well as a station, because a newer version may have given the
        // tables a meaning this program does not know.
        for (const TLedgerAccess access : {TLedgerAccess::ReadWrite, TLedgerAccess::ReadOnly}) {
            TLedger newer;
            QVERIFY(!newer.open(parsed, access));
            QVERIFY2(newer.lastError().contains(
                         QStringLiteral("schema version %1 is newer").arg(LedgerSchemaVersion + 1)),
                     qPrintable(newer.lastError()));
        }
    }
    raw.close();
    // Qt wants no handle or query left on a connection when it is removed. The query went with the
    // block above, and assigning an empty handle drops the last reference before removeDatabase().
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
}

void tst_ULedger::pendingAndOkRecordsAreFound()
{
    QFETCH(QString, engine);
    auto ledger = openLedger(freshLedger(engine));
    QVERIFY(ledger);
    // The records differ so that each condition of the search has something to leave out: a2 has
    // another port, b1 another station, and a3 matches both but is completed below and no longer
    // pending.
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
    // Compared as milliseconds since the epoch, so the times must be the same instant but may be
    // expressed in different time zones.
    QCOMPARE(pending->first().started.toMSecsSinceEpoch(), a1.started.toMSecsSinceEpoch());

    const auto ok = ledger->okRecord(NetId, a3.nodeId);
    QVERIFY(ok);
    QCOMPARE(ok->id, a3.id);
    QCOMPARE(ok->readBack, std::optional<TParamBlock>(a3.written));
    // The record of this NODE ID is pending, so there is no ok record to find. The empty error
    // that follows matters: it is how a caller tells that nothing was found from a query that
    // failed.
    QVERIFY(!ledger->okRecord(NetId, a1.nodeId));
    QVERIFY(ledger->lastError().isEmpty());
    QVERIFY(!ledger->okRecord(NetId + 1, a3.nodeId));
}

// Takes one record of each kind through netmodctl's release and checks the exit codes: 2 for a
// refusal or a bad argument, 8 when nothing holds the NODE ID, and 0 when it was freed.
void tst_ULedger::releaseRules()
{
    QFETCH(QString, engine);
    const QString spec = freshLedger(engine);
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    // The order of the reservations below fixes the numbers used from here on: 0200 for unknown,
    // 0201 for ok and 0202 for pending.
    TLedgerRecord unknown = newRecord(), ok = newRecord(), pending = newRecord();
    QCOMPARE(ledger->reserve(unknown, 0x0200, 0x02FF), TReserveStatus::Reserved);
    QCOMPARE(ledger->reserve(ok, 0x0200, 0x02FF), TReserveStatus::Reserved);
    QCOMPARE(ledger->reserve(pending, 0x0200, 0x02FF), TReserveStatus::Reserved);
    QCOMPARE(pending.nodeId, quint16(0x0202));
    QVERIFY(ledger->complete(unknown.id, TLedgerResult::Unknown, QStringLiteral("no answer"),
                             std::nullopt, QDateTime::currentDateTimeUtc()));
    QVERIFY(ledger->complete(ok.id, TLedgerResult::Ok, {}, ok.written,
                             QDateTime::currentDateTimeUtc()));
    // Who releases is the login name unless --operator says otherwise.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set in the environment of the child process only, so that the name expected in the export
    // does not depend on who runs the test.
    env.insert(QStringLiteral("USER"), QStringLiteral("line-lead"));
    // The NET ID is given as 1e5, in lower case and without leading zeros. It has to mean the same
    // as the 000001E5 that the export prints.
    const auto release = [&spec, &env](const char* node, const QStringList& more = {}) {
        return netmodctl(QStringList{QStringLiteral("release"), QStringLiteral("--net-id"),
                                     QStringLiteral("1e5"), QStringLiteral("--node-id"),
                                     QString::fromLatin1(node), QStringLiteral("--reason"),
                                     QStringLiteral("module reset"), QStringLiteral("--scrapped"),
                                     QStringLiteral("--ledger"), spec} +
                             more,
                         env);
    };
    // An ok record belongs to a configured module: refused, still held, also
    // with --force.
    for (const QStringList& more : {QStringList(), QStringList{QStringLiteral("--force")}}) {
        // --force must make no difference here. Freeing the ID of a configured module would let a
        // second module get the same one.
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
    // With --json the refusal goes to both outputs. The error in the JSON must be the text of
    // stderr without the program's prefix and the line end, and the record that holds the ID comes
    // along so a caller can show it.
    const QJsonObject refusal = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(refusal.value(QStringLiteral("result")).toString(), QStringLiteral("held"));
    QCOMPARE(refusal.value(QStringLiteral("error")).toString(),
             QString::fromUtf8(run.err).mid(QStringLiteral("netmodctl: ").size()).trimmed());
    QCOMPARE(refusal.value(QStringLiteral("record"))
                 .toObject()
                 .value(QStringLiteral("result"))
                 .toString(),
             QStringLiteral("pending"));
    // After this the ledger has the pending record as released, so 0202 is free, while 0201 stays
    // held.
    run = release("0202", {QStringLiteral("--force")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith("Released NODE ID 0202") && run.out.contains("pending"),
             run.out.constData());
    // The unknown one is freed without --force, and the output says what held it.
    run = release("200");
    // The ID was typed as 200, short of a digit, and the answer shows it as 0200. The record's id
    // in the output tells the person which record was freed.
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("0200") && run.out.contains("unknown") &&
                 run.out.contains(QByteArray::number(unknown.id)),
             run.out.constData());
    // The release before this one has freed the ID. Another one finds no holder, which gets exit
    // code 8, apart from the 2 of a refusal.
    run = release("0200");
    QCOMPARE(run.exitCode, 8);
    QVERIFY2(run.err.contains("no record holds NODE ID 0200"), run.err.constData());
    // As a hex number 12345 is above FFFF. It must be refused as an argument and not be cut down
    // to 2345, which would name a different module.
    run = release("12345");
    QCOMPARE(run.exitCode, 2);
    // 0200 and 0202 are free by now, and the lower one is given first.
    TLedgerRecord next = newRecord();
    QCOMPARE(ledger->reserve(next, 0x0200, 0x02FF), TReserveStatus::Reserved);
    QCOMPARE(next.nodeId, quint16(0x0200));
    // The record stays, marked as freed by a person, who and what it was kept
    // as data beside the station's own message.
    const QJsonArray records = exported(spec).value(QStringLiteral("records")).toArray();
    const QJsonObject freed = records.first().toObject();
    QCOMPARE(freed.value(QStringLiteral("result")).toString(), QStringLiteral("released"));
    QCOMPARE(freed.value(QStringLiteral("message")).toString(), QStringLiteral("no answer"));
    const QJsonObject how = freed.value(QStringLiteral("release")).toObject();
    QCOMPARE(how.value(QStringLiteral("was")).toString(), QStringLiteral("unknown"));
    QCOMPARE(how.value(QStringLiteral("how")).toString(), QStringLiteral("scrapped"));
    QCOMPARE(how.value(QStringLiteral("by")).toString(), QStringLiteral("line-lead"));
    QCOMPARE(how.value(QStringLiteral("reason")).toString(), QStringLiteral("module reset"));
    QCOMPARE(records.at(1).toObject().value(QStringLiteral("result")).toString(),
             QStringLiteral("ok"));
    // The two refused attempts on the ok record left no trace in it.
    QVERIFY(records.at(1).toObject().value(QStringLiteral("release")).isNull());
    QCOMPARE(records.at(2)
                 .toObject()
                 .value(QStringLiteral("release"))
                 .toObject()
                 .value(QStringLiteral("was"))
                 .toString(),
             QStringLiteral("pending"));
}

// Gives eight rows: both engines with threads and with processes, then PostgreSQL with two
// stricter isolation levels, again with threads and with processes.
void tst_ULedger::concurrentStationsNeverShareAnId_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("processes");
    QTest::addColumn<QString>("isolation"); // the database's default; empty: the server's
    for (const char* engine : {"sqlite", "postgresql"}) {
        QTest::addRow("%s, two threads", engine) << QString::fromLatin1(engine) << false << "";
        QTest::addRow("%s, two processes", engine) << QString::fromLatin1(engine) << true << "";
    }
    // At these levels PostgreSQL may abort one of two conflicting transactions with a
    // serialization failure. The test accepts no error from either station, so such an abort must
    // not reach the caller of reserve().
    for (const char* isolation : {"serializable", "repeatable read"}) {
        QTest::addRow("postgresql %s, two threads", isolation)
            << "postgresql" << false << QString::fromLatin1(isolation);
        QTest::addRow("postgresql %s, two processes", isolation)
            << "postgresql" << true << QString::fromLatin1(isolation);
    }
}

// Two stations reserve from overlapping ranges as fast as they can. Afterwards the IDs must be
// distinct and leave no gap, which shows both that none was given twice and that none was lost to
// an attempt that had to be repeated.
void tst_ULedger::concurrentStationsNeverShareAnId()
{
    QFETCH(QString, engine);
    QFETCH(bool, processes);
    QFETCH(QString, isolation);
    const QString spec = freshLedger(engine, isolation);
    // Both open the new ledger at once, so creating the tables races too.
    constexpr int PerStation = 120;
    // The second station starts at 0040, so the first has 64 IDs to itself and they compete from
    // there on. The first needs 120, more than those 64, so it fills the lower part and takes its
    // other 56 from the shared one.
    const quint16 firsts[2] = {0x0000, 0x0040};
    QList<quint16> got[2];
    QString errors[2];
    if (processes) {
        // Both probes are started before either is waited for, otherwise they would run one after
        // the other. The probe reads the two range ends as hex and the count as decimal, and the
        // arguments are written to match.
        QProcess stations[2];
        for (int s = 0; s < 2; ++s)
            stations[s].start(QStringLiteral(LEDGERPROBE_PATH),
                              {spec, QString::number(firsts[s], 16), QStringLiteral("1FF"),
                               QString::number(PerStation), QStringLiteral("S%1").arg(s)});
        for (int s = 0; s < 2; ++s) {
            QVERIFY(stations[s].waitForFinished(120000));
            // A probe that can't open the ledger or reserve an ID prints the reason here and
            // stops. That text fails the test below, where the number of IDs is checked as well.
            errors[s] = QString::fromUtf8(stations[s].readAllStandardError());
            // The output ends with a line end, so the split leaves an empty last piece, which must
            // not be read as an ID.
            for (const QByteArray& line : stations[s].readAllStandardOutput().split('\n'))
                if (!line.isEmpty())
                    got[s] << quint16(line.toUInt(nullptr, 16));
        }
    }
    // In the rows with processes the loop starts nothing and these pointers stay null, which is
    // why the wait below tests for it.
    std::unique_ptr<QThread> threads[2];
    for (int s = 0; s < 2 && !processes; ++s) {
        // The station number is captured by value, because the loop goes on counting while the
        // thread runs. Each thread writes only to its own element of got and errors, and the test
        // reads them after the wait, so no lock is needed.
        threads[s].reset(QThread::create([&, s] {
            // Qt lets a database connection be used only in the thread that created it, so the
            // ledger has to be made and opened in here.
            TLedger ledger; // a connection of this thread's own
            QString error;
            if (!ledger.open(*parseLedgerAddress(spec, error))) {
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
    // Checked before the counts, so that a station that stopped early is reported with its reason
    // and not just as too few IDs.
    QVERIFY2(errors[0].isEmpty() && errors[1].isEmpty(),
             qPrintable(errors[0] + QStringLiteral(" / ") + errors[1]));
    QCOMPARE(got[0].size(), PerStation);
    QCOMPARE(got[1].size(), PerStation);
    // A set drops duplicates. A size below 120 would mean that one station got the same ID twice;
    // an intersection would mean that both got it.
    const QSet<quint16> a(got[0].begin(), got[0].end()), b(got[1].begin(), got[1].end());
    QCOMPARE(a.size(), PerStation);
    QCOMPARE(b.size(), PerStation);
    QVERIFY2(!a.intersects(b), "two stations got the same NODE ID");
    // Both took the lowest free each time, so together they hold no gap.
    QSet<quint16> all = a + b;
    // Two times 120 is 240, so the IDs must be 0000 to 00EF: 64 below 0040, and from there the 56
    // of the first station and the 120 of the second.
    for (int id = 0; id < 2 * PerStation; ++id)
        QVERIFY2(all.contains(quint16(id)), qPrintable(QString::number(id, 16)));
}

// A program pulling new records while two stations write: one reserving
// (and completing) NODE IDs, one noting modules it found configured. Each
// pull takes the records after the last id it got, up to the first pending
// one; every record comes exactly once however the writes interleave.
void tst_ULedger::pullsMissNoRecord()
{
    QFETCH(QString, engine);
    const QString spec = freshLedger(engine);
    // Opening the reader first creates the tables, so the two stations start on a ledger that is
    // ready and the race is about records alone.
    auto reader = openLedger(spec);
    QVERIFY(reader);
    constexpr int PerStation = 150;
    QString errors[2];
    // Counts the stations still at work. It is atomic because both threads lower it while this one
    // reads it.
    std::atomic<int> running{2};
    const auto station = [&](int s) {
        return QThread::create([&, s] {
            TLedger ledger;
            QString error;
            if (!ledger.open(*parseLedgerAddress(spec, error)))
                errors[s] = ledger.lastError();
            for (int i = 0; i < PerStation && errors[s].isEmpty(); ++i) {
                // The stations use neighbouring NET IDs, so they do not compete for NODE IDs. What
                // they share is the sequence of record ids, and that is what the pull depends on.
                TLedgerRecord r = newRecord(QStringLiteral("S%1").arg(s), {}, NetId + quint32(s));
                // The first station makes each record in two steps, so it is pending for a while.
                // The second sets result and NODE ID itself and notes the record in one step,
                // which can put finished records behind a pending one.
                const bool done =
                    s == 0 ? ledger.reserve(r, 0x0000, 0x0FFF) == TReserveStatus::Reserved &&
                                 ledger.complete(r.id, TLedgerResult::Ok, {}, r.written,
                                                 QDateTime::currentDateTimeUtc())
                           : (r.result = TLedgerResult::Already, r.nodeId = quint16(i),
                              ledger.note(r));
                if (!done)
                    errors[s] = ledger.lastError();
            }
            // Reached after an error too. Without it the pulling loop would wait for a station
            // that has already given up.
            --running;
        });
    };
    std::unique_ptr<QThread> threads[2] = {std::unique_ptr<QThread>(station(0)),
                                           std::unique_ptr<QThread>(station(1))};
    for (auto& t : threads)
        t->start();
    QList<qint64> pulled;
    qint64 last = 0;
    for (bool more = true; more;) {
        // Read before the query, and the order matters. If it is 0 here, all writes are done and
        // the query sees them. Read after the query, it could turn 0 just after a station added
        // its last record, and the loop would end without that record.
        more = running > 0;
        TRecordFilter after;
        // The filter leaves out the record with this id itself, so a record that was pulled does
        // not come a second time.
        after.afterRecord = last;
        const std::optional<QList<TLedgerRecord>> records = reader->records(after);
        QVERIFY2(records, qPrintable(reader->lastError()));
        for (const TLedgerRecord& r : *records) {
            // Stops in front of the pending record and leaves the last id where it is. With 7 ok,
            // 8 pending and 9 already, this pull takes 7, and the next asks for what follows 7 and
            // gets 8 once it is completed. Going on to 9 would lose 8 for good.
            if (r.result == TLedgerResult::Pending) {
                more = true;
                break;
            }
            pulled << r.id;
            last = r.id;
        }
    }
    for (auto& t : threads)
        QVERIFY(t->wait(120000));
    QVERIFY2(errors[0].isEmpty() && errors[1].isEmpty(),
             qPrintable(errors[0] + QStringLiteral(" / ") + errors[1]));
    const std::optional<QList<TLedgerRecord>> records = reader->records({});
    QVERIFY2(records, qPrintable(reader->lastError()));
    QList<qint64> all;
    for (const TLedgerRecord& r : *records)
        all << r.id;
    // Sorted, so that the comparison tests the order of the pulls and not the order in which an
    // unfiltered query returns records.
    std::sort(all.begin(), all.end());
    QCOMPARE(all.size(), 2 * PerStation);
    // One comparison covers all three promises: a missing id, a double one or one out of order
    // makes the lists differ. A record that became visible after a higher id had been pulled would
    // show up here as missing.
    QCOMPARE(pulled, all);
}

void tst_ULedger::ledgerSpecs_data()
{
    // The meaning of the detail column depends on the kind: the path for a file, user, host, port
    // and database for a server, and a piece of the expected message for an address that is
    // refused.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind"); // -1: refused
    QTest::addColumn<QString>("detail");
    QTest::newRow("none") << "none" << int(TLedgerAddress::TKind::None) << "";
    QTest::newRow("file") << "/var/lib/l.sqlite" << int(TLedgerAddress::TKind::SQLite)
                          << "/var/lib/l.sqlite";
    QTest::newRow("url") << "postgresql://line@db.example:5433/prod"
                         << int(TLedgerAddress::TKind::PostgreSQL) << "line db.example 5433 prod";
    // An address without a port gives -1, which is not a port number and so can't be mistaken for
    // one. This row also shows that postgres is taken as the scheme, like postgresql.
    QTest::newRow("url without port")
        << "postgres://line@db/prod" << int(TLedgerAddress::TKind::PostgreSQL) << "line db -1 prod";
    // A socket folder contains slashes, which would end the host part of a URL. It is therefore
    // written with %2F and must come out decoded as /run/pg.
    QTest::newRow("socket folder")
        << "postgresql://line@%2Frun%2Fpg/prod" << int(TLedgerAddress::TKind::PostgreSQL)
        << "line /run/pg -1 prod";
    QTest::newRow("password") << "postgresql://line:secret@db/prod" << -1 << "~/.pgpass";
    // The colon alone is enough to refuse the address, even with nothing after it.
    QTest::newRow("empty password") << "postgresql://line:@db/prod" << -1 << "PGPASSWORD";
    QTest::newRow("password, and options")
        << "postgresql://line:secret@db:5432/prod?ssl=1" << -1 << "~/.pgpass";
    QTest::newRow("password, no user") << "postgresql://:secret@db/prod" << -1 << "~/.pgpass";
    QTest::newRow("no database") << "postgresql://line@db" << -1 << "dbname";
    // 99999 is above 65535, the highest port number there is. The address is refused as a whole
    // and the message shows the expected form.
    QTest::newRow("bad port") << "postgresql://line@db:99999/prod" << -1 << "dbname";
    QTest::newRow("other engine") << "mysql://line@db/prod" << -1 << "unknown kind";
    // It would look like a ledger and keep nothing; "none" says so.
    QTest::newRow("in memory") << ":memory:" << -1 << "or none to run without";
}

void tst_ULedger::ledgerSpecs()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, detail);
    QString error;
    const std::optional<TLedgerAddress> spec = parseLedgerAddress(text, error);
    // Besides the hint, the message must not repeat the password from the address, as messages end
    // up on screens and in logs.
    if (kind < 0) {
        QVERIFY(!spec);
        QVERIFY2(error.contains(detail), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("secret")), qPrintable(error));
        return;
    }
    QVERIFY2(spec, qPrintable(error));
    QCOMPARE(int(spec->kind), kind);
    if (spec->kind == TLedgerAddress::TKind::SQLite)
        QCOMPARE(spec->path, detail);
    if (spec->kind == TLedgerAddress::TKind::PostgreSQL)
        QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                     .arg(spec->user, spec->host)
                     .arg(spec->port)
                     .arg(spec->database),
                 detail);
}

// Goes through the places libpq takes a password from and runs netmodctl with a changed copy of
// the environment each time, so the test's own connections are not affected.
void tst_ULedger::passwordComesFromLibpq()
{
    const QString spec = freshLedger(QStringLiteral("postgresql"));
    QVERIFY(openLedger(spec)); // a report reads a ledger, it never makes one
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList report{QStringLiteral("report"), QStringLiteral("--ledger"), spec};
    // No password anywhere: the server asks for one and the message says where.
    env.remove(QStringLiteral("PGPASSWORD"));
    // The run has to fail with exit code 1, as an error on opening, unlike the 2 of an address
    // that is refused before any connection.
    TRun run = netmodctl(report, env);
    QCOMPARE(run.exitCode, 1);
    // The message names the server and database, not the user.
    const QByteArray shown = "database " + spec.section(u'/', -1).toUtf8() + " on 127.0.0.1:";
    QVERIFY2(run.err.contains(shown) && run.err.contains("opening"), run.err.constData());
    QVERIFY2(!run.err.contains(spec.toUtf8()), run.err.constData());
    // A .pgpass file, as libpq reads it.
    const QString pgpass = FDir.filePath(QStringLiteral("pgpass"));
    QFile file(pgpass);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A line of this file holds host, port, database, user and password, divided by colons. The
    // star stands for any database, which is needed because the ledger's database is made anew for
    // the test.
    file.write(QStringLiteral("127.0.0.1:%1:*:%2:%3\n")
                   .arg(FPgServer.port)
                   .arg(FPgServer.user, FPgServer.password)
                   .toUtf8());
    file.close();
    // On Unix libpq ignores a password file that the group or others can access, so the mode must
    // be narrowed before the file is used.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    env.insert(QStringLiteral("PGPASSFILE"), pgpass);
    run = netmodctl(report, env);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // PGPASSWORD, with a wrong one first.
    env.remove(QStringLiteral("PGPASSFILE"));
    // The file's variable is removed first, so the result shows what PGPASSWORD does by itself:
    // the wrong value fails, the right one works.
    env.insert(QStringLiteral("PGPASSWORD"), QStringLiteral("wrong"));
    QCOMPARE(netmodctl(report, env).exitCode, 1);
    env.insert(QStringLiteral("PGPASSWORD"), FPgServer.password);
    QCOMPARE(netmodctl(report, env).exitCode, 0);
    // A password in the URL is refused before any connection, from the
    // command line and from the environment alike.
    QString url = spec;
    // Puts a colon and the password in front of the @, which turns line@ into line:password@.
    url.replace(QStringLiteral("@"), QStringLiteral(":%1@").arg(FPgServer.password));
    run = netmodctl({QStringLiteral("report"), QStringLiteral("--ledger"), url}, env);
    // PGPASSWORD still has the right value here, so a connection could be made. Exit code 2 shows
    // that the address itself was refused.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("~/.pgpass") && run.err.contains("PGPASSWORD") &&
                 !run.err.contains(FPgServer.password.toUtf8()),
             run.err.constData());
    // export gets no --ledger here, so it takes the address from this variable, and the same rule
    // must hold for it.
    env.insert(QStringLiteral("NETMODCTL_LEDGER"), url);
    QCOMPARE(netmodctl({QStringLiteral("export")}, env).exitCode, 2);
}

namespace {

// What a station of the first version made: its tables word for word, and
// records of it, one released the way it released them.
const char* const Version1Tables[] = {
    "CREATE TABLE schema_version (version INTEGER NOT NULL)",
    "CREATE TABLE records (id %1, started %2 NOT NULL, ended %2, station TEXT NOT NULL, "
    "port TEXT NOT NULL, operator TEXT NOT NULL, tool_version TEXT NOT NULL, "
    "profile_name TEXT NOT NULL, profile_sha256 TEXT NOT NULL, model TEXT NOT NULL, "
    "version TEXT NOT NULL, net_id BIGINT NOT NULL, node_id INTEGER NOT NULL, "
    "result TEXT NOT NULL, message TEXT NOT NULL, written TEXT NOT NULL, read_back TEXT)",
    "CREATE UNIQUE INDEX records_held ON records (net_id, node_id) "
    "WHERE result IN ('pending','ok','mismatch','unverified','unknown')",
    "CREATE INDEX records_started ON records (started)",
    "CREATE INDEX records_pending ON records (station, port) WHERE result = 'pending'",
    "CREATE TABLE node_blocks (net_id BIGINT NOT NULL, block INTEGER NOT NULL, "
    "held INTEGER NOT NULL, PRIMARY KEY (net_id, block))",
    "INSERT INTO schema_version (version) VALUES (1)",
    "INSERT INTO records (started, ended, station, port, operator, tool_version, profile_name, "
    "profile_sha256, model, version, net_id, node_id, result, message, written, read_back) VALUES "
    "('2026-12-15T09:00:00.000Z', NULL, 'A', '/dev/ttyUSB0', 'Kim', '1.0', 'p.json', '', "
    "'NM433', 'V1.2', 485, 256, 'pending', '', '1401030703020101000001E50100', NULL), "
    "('2026-12-15T09:01:00.000Z', '2026-12-15T09:01:05.000Z', 'A', '/dev/ttyUSB0', 'Kim', '1.0', "
    "'p.json', '', 'NM433', 'V1.2', 485, 257, 'ok', 'recorded ok', "
    "'1401030703020101000001E50101', '1401030703020101000001E50101'), "
    "('2026-12-15T09:02:00.000Z', '2026-12-15T09:02:05.000Z', 'B', '/dev/ttyUSB1', 'Lee', '1.0', "
    "'p.json', '', 'NM433', 'V1.2', 485, 258, 'unknown', 'no answer', "
    "'1401030703020101000001E50102', NULL), "
    "('2026-12-15T09:03:00.000Z', '2026-12-15T09:03:05.000Z', 'B', '/dev/ttyUSB1', 'Lee', '1.0', "
    "'p.json', '', 'NM433', 'V1.2', 485, 259, 'released', "
    "'released by kim on vm at 2026-12-15 10:05:00 +01:00; was unknown: no answer', "
    "'1401030703020101000001E50103', NULL)",
    "INSERT INTO node_blocks (net_id, block, held) VALUES (485, 1, 3)",
};

// Hidden files are included, so a journal or any other file that a reader left beside the ledger
// shows up in the list.
QStringList folderListing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Reduces the records to their ids in the order they came, so one comparison checks both which
// were found and how they are sorted. An absent result becomes an empty list.
QList<qint64> idsOf(const std::optional<QList<TLedgerRecord>>& records)
{
    QList<qint64> ids;
    for (const TLedgerRecord& r : records.value_or(QList<TLedgerRecord>()))
        ids << r.id;
    return ids;
}

// Where a reader finds the ledger, as it is set up for each case.
enum class TTarget
{
    ReadOnlyFileOfAnotherUser,
    ReadOnlyMount,
    OtherProgramsDatabase,
    EmptyFile,
    Version1Ledger,
    SelectOnlyRole,
    EmptyDatabase
};

// How a ledger is damaged from outside.
enum class TDamage
{
    IndexLostARow,
    HeldIndexDropped
};

} // namespace

// Builds the old tables by plain SQL, because TLedger creates the present version only. The four
// records are 0100 to 0103; the first three are held and the last is released, which is why the
// count for block 1 is 3.
void tst_ULedger::makeVersion1Ledger(const QString& spec)
{
    // A SQLite ledger is given as a plain path, so the scheme at the front is enough to tell the
    // engines apart.
    const bool sqlite = !spec.startsWith(QLatin1String("postgresql:"));
    QStringList statements;
    if (sqlite)
        statements << QStringLiteral("PRAGMA journal_mode=WAL");
    // The two placeholders are the primary key and the time type, which differ between the
    // engines. replace() leaves a statement that has neither as it is, so all statements can go
    // through the same loop.
    for (const char* statement : Version1Tables)
        statements << QString::fromLatin1(statement)
                          .replace(QStringLiteral("%1"),
                                   sqlite ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                          : QStringLiteral("BIGSERIAL PRIMARY KEY"))
                          .replace(QStringLiteral("%2"),
                                   sqlite ? QStringLiteral("TEXT") : QStringLiteral("TIMESTAMPTZ"));
    QVERIFY(sql(spec, statements));
}

// A record count of -1 marks the cases where the reader fails and there is no list to count.
void tst_ULedger::readersNeverWrite_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("error");
    QTest::newRow("a ledger file of mode 0444, another user's")
        << int(TTarget::ReadOnlyFileOfAnotherUser) << 0 << 2 << "";
    QTest::newRow("a ledger on a read-only mount") << int(TTarget::ReadOnlyMount) << 0 << 2 << "";
    QTest::newRow("another program's database")
        << int(TTarget::OtherProgramsDatabase) << 1 << -1 << "not a ledger";
    QTest::newRow("an empty file") << int(TTarget::EmptyFile) << 1 << -1 << "not a ledger";
    QTest::newRow("a ledger of the first version, read as it is")
        << int(TTarget::Version1Ledger) << 0 << 4 << "";
    QTest::newRow("postgresql, a role that may only SELECT")
        << int(TTarget::SelectOnlyRole) << 0 << 2 << "";
    QTest::newRow("postgresql, an empty database")
        << int(TTarget::EmptyDatabase) << 1 << -1 << "not a ledger";
}

// report and export open the ledger to read: nothing in it or beside it
// changes, whatever it is, and what cannot be written does not stop them.
void tst_ULedger::readersNeverWrite()
{
    QFETCH(int, target);
    QFETCH(int, exitCode);
    QFETCH(int, records);
    QFETCH(QString, error);
    // Root is not bound by file modes and may mount, so the first two cases run differently
    // depending on it.
    const bool root = ::geteuid() == 0;
    // A folder another user may enter.
    QTemporaryDir folder;
    // A temporary folder is open to its owner alone. The reader that runs as another user would
    // fail at the folder already, before it got to the file whose mode is being tested.
    QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ExeOwner | QFile::ReadOther |
                                                     QFile::ExeOther));
    QString spec = folder.filePath(QStringLiteral("ledger.sqlite"));
    QString file = spec;
    QStringList prefix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString mount;
    // Runs at every way out, including the early return of a failed QVERIFY. It is declared after
    // the temporary folder and so runs before the folder is deleted, which would otherwise still
    // be mounted elsewhere.
    const auto unmount = qScopeGuard([&mount] {
        if (!mount.isEmpty())
            runs(QStringLiteral("umount"), {mount});
    });
    // Opening creates the ledger, and the two records take 0100 and 0101. The ledger is closed
    // when this returns, so the file can be changed or mounted afterwards.
    const auto twoRecords = [](const QString& at) {
        auto ledger = openLedger(at);
        for (int i = 0; ledger && i < 2; ++i) {
            TLedgerRecord r = newRecord();
            ledger->reserve(r, 0x0100, 0x01FF);
        }
    };
    switch (TTarget(target)) {
    case TTarget::ReadOnlyFileOfAnotherUser:
        twoRecords(spec);
        // Done after the ledger is closed: a station needs to write to the file to make the
        // records.
        QVERIFY(
            QFile::setPermissions(spec, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // Root may write any file: the reader is another user then.
        if (root)
            prefix =
                QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                            QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")};
        break;
    case TTarget::ReadOnlyMount: {
        if (!root)
            QSKIP("mounting needs root");
        twoRecords(spec);
        const QString at = FDir.filePath(QStringLiteral("read-only-mount"));
        QVERIFY(QDir().mkpath(at));
        // It takes two steps: a bind mount first takes over the options of the original, and the
        // remount then makes this view read-only. The folder itself stays writable at its old
        // path.
        const QString bound = mounted({QStringLiteral("--bind"), folder.path(), at});
        if (mountForbidden(bound))
            QSKIP(qPrintable(bound));
        QVERIFY2(bound.isEmpty(), qPrintable(bound));
        // Set as soon as the bind has worked and before the remount, so that the guard undoes it
        // even if the second step fails.
        mount = at;
        const QString readOnly =
            mounted({QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), at});
        QVERIFY2(readOnly.isEmpty(), qPrintable(readOnly));
        // The reader gets the path through the mount, while the file variable keeps the original
        // path. The state is thus read from the folder underneath.
        spec = at + QStringLiteral("/ledger.sqlite");
        break;
    }
    case TTarget::OtherProgramsDatabase:
        // A sound SQLite database, but without the ledger's tables. It must be turned away without
        // anything being added to it.
        QVERIFY(sql(spec, {QStringLiteral("CREATE TABLE notes (line TEXT)"),
                           QStringLiteral("INSERT INTO notes VALUES ('call Kim')")}));
        break;
    case TTarget::EmptyFile: {
        // SQLite accepts a file of no bytes as an empty database, so opening succeeds and a
        // program that then set up its tables would turn it into a ledger. A reader must leave it
        // at no bytes.
        QFile empty(spec);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        break;
    }
    case TTarget::Version1Ledger:
        makeVersion1Ledger(spec);
        break;
    case TTarget::SelectOnlyRole: {
        // The records are made before the rights are granted, because a grant on all tables covers
        // the tables that exist at that moment. The other way round the role could read nothing.
        spec = freshLedger(QStringLiteral("postgresql"));
        twoRecords(spec);
        // As the README tells a DBA to make one.
        const QString database = spec.section(u'/', -1);
        // A role belongs to the whole server and not to one database, so one left by an earlier
        // run is dropped first. The right to connect is also given from outside the ledger's
        // database.
        FPgServer.asAdmin(
            QStringLiteral("postgres"),
            {QStringLiteral("DROP ROLE IF EXISTS quality"),
             QStringLiteral("CREATE ROLE quality LOGIN PASSWORD 'q-secret'"),
             QStringLiteral("GRANT CONNECT ON DATABASE %1 TO quality").arg(database)});
        // Rights on a schema and its tables apply in the database one is connected to, so these
        // two statements need a call of their own.
        FPgServer.asAdmin(database,
                          {QStringLiteral("GRANT USAGE ON SCHEMA public TO quality"),
                           QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO "
                                          "quality")});
        spec.replace(FPgServer.user + u'@', QStringLiteral("quality@"));
        env.insert(QStringLiteral("PGPASSWORD"), QStringLiteral("q-secret"));
        // An empty file name tells the state function below to look at the server instead of a
        // file.
        file.clear();
        break;
    }
    case TTarget::EmptyDatabase:
        // The database exists but was never opened as a ledger, so it has no tables, and a reader
        // must not create them.
        spec = freshLedger(QStringLiteral("postgresql"));
        file.clear();
        break;
    }
    // What a reader must leave as it was.
    const auto state = [&] {
        // For a file the state is its bytes and the names of all files in the folder. For
        // PostgreSQL it is the number of tables, indexes and sequences in the public schema, asked
        // as the fixture's own user and not as the role under test.
        return file.isEmpty()
                   ? QByteArray::number(
                         sqlValue(spec.section(u'@', 0, 0).contains(QLatin1String("quality"))
                                      ? QString(spec).replace(QStringLiteral("quality@"),
                                                              FPgServer.user + u'@')
                                      : spec,
                                  QStringLiteral("SELECT COUNT(*) FROM pg_catalog.pg_class c "
                                                 "JOIN pg_catalog.pg_namespace n ON n.oid = "
                                                 "c.relnamespace WHERE n.nspname = 'public'"))
                             .toInt())
                   : fileBytes(file) + folderListing(folder.path()).join(u'/').toUtf8();
    };
    const QByteArray before = state();
    for (const char* command : {"report", "export"}) {
        const TRun run = netmodctl({QString::fromLatin1(command), QStringLiteral("--json"),
                                    QStringLiteral("--ledger"), spec},
                                   env, prefix);
        QVERIFY2(run.exitCode == exitCode, run.err.constData());
        QVERIFY2(run.err.contains(error.toUtf8()), run.err.constData());
        const QJsonObject out = QJsonDocument::fromJson(run.out).object();
        // Only export lists the records. For report the exit code, the message and the unchanged
        // state are what counts.
        if (records >= 0 && QLatin1String(command) == QLatin1String("export"))
            QCOMPARE(out.value(QStringLiteral("records")).toArray().size(), records);
    }
    QCOMPARE(state(), before);
}

void tst_ULedger::damageIsRefused_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("damage");
    QTest::addColumn<QString>("writer"); // what refuses it to a station
    QTest::addColumn<int>("readerExit");
    // Three records are reserved first, so the one that the index misses is row 4. Here the reader
    // is refused too, because a search through this index could leave that row out.
    QTest::newRow("sqlite, an index lost a row")
        << "sqlite" << int(TDamage::IndexLostARow) << "row 4 missing from index records_held" << 1;
    for (const char* engine : {"sqlite", "postgresql"})
        QTest::addRow("%s, the index that refuses a NODE ID held twice dropped", engine)
            << QString::fromLatin1(engine) << int(TDamage::HeldIndexDropped)
            << "missing index records_held" << 0;
}

// A ledger damaged from outside is refused at start, with the reason; one
// that only lacks an index still shows a reader what got through it.
void tst_ULedger::damageIsRefused()
{
    QFETCH(QString, engine);
    QFETCH(int, damage);
    QFETCH(QString, writer);
    QFETCH(int, readerExit);
    const QString spec = freshLedger(engine);
    {
        // The block closes the ledger before the damage is done, so that the station below opens
        // it afresh and has to notice by itself.
        auto ledger = openLedger(spec);
        QVERIFY(ledger);
        for (int i = 0; i < 3; ++i) {
            TLedgerRecord r = newRecord();
            QCOMPARE(ledger->reserve(r, 0x0100, 0x01FF), TReserveStatus::Reserved);
        }
    }
    if (TDamage(damage) == TDamage::IndexLostARow) {
        // The index is told, for one insert, to leave out NODE ID 0103.
        const auto indexSql = [this, &spec](const QString& from, const QString& to) {
            return sql(spec, {QStringLiteral("PRAGMA writable_schema=ON"),
                              QStringLiteral("UPDATE sqlite_master SET sql = replace(sql, '%1', "
                                             "'%2') WHERE name = 'records_held'")
                                  .arg(from, to)});
        };
        // Changes the stored definition without rebuilding the index, so the entries already in it
        // stay. 259 is 0103, the next free NODE ID, which the narrowed condition now leaves out.
        QVERIFY(indexSql(QStringLiteral("WHERE result"),
                         QStringLiteral("WHERE node_id <> 259 AND result")));
        QVERIFY(sql(spec, {QStringLiteral(
                              "INSERT INTO records (started, station, port, operator, "
                              "tool_version, profile_name, profile_sha256, model, version, net_id, "
                              "node_id, result, message, written) VALUES ('2026-12-15T10:00:00Z', "
                              "'B', 'p', '', '', '', '', '', '', 485, 259, 'pending', '', '')")}));
        // With the old condition back, the index ought to contain row 4 but has no entry for it.
        // That is the mismatch the check at opening must find.
        QVERIFY(indexSql(QStringLiteral("WHERE node_id <> 259 AND result"),
                         QStringLiteral("WHERE result")));
    } else {
        QVERIFY(sql(spec, {QStringLiteral("DROP INDEX records_held")}));
    }
    QString error;
    TLedger station;
    // Opened without naming an access mode, as a station does. It must be refused in both kinds of
    // damage, since the index is what keeps a NODE ID from being held twice.
    QVERIFY(!station.open(*parseLedgerAddress(spec, error)));
    QVERIFY2(station.lastError().contains(writer), qPrintable(station.lastError()));
    const TRun report = netmodctl({QStringLiteral("report"), QStringLiteral("--ledger"), spec});
    // The lost row stops a reader, as a search could miss it. With the index dropped the table is
    // still whole, so the report runs.
    QCOMPARE(report.exitCode, readerExit);
    if (readerExit != 0)
        QVERIFY2(report.err.contains(writer.toUtf8()), report.err.constData());
}

void tst_ULedger::upgradeFromVersion1_data()
{
    // Runs each engine with one station and with two that start together, so that two upgrades can
    // meet.
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("stations"); // opening it at once
    for (const char* engine : {"sqlite", "postgresql"})
        for (const int stations : {1, 2})
            QTest::addRow("%s, %d station%s", engine, stations, stations > 1 ? "s at once" : "")
                << QString::fromLatin1(engine) << stations;
}

// A ledger of the first version is upgraded by the first station to open it,
// in one transaction, whatever another does meanwhile; every record stays,
// and a release its message told of becomes data.
void tst_ULedger::upgradeFromVersion1()
{
    QFETCH(QString, engine);
    QFETCH(int, stations);
    const QString spec = freshLedger(engine);
    makeVersion1Ledger(spec);
    constexpr int PerStation = 3;
    QProcess probes[2];
    // The stations are processes of their own, and opening the ledger is the first thing each
    // does. All are started before any is waited for, otherwise the second would find the upgrade
    // finished.
    for (int s = 0; s < stations; ++s)
        probes[s].start(QStringLiteral(LEDGERPROBE_PATH),
                        {spec, QStringLiteral("100"), QStringLiteral("1FF"),
                         QString::number(PerStation), QStringLiteral("S%1").arg(s)});
    QSet<QString> taken;
    for (int s = 0; s < stations; ++s) {
        QVERIFY(probes[s].waitForFinished(120000));
        QVERIFY2(probes[s].exitCode() == 0, probes[s].readAllStandardError().constData());
        for (const QByteArray& line : probes[s].readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                taken << QString::fromLatin1(line);
    }
    // 0103 was released; 0100 to 0102 are still held.
    QSet<QString> expected;
    // One station gets 0103 to 0105, two together get 0103 to 0108. Which of them got which is
    // open, hence the sets. The probe prints capital letters, so the expected text is turned to
    // capitals as well.
    for (int i = 0; i < stations * PerStation; ++i)
        expected << QStringLiteral("%1").arg(0x103 + i, 4, 16, QLatin1Char('0')).toUpper();
    QCOMPARE(taken, expected);
    QCOMPARE(sqlValue(spec, QStringLiteral("SELECT MAX(version) FROM schema_version")).toInt(),
             LedgerSchemaVersion);
    const QJsonArray records = exported(spec).value(QStringLiteral("records")).toArray();
    // The four old records come first and keep their places, so the fixed indexes below hold
    // whatever the stations added: 7 records in all with one station, 10 with two.
    QCOMPARE(records.size(), 4 + stations * PerStation);
    QCOMPARE(records[1]["result"].toString(), QStringLiteral("ok"));
    QCOMPARE(records[1]["read_back"]["raw"].toString(),
             QStringLiteral("1401030703020101000001E50101"));
    QCOMPARE(records[2]["message"].toString(), QStringLiteral("no answer"));
    // The old message read "released by kim on vm at 2026-12-15 10:05:00 +01:00; was unknown: no
    // answer". Its parts become fields: kim@vm, forced, unknown, and 09:05 in UTC once the offset
    // of one hour is taken off.
    const QJsonObject release = records[3]["release"].toObject();
    QCOMPARE(release["by"].toString(), QStringLiteral("kim@vm"));
    QCOMPARE(release["how"].toString(), QStringLiteral("forced"));
    QCOMPARE(release["was"].toString(), QStringLiteral("unknown"));
    QCOMPARE(QDateTime::fromString(release["at"].toString(), Qt::ISODate).toUTC(),
             QDateTime(QDate(2026, 12, 15), QTime(9, 5), Qt::UTC));
    // This record was not released, so the upgrade must not invent a release for it.
    QVERIFY(records[2]["release"].isNull());
    // The database still refuses a NODE ID held twice.
    QVERIFY(!sql(spec, {QStringLiteral("INSERT INTO records (started, station, port, operator, "
                                       "tool_version, profile_name, profile_sha256, model, "
                                       "version, net_id, node_id, result, message, written) "
                                       "VALUES ('2026-12-15T10:00:00Z', 'C', 'p', '', '', '', '', "
                                       "'', '', 485, 257, 'ok', '', '')")}));
}

// Every record carries the unit's own identity; a unit holds one NODE ID of a
// NET ID; what a station found without reserving is a record too; a unit's
// and a NODE ID's history come back whole, oldest first.
void tst_ULedger::unitsAndHistory()
{
    QFETCH(QString, engine);
    const QString spec = freshLedger(engine);
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    constexpr quint32 OtherNet = 0xC0FFEE;
    // Starts ten minutes back, so that the records can be spaced out without any of them lying in
    // the future.
    QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-600);
    // Moves the shared clock on by ten seconds per record. The start times thus follow the order
    // of the calls, and the histories below have one right order.
    const auto unitRecord = [&at](const char* unit, TLedgerResult result = TLedgerResult::Pending,
                                  quint32 net = NetId) {
        TLedgerRecord r = newRecord(QStringLiteral("A"), QStringLiteral("/dev/ttyUSB0"), net);
        r.unitId = QString::fromLatin1(unit);
        r.result = result;
        r.started = (at = at.addSecs(10));
        return r;
    };
    const auto done = [&](const TLedgerRecord& r, TLedgerResult result) {
        return ledger->complete(r.id, result, QStringLiteral("m"), std::nullopt,
                                QDateTime::currentDateTimeUtc());
    };
    TLedgerRecord first = unitRecord("SN-001");
    QCOMPARE(ledger->reserve(first, 0x0100, 0x01FF), TReserveStatus::Reserved);
    QVERIFY(done(first, TLedgerResult::Ok));
    // The same unit again, in this NET ID: refused, nothing reserved.
    TLedgerRecord again = unitRecord("SN-001");
    // The unit already holds 0100 in this NET ID. The refusal names unit and NODE ID, so that a
    // person can find the module.
    QCOMPARE(ledger->reserve(again, 0x0100, 0x01FF), TReserveStatus::Failed);
    QVERIFY2(ledger->lastError().contains(QLatin1String("unit SN-001 holds NODE ID 0100")),
             qPrintable(ledger->lastError()));
    TLedgerRecord elsewhere = unitRecord("SN-001", TLedgerResult::Pending, OtherNet);
    // The rule applies within one NET ID, so the same unit may hold 0100 in another network as
    // well.
    QCOMPARE(ledger->reserve(elsewhere, 0x0100, 0x01FF), TReserveStatus::Reserved);
    // A refused SET frees the NODE ID, which the unit then gets again.
    TLedgerRecord tried = unitRecord("SN-002");
    QCOMPARE(ledger->reserve(tried, 0x0100, 0x01FF), TReserveStatus::Reserved);
    // This also shows that the refused attempt above took nothing: 0101 is still the lowest free
    // ID.
    QCOMPARE(tried.nodeId, quint16(0x0101));
    QVERIFY(done(tried, TLedgerResult::Refused));
    TLedgerRecord retried = unitRecord("SN-002");
    QCOMPARE(ledger->reserve(retried, 0x0100, 0x01FF), TReserveStatus::Reserved);
    QCOMPARE(retried.nodeId, quint16(0x0101));
    QVERIFY(done(retried, TLedgerResult::Ok));
    // Another unit found holding 0101, and one of another model.
    TLedgerRecord foreign = unitRecord("SN-003", TLedgerResult::Foreign);
    // 0101 is held by SN-002 at this moment. Noting it for another unit is allowed, because a
    // foreign record only tells what was found and holds no NODE ID.
    foreign.nodeId = 0x0101;
    QVERIFY2(ledger->note(foreign), qPrintable(ledger->lastError()));
    // No NODE ID is set, so the record keeps the default and the export below shows 0000.
    TLedgerRecord wrongModel = unitRecord("SN-004", TLedgerResult::WrongModel);
    QVERIFY(ledger->note(wrongModel));
    // An ok record would hold a NODE ID, and those must come from reserve(), which picks a free
    // one. note() therefore refuses it.
    TLedgerRecord holding = unitRecord("SN-005", TLedgerResult::Ok);
    QVERIFY(!ledger->note(holding));

    // Three records name 0101: tried, retried and foreign. Only retried has a result that holds
    // it.
    QCOMPARE(ledger->heldRecord(NetId, 0x0101)->id, retried.id);
    QCOMPARE(ledger->unitRecord(NetId, QStringLiteral("SN-001"))->id, first.id);
    QCOMPARE(ledger->unitRecord(OtherNet, QStringLiteral("SN-001"))->id, elsewhere.id);
    // SN-003 was found with a NODE ID but holds none in the ledger. The empty error below shows
    // that this is an answer and not a failed query.
    QVERIFY(!ledger->unitRecord(NetId, QStringLiteral("SN-003")));
    QVERIFY(ledger->lastError().isEmpty());
    // A unit's history goes across NET IDs, so both records of SN-001 appear. The attempt that
    // failed made no record.
    QCOMPARE(idsOf(ledger->unitHistory(QStringLiteral("SN-001"))),
             (QList<qint64>{first.id, elsewhere.id}));
    QCOMPARE(idsOf(ledger->unitHistory(QStringLiteral("SN-002"))),
             (QList<qint64>{tried.id, retried.id}));
    // A NODE ID's history includes records that do not hold it: the refused one and the one of
    // another unit.
    QCOMPARE(idsOf(ledger->nodeHistory(NetId, 0x0101)),
             (QList<qint64>{tried.id, retried.id, foreign.id}));
    QCOMPARE(idsOf(ledger->unitHistory(QStringLiteral("SN-404"))), QList<qint64>());

    // Read back around the ledger's own code.
    QMap<QString, QStringList> byUnit;
    for (const QJsonValue r : exported(spec).value(QStringLiteral("records")).toArray())
        byUnit[r["unit_id"].toString()] << r["result"].toString() + u' ' + r["node_id"].toString();
    QCOMPARE(byUnit.value("SN-001"), (QStringList{"ok 0100", "pending 0100"}));
    QCOMPARE(byUnit.value("SN-002"), (QStringList{"refused 0101", "ok 0101"}));
    QCOMPARE(byUnit.value("SN-003"), QStringList{"foreign 0101"});
    QCOMPARE(byUnit.value("SN-004"), QStringList{"wrong-model 0000"});
    // The record that note() refused has left nothing behind.
    QVERIFY(!byUnit.contains("SN-005"));
}

// Who freed a NODE ID, why, when and how, as data; a release repeated after
// its answer was lost finds itself; one that frees nothing, or would free
// another record than the caller decided on, says so.
void tst_ULedger::releaseKeepsWhoWhyAndHow()
{
    QFETCH(QString, engine);
    const QString spec = freshLedger(engine);
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    TLedgerRecord r = newRecord();
    QCOMPARE(ledger->reserve(r, 0x0200, 0x02FF), TReserveStatus::Reserved);
    QVERIFY(ledger->complete(r.id, TLedgerResult::Unknown, QStringLiteral("no answer"),
                             std::nullopt, QDateTime::currentDateTimeUtc()));
    TLedgerRelease release = scrapped();
    // The 250 milliseconds are there for a reason: they show further down what the export does
    // with them, and the repeated call must match the stored time in spite of them.
    release.at = QDateTime(QDate(2026, 12, 15), QTime(11, 30, 0, 250), Qt::UTC);
    TLedgerRecord held;
    // Decided on another record than the one that holds it now: nothing freed.
    QCOMPARE(ledger->release(NetId, 0x0200, release, held, false, r.id + 1),
             TReleaseStatus::Changed);
    QCOMPARE(held.id, r.id);
    QCOMPARE(ledger->release(NetId, 0x0200, release, held, false, r.id), TReleaseStatus::Released);
    QCOMPARE(held.id, r.id);
    // The record comes back as it was before the release, so the caller can say what held the ID.
    QCOMPARE(held.result, TLedgerResult::Unknown);
    TLedgerRecord same;
    // The same release with the same time. Nothing holds 0200 any more, but the ledger recognises
    // its own earlier release and gives the same answer, even with unknown as the result before
    // it.
    QCOMPARE(ledger->release(NetId, 0x0200, release, same), TReleaseStatus::Released);
    QCOMPARE(same.id, r.id);
    QCOMPARE(same.result, TLedgerResult::Unknown);
    TLedgerRelease later = release;
    // A minute later it counts as a different release, and that one finds nothing to free.
    later.at = later.at.addSecs(60);
    QCOMPARE(ledger->release(NetId, 0x0200, later, same), TReleaseStatus::NothingHeld);
    QCOMPARE(ledger->release(NetId, 0x0299, release, same), TReleaseStatus::NothingHeld);
    const QJsonArray records = exported(spec).value(QStringLiteral("records")).toArray();
    // A release changes the record in place. Five calls later there is still just the one.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0]["result"].toString(), QStringLiteral("released"));
    QCOMPARE(records[0]["message"].toString(), QStringLiteral("no answer"));
    const QJsonObject kept = records[0]["release"].toObject();
    QCOMPARE(kept["by"].toString(), QStringLiteral("Ann"));
    QCOMPARE(kept["reason"].toString(), QStringLiteral("dropped on the floor"));
    QCOMPARE(kept["how"].toString(), QStringLiteral("scrapped"));
    QCOMPARE(kept["was"].toString(), QStringLiteral("unknown"));
    // Export gives whole seconds, so 11:30:00.250 comes back as 11:30:00.
    QCOMPARE(QDateTime::fromString(kept["at"].toString(), Qt::ISODate).toUTC(),
             release.at.addMSecs(-250));
}

// At start a station finds what was left on its port or under its own name as
// a person may type it again; the floor finds every record that needs a
// person, whatever the station.
void tst_ULedger::recordsWaitingForAPerson()
{
    QFETCH(QString, engine);
    auto ledger = openLedger(freshLedger(engine));
    QVERIFY(ledger);
    struct TCase
    {
        const char* station;
        const char* port;
        TLedgerResult result;
        int minutesAgo;
    };
    // The station names are one name typed in different ways, apart from B. The start times do not
    // follow the order of the rows, so a list sorted by id instead of time would be noticed.
    const TCase cases[] = {
        {"Station A", "p1", TLedgerResult::Pending, 30}, // 0
        {"station a", "p2", TLedgerResult::Unknown, 20}, // 1
        {"StationA ", "p3", TLedgerResult::Pending, 1},  // 2
        {"B", "p1", TLedgerResult::Unknown, 40},         // 3
        {"B", "p4", TLedgerResult::Pending, 50},         // 4
        {"Station A", "p1", TLedgerResult::Ok, 60},      // 5
        {"Station  A", "p5", TLedgerResult::Refused, 5}, // 6
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<qint64> ids;
    for (const TCase& c : cases) {
        TLedgerRecord r = newRecord(QString::fromLatin1(c.station), QString::fromLatin1(c.port));
        r.started = now.addSecs(-60 * c.minutesAgo);
        QCOMPARE(ledger->reserve(r, 0x0100, 0x01FF), TReserveStatus::Reserved);
        // A reservation is pending by itself, so only the other results need to be completed.
        if (c.result != TLedgerResult::Pending)
            QVERIFY(ledger->complete(r.id, c.result, {}, std::nullopt, now));
        // The position in this list is the number beside the case above, which the expectations
        // use.
        ids << r.id;
    }
    // Port p9 has no record, so these are found by name alone, without regard to capitals and
    // spaces. They started 30, 20 and 1 minutes ago, oldest first. Cases 5 and 6 match the name
    // but are settled, so they need nobody.
    QCOMPARE(idsOf(ledger->openRecordsNear(QStringLiteral("STATION A"), QStringLiteral("p9"))),
             (QList<qint64>{ids[0], ids[1], ids[2]}));
    // No station is called X, so the port decides: case 3 from 40 minutes ago, then case 0 from
    // 30. Case 5 was on p1 too, but is ok.
    QCOMPARE(idsOf(ledger->openRecordsNear(QStringLiteral("X"), QStringLiteral("p1"))),
             (QList<qint64>{ids[3], ids[0]}));
    TLedgerRecord foreign = newRecord(QStringLiteral("C"), QStringLiteral("p6"));
    foreign.started = now.addSecs(-2 * 60);
    foreign.result = TLedgerResult::Foreign;
    QVERIFY(ledger->note(foreign));
    // Stale pending and unknown records of every station, and the foreign
    // module however recent; the pending record a station is writing is not.
    QCOMPARE(idsOf(ledger->needingAPerson(now.addSecs(-600))),
             (QList<qint64>{ids[4], ids[3], ids[0], ids[1], foreign.id}));
}

// A call repeated with the same record, after its answer was lost, finds the
// record the first one made instead of making a second.
void tst_ULedger::repeatedCallFindsItsRecord()
{
    QFETCH(QString, engine);
    const QString spec = freshLedger(engine);
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    TLedgerRecord reserved = newRecord();
    QCOMPARE(ledger->reserve(reserved, 0x0100, 0x01FF), TReserveStatus::Reserved);
    // The copy carries everything the first call filled in. The second call must return the same
    // id and NODE ID and still say Reserved, so a caller need not know that its first answer was
    // lost.
    TLedgerRecord repeated = reserved;
    QCOMPARE(ledger->reserve(repeated, 0x0100, 0x01FF), TReserveStatus::Reserved);
    QCOMPARE(repeated.id, reserved.id);
    QCOMPARE(repeated.nodeId, reserved.nodeId);
    TLedgerRecord noted = newRecord();
    noted.result = TLedgerResult::WrongModel;
    // note() follows the same rule: the repeated call succeeds and gives back the id of the first
    // record.
    QVERIFY(ledger->note(noted));
    TLedgerRecord notedAgain = noted;
    QVERIFY(ledger->note(notedAgain));
    QCOMPARE(notedAgain.id, noted.id);
    // A new record for the same station and port is not taken for a repeat. It gets 0101, which
    // also shows that the repeated call did not use up a second NODE ID.
    TLedgerRecord fresh = newRecord();
    QCOMPARE(ledger->reserve(fresh, 0x0100, 0x01FF), TReserveStatus::Reserved);
    QCOMPARE(fresh.nodeId, quint16(0x0101));
    // Five calls made three records: the reserved one, the noted one and the fresh one.
    QCOMPARE(exported(spec).value(QStringLiteral("records")).toArray().size(), 3);
    // What this object wrote still reads back.
    QVERIFY2(ledger->verifyStorage(), qPrintable(ledger->lastError()));
}

// Provides a main() with a core application and no GUI, so the test runs without a display. The
// moc file has to be included because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_ULedger)
#include "tst_ULedger.moc"
