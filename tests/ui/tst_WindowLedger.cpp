// The window as a station on a ledger: SET on record, through the same
// reservation the line makes, against a simulated module.
#include "TWindowFixture.h"

#include "ledger/ULedger.h"
#include "link/UPortMap.h"
#include "protocol/UFrames.h"
#include "protocol/UHexText.h"
#include "ui/UWindowLedger.h"

#include <QCheckBox>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

// Both ends belong to the station's range. init() has another station hold 0100 and 0102 in it, so
// the lowest free NODE ID is 0101, and after that 0103.
constexpr quint16 First = 0x0100;
constexpr quint16 Last = 0x01FF;

// A record of another station holding `nodeId` of `netId`, ok.
bool holdAsOk(TLedger& ledger, quint32 netId, quint16 nodeId)
{
    // The markup in the station name is deliberate: setGoesOnRecord() expects it to appear
    // literally in the refusal message. The unit is numbered after the NODE ID, so 0x0100 becomes
    // "SN-0100".
    TLedgerRecord r;
    r.station = QStringLiteral("<b>A</b>");
    r.unitId = QStringLiteral("SN-%1").arg(nodeId, 4, 16, QLatin1Char('0'));
    r.port = QStringLiteral("/dev/ttyUSB7");
    r.netId = netId;
    r.written = defaultParameters();
    r.written.setNetId(netId);
    // A range of one value leaves the ledger no choice: it reserves exactly nodeId or fails.
    // complete() then needs the id that the reservation put into r.
    if (ledger.reserve(r, nodeId, nodeId) != TReserveStatus::Reserved)
        return false;
    return ledger.complete(r.id, TLedgerResult::Ok, QStringLiteral("set"), r.written,
                           QDateTime::currentDateTimeUtc());
}

} // namespace

// Apart from options(), the tests run against a window with an open ledger, a simulated module and
// two records of another station, all set up by init(). Results are checked from outside the
// window: on the module, in the message boxes, and in the ledger through separate connections.
class tst_WindowLedger : public QObject
{
    Q_OBJECT
private slots:
    void options_data();
    void options();
    void init();
    void cleanup();
    void setGoesOnRecord_data();
    void setGoesOnRecord();
    void ledgerReplacedWritesNothing();
    void earlierSetSettledAtOpen_data();
    void earlierSetSettledAtOpen();

private:
    void setNodeId(const QString& id) { f->control<THexEdit>("edtNodeID")->setAlignedText(id); }
    QList<TLedgerRecord> records();
    // Declared before f, so it is destroyed after it: the window and its ledger are gone before
    // the directory is removed.
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<TWindowFixture> f;
    quint32 netId = 0;
};

// Without --ledger and $NETMODTOOL_LEDGER the window is the window alone;
// anything half-asked is refused with the reason, before a window opens.
void tst_WindowLedger::options_data()
{
    // The error column holds only a part of the expected message. An empty one means that nothing
    // may be said at all, which tells "nothing asked" from a refusal, as both return no options.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<bool>("ledger");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing asked") << QStringList{} << "" << false << "";
    QTest::newRow("--ledger") << QStringList{"--ledger", "/tmp/a.db", "--station", "B"} << ""
                              << true << "";
    QTest::newRow("from the environment") << QStringList{} << "/tmp/a.db" << true << "";
    QTest::newRow("station alone") << QStringList{"--station", "B"} << "" << false
                                   << "--station needs --ledger (or $NETMODTOOL_LEDGER)";
    // NODE IDs are given in hexadecimal without a prefix, so 1ff is below 200. The next row fails
    // on its length: five digits do not fit a 16-bit ID.
    QTest::newRow("range upside down")
        << QStringList{"--ledger", "/tmp/a.db", "--first-node-id", "200", "--last-node-id", "1ff"}
        << "" << false << "--last-node-id is below --first-node-id";
    QTest::newRow("not a NODE ID")
        << QStringList{"--ledger", "/tmp/a.db", "--first-node-id", "12345"} << "" << false
        << "--first-node-id: ";
    QTest::newRow("password in the URL")
        << QStringList{"--ledger", "postgresql://u:secret@h/db"} << "" << false
        << "a password in the URL is refused";
    QTest::newRow("ledger none") << QStringList{"--ledger", "none"} << "" << false
                                 << "--ledger none records nothing";
    QTest::newRow("stray word") << QStringList{"ledger.db"} << "" << false
                                << "unexpected argument ledger.db";
}

void tst_WindowLedger::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);
    QFETCH(bool, ledger);
    QFETCH(QString, error);
    // Starts out empty instead of copying the system environment, so a NETMODTOOL_LEDGER set on
    // the test machine cannot change the outcome.
    QProcessEnvironment env;
    if (!environment.isEmpty())
        env.insert(QStringLiteral("NETMODTOOL_LEDGER"), environment);
    QString said;
    const std::optional<TWindowLedgerOptions> options =
        windowLedgerOptions(QStringList{QStringLiteral("netmodtool")} + arguments, env, said);
    QCOMPARE(options.has_value(), ledger);
    QVERIFY2(error.isEmpty() ? said.isEmpty() : said.contains(error), qPrintable(said));
    if (ledger)
        QCOMPARE(options->address.path, QStringLiteral("/tmp/a.db"));
}

void tst_WindowLedger::init()
{
    // The option rows only parse arguments and need no window, module or ledger file. f stays null
    // for them, which cleanup() tolerates.
    if (QByteArray(QTest::currentTestFunction()) == "options")
        return;
    QVERIFY(dir.isValid());
    // Each test and row gets its own file. Spaces and apostrophes become dashes, as in
    // "setGoesOnRecord-held-by-another-station-s-record.db".
    path = dir.filePath(QStringLiteral("%1 %2.db")
                            .arg(QTest::currentTestFunction(), QTest::currentDataTag())
                            .replace(u' ', u'-')
                            .replace(u'\'', u'-'));
    // The tests count records and expect the first to be number 1, so the ledger has to start
    // empty.
    QFile::remove(path);
    TWindowLedgerOptions options;
    QString error;
    options.address = *parseLedgerAddress(path, error);
    options.station = QStringLiteral("Bench 2");
    options.firstNodeId = First;
    options.lastNodeId = Last;
    auto ledger = std::make_unique<TWindowLedger>(options);
    QVERIFY2(ledger->open(error), qPrintable(error));
    f = std::make_unique<TWindowFixture>();
    // The window takes over the ledger before the port is opened, because opening is also when
    // pending records are settled.
    f->window.UseLedger(std::move(ledger));
    // A model name that would retitle a terminal, shown raw by the window.
    f->module().setIdentity(QByteArray("NM\x1b]0;x\x07_abcV1.2"));
    QVERIFY(f->openWithModule());
    f->window.ShowParameters(sampleBlock());
    // Read back from the window's own fields, so the records made below fall under the same NET ID
    // that a later SET will use.
    netId = f->window.CollectParameters().netId();
    TLedger other;
    QVERIFY(other.open(options.address));
    // The order matters: 0100 becomes record 1, which the refusal message in
    // setGoesOnRecord_data() quotes. Holding 0102 as well leaves a gap at 0101, so a proposal that
    // merely added one would be noticed.
    QVERIFY(holdAsOk(other, netId, 0x0100));
    QVERIFY(holdAsOk(other, netId, 0x0102));
}

void tst_WindowLedger::cleanup()
{
    f.reset();
}

// Opens the file anew for each call, so it shows what is stored and not what the window believes.
// A failure to open or read gives an empty list, which the expected counts of 2 and 3 do not
// accept.
QList<TLedgerRecord> tst_WindowLedger::records()
{
    TLedger ledger;
    QString error;
    if (!ledger.open(*parseLedgerAddress(path, error), TLedgerAccess::ReadOnly))
        return {};
    return ledger.records({}).value_or(QList<TLedgerRecord>{});
}

void tst_WindowLedger::setGoesOnRecord_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refusing");
    QTest::addColumn<QString>("message");  // what the operator is told (a part)
    QTest::addColumn<QString>("result");   // the window's record; empty: none made
    QTest::addColumn<QString>("proposed"); // the NODE ID field afterwards
    // After 0101 is set, the field skips 0102, held by the other station, and proposes 0103.
    QTest::newRow("free")
        << "0101" << false << "Successfully set!" << "ok" << "0103";
    // The %1 stands for the NET ID, which is not known yet: the data function runs before init().
    // The test fills it in.
    QTest::newRow("held by another station's record")
        << "0100" << false << "NODE ID 0100 of NET ID %1 is held by record 1 (ok, unit SN-0100, station <b>A</b>, "
        << "" << "0100";
    QTest::newRow("outside the station's range")
        << "0300" << false << "NODE ID 0300 is outside this station's range, 0100 to 01FF." << ""
        << "0300";
    QTest::newRow("refused by the module")
        << "0101" << true << "Operation failed!" << "refused" << "0101";
}

void tst_WindowLedger::setGoesOnRecord()
{
    QFETCH(QString, typed);
    QFETCH(bool, refusing);
    QFETCH(QString, message);
    QFETCH(QString, result);
    QFETCH(QString, proposed);
    QCOMPARE(f->window.windowTitle(),
             QStringLiteral("station Bench 2, ledger %1 \u2014 Network Module Communication Tools")
                 .arg(path));
    // With this box checked a successful SET moves the NODE ID field on. The other rows show that
    // a refusal of either kind leaves it as typed.
    f->control<QCheckBox>("cbAutoAdd")->setChecked(true);
    setNodeId(typed);
    // Both blocks are taken before the click. Afterwards the field may already show the next NODE
    // ID, and the module may hold the new block.
    const TParamBlock sent = f->window.CollectParameters();
    const TParamBlock had = f->module().parameters();
    f->module().setRefusingSet(refusing);

    f->click("btnSet");
    const QStringList told = f->modals.texts();
    QCOMPARE(told.size(), 1);
    // The message can quote another station's name, here "<b>A</b>". As plain text it appears as
    // stored instead of being rendered as bold.
    QVERIFY(f->modals.seen.first().plainText);
    message.replace(QStringLiteral("%1"), QString::fromStdString(netIdHex(netId)));
    QVERIFY2(told.first().contains(message), qPrintable(told.first()));
    QCOMPARE(f->text("edtNodeID"), proposed);
    const QList<TLedgerRecord> all = records();
    // Without a reservation nothing may reach the module: the ledger still has only the two
    // records from init(), and the module keeps its old block.
    if (result.isEmpty()) {
        QCOMPARE(all.size(), 2);
        QCOMPARE(f->module().parameters(), had);
        return;
    }
    QCOMPARE(all.size(), 3);
    const TLedgerRecord& mine = all.last();
    QCOMPARE(ledgerResultName(mine.result), result);
    QCOMPARE(mine.station, QStringLiteral("Bench 2"));
    // The record keeps the control characters as visible escapes, ESC as \x1B and BEL as \x07. The
    // model ends before the underscore of the identity, and the version starts at "V".
    QCOMPARE(mine.model, QStringLiteral("NM\\x1B]0;x\\x07"));
    QCOMPARE(mine.version, QStringLiteral("V1.2"));
    QCOMPARE(mine.nodeId, quint16(sent.nodeId()));
    // The record keeps the block sent apart from the block read back. After a refusal they differ:
    // written is what was tried, readBack what the module still holds.
    QCOMPARE(mine.written, sent);
    QVERIFY(mine.readBack);
    QCOMPARE(*mine.readBack, f->module().parameters());
    QCOMPARE(f->module().parameters(), refusing ? had : sent);
    // A refused SET leaves the NODE ID to the next module.
    TLedger ledger;
    QString error;
    QVERIFY(ledger.open(*parseLedgerAddress(path, error), TLedgerAccess::ReadOnly));
    bool failed = false;
    // 0100 and 0102 are taken in both cases. 0101 is taken only if the SET succeeded, so the
    // answer is 0103 then and 0101 after a refusal.
    QCOMPARE(ledger.lowestFreeNodeId(netId, First, Last, failed),
             std::optional<quint16>(refusing ? 0x0101 : 0x0103));
}

// A ledger file swapped under the window: it says so and writes nothing.
void tst_WindowLedger::ledgerReplacedWritesNothing()
{
    const TParamBlock had = f->module().parameters();
    // The window still has the renamed file open, while the block below puts a new, valid ledger
    // at the old path. The refusal therefore has to come from noticing the swap, not from a
    // missing file.
    QVERIFY(QFile::rename(path, path + QStringLiteral(".old")));
    {
        TLedger fresh;
        QString error;
        QVERIFY(fresh.open(*parseLedgerAddress(path, error)));
    }
    // 0101 is free and in range, so neither of those checks can be what stops the SET.
    setNodeId(QStringLiteral("0101"));
    f->click("btnSet");
    const QStringList told = f->modals.texts();
    QCOMPARE(told.size(), 1);
    // Only the beginning and the end are fixed. The reason between them is left open.
    QVERIFY2(told.first().startsWith(QStringLiteral("The ledger could not be written: ")) &&
                 told.first().endsWith(QStringLiteral("Nothing was written to the module.")),
             qPrintable(told.first()));
    QCOMPARE(f->module().parameters(), had);
}

void tst_WindowLedger::earlierSetSettledAtOpen_data()
{
    QTest::addColumn<bool>("holds"); // the module on the port holds the block written
    QTest::addColumn<QString>("told");
    QTest::addColumn<QString>("result");
    QTest::newRow("module holds it")
        << true << "The module on this port holds it: recorded ok." << "ok";
    QTest::newRow("module does not")
        << false
        << "The module on this port does not show it: recorded unknown. The NODE ID stays "
           "reserved until that module is checked"
        << "unknown";
}

// A window closed between reserving and completing leaves a pending record;
// the next OPEN of that station on that port settles it by the module there,
// and writes nothing to it.
void tst_WindowLedger::earlierSetSettledAtOpen()
{
    QFETCH(bool, holds);
    QFETCH(QString, told);
    QFETCH(QString, result);
    f->click("btnOpen"); // CLOSE
    QVERIFY(!f->window.portOpen());
    TLedgerRecord pending;
    {
        // The scope closes this connection before the window opens the port again. The record
        // matches the window in station and port, and without a call to complete() it stays
        // pending.
        TLedger ledger;
        QString error;
        QVERIFY(ledger.open(*parseLedgerAddress(path, error)));
        pending.station = QStringLiteral("Bench 2");
        pending.port = portDevice(1);
        pending.netId = netId;
        pending.written = sampleBlock();
        QCOMPARE(ledger.reserve(pending, 0x0105, 0x0105), TReserveStatus::Reserved);
    }
    // Read after reserve(), so the module is given the block as the reservation left it. In the
    // other row it holds the defaults, which do not match the record.
    const TParamBlock inFixture = holds ? pending.written : defaultParameters();
    f->module().setParameters(inFixture);
    // init() has already opened the port once. Clearing the traffic and the messages makes the
    // checks below count only what this OPEN causes.
    f->module().clearReceived();
    f->modals.seen.clear();

    QVERIFY(f->openWithModule());
    const QStringList said = f->modals.texts();
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().startsWith(
                 QStringLiteral("Record %1, NODE ID 0105 of NET ID ").arg(pending.id)) &&
                 said.first().contains(told),
             qPrintable(said.first()));
    // The pending record was added after the two from init(), so it is the last one.
    QCOMPARE(ledgerResultName(records().last().result), result);
    QCOMPARE(f->module().parameters(), inFixture);
    QVERIFY(!f->module().received().contains(QByteArray(CmdSet.data(), qsizetype(CmdSet.size()))));
    // Settled once: the next OPEN finds nothing pending.
    f->click("btnOpen");
    // Cleared after the port is closed, so only the second OPEN counts. This holds for the
    // "unknown" row too: its NODE ID stays reserved, but the record is no longer pending.
    f->modals.seen.clear();
    QVERIFY(f->openWithModule());
    QVERIFY(f->modals.seen.isEmpty());
}

QTEST_MAIN(tst_WindowLedger)
#include "tst_WindowLedger.moc"
