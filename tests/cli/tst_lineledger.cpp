// netmodctl line with its ledger: the real executable against simulated
// modules, restarted and killed; what the ledger holds is read back through
// `netmodctl export`, not through the code that wrote it.
#include "TCsvReader.h"
#include "TNetmodctlRun.h"
#include "TPgServer.h"
#include "TWindowFixture.h"
#include "ledger/ULedger.h"
#include "protocol/UParamText.h"
#include "ui/UWindowLedger.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

using namespace netmodctlrun;

namespace {

const QString Station = QStringLiteral("A");

// For TNetmodctlRun::childSetup: netmodctl reads its standard input from `path`.
std::function<void()> standardInputFrom(const QByteArray& path)
{
    return [path] {
        const int fd = ::open(path.constData(), O_RDONLY | O_NOCTTY);
        ::dup2(fd, STDIN_FILENO);
        ::close(fd);
    };
}

// A barcode scanner on a terminal: it types each label a key at a time, 5 ms
// apart, and ends it with Enter (CR), as scanners in keyboard mode do.
class TScanner : public QObject
{
    Q_OBJECT
public:
    TScanner()
    {
        if (::openpty(&FMaster, &FTerminal, nullptr, nullptr, nullptr) != 0)
            return;
        termios mode{};
        ::tcgetattr(FTerminal, &mode);
        mode.c_lflag &= ~tcflag_t(ECHO); // nobody reads the echo
        ::tcsetattr(FTerminal, TCSANOW, &mode);
        FPath = QByteArray(::ttyname(FTerminal));
        connect(&FKeys, &QTimer::timeout, this, &TScanner::nextKey);
    }
    ~TScanner() override
    {
        if (FMaster >= 0) {
            ::close(FMaster);
            ::close(FTerminal);
        }
    }
    bool isValid() const { return !FPath.isEmpty(); }
    QByteArray path() const { return FPath; }
    void scan(const QByteArray& label)
    {
        FPending += label + '\r';
        FKeys.start(5);
    }

private:
    void nextKey()
    {
        if (FPending.isEmpty()) {
            FKeys.stop();
            return;
        }
        if (::write(FMaster, FPending.constData(), 1) == 1)
            FPending.remove(0, 1);
    }

    int FMaster = -1;
    int FTerminal = -1;
    QByteArray FPath;
    QByteArray FPending;
    QTimer FKeys;
};

int setsIn(const QByteArray& received)
{
    return int(received.count(bytesOf(CmdSet)));
}

} // namespace

class tst_lineledger : public TNetmodctlRun
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void restartTakesLowestFree();
    void alreadyConfiguredIsNotWrittenAgain();
    void pendingResolvedAtStart_data();
    void pendingResolvedAtStart();
    void likeNamedStationLeavesTheRecordAlone();
    void scannedUnitsDecide();
    void scansRefusedUntilInputEnds_data();
    void scansRefusedUntilInputEnds();
    void ledgerServerGoesAway_data();
    void ledgerServerGoesAway();
    void recordHookNeverHoldsTheLine_data();
    void recordHookNeverHoldsTheLine();
    void rangeUsedUpStops();
    void sqliteFileChangedStopsBeforeTheNextSet_data();
    void sqliteFileChangedStopsBeforeTheNextSet();
    void releaseCheckedAgainstTheModule_data();
    void releaseCheckedAgainstTheModule();
    void noLedgerWarnsAndForgets();
    void twoStationsKilledAndRestarted_data();
    void twoStationsKilledAndRestarted();

private:
    QStringList line(const QString& first, const QStringList& more = {});
    // Every record, as `export --format json` gives them.
    QJsonArray records(const QString& ledger = {});
    QString freshPostgreSQL();
    // Kills the running netmodctl the moment the module takes SET.
    QMetaObject::Connection killAtSet(bool& killed);
    // For run(): once the line says "remove it.", the module is swapped for a
    // fresh one.
    std::function<void(QProcess&, const QByteArray&)> swapOnceToldToRemove(bool& swapped);

    TPgServer FPgServer;
    int FDatabases = 0;
};

void tst_lineledger::initTestCase()
{
    const std::optional<TPgServer> server = TPgServer::fromInfo(QStringLiteral(NETMOD_PG_INFO));
    // The server is part of the test: without it this is a failure, not a skip.
    QVERIFY2(server,
             "the PostgreSQL server of the test fixture did not start (tests/pg-server.sh)");
    FPgServer = *server;
    // netmodctl inherits it, as from an operator's environment.
    qputenv("PGPASSWORD", server->password.toUtf8());
}

void tst_lineledger::init()
{
    QVERIFY(startFixture());
}

void tst_lineledger::cleanup()
{
    stopFixture();
}

QStringList tst_lineledger::line(const QString& first, const QStringList& more)
{
    const QString profile = writeFile(QStringLiteral("p.json"), R"({"channel": 7})");
    return lineArguments(SimPortName, profile, first) +
           QStringList{QStringLiteral("--station"), Station} + more;
}

QJsonArray tst_lineledger::records(const QString& ledger)
{
    QStringList arguments{QStringLiteral("export"), QStringLiteral("--format"),
                          QStringLiteral("json")};
    if (!ledger.isEmpty())
        arguments << QStringLiteral("--ledger") << ledger;
    const TRun r = run(arguments);
    if (!r.finished || r.exitCode != 0)
        qWarning("export: %s", r.err.constData());
    return QJsonDocument::fromJson(r.out).object().value("records").toArray();
}

QString tst_lineledger::freshPostgreSQL()
{
    return FPgServer.newDatabase(QStringLiteral("lineledger_%1").arg(++FDatabases));
}

QMetaObject::Connection tst_lineledger::killAtSet(bool& killed)
{
    return connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        if (running && !killed && frame.startsWith(bytesOf(CmdSet))) {
            killed = true;
            ::kill(pid_t(running->processId()), SIGKILL);
        }
    });
}

std::function<void(QProcess&, const QByteArray&)>
tst_lineledger::swapOnceToldToRemove(bool& swapped)
{
    return [this, &swapped](QProcess&, const QByteArray& err) {
        if (swapped || !err.contains("remove it."))
            return;
        swapped = true;
        sim->unplug(TSimModule::TUnplug::Silent);
        QTimer::singleShot(300, sim.get(), &TSimModule::plugInFreshOnceAsked);
    };
}

// ---- Focused ----

// A NODE ID freed between runs is the next one handed out, whatever the
// command line's --first-node-id; the default ledger is made on first use.
void tst_lineledger::restartTakesLowestFree()
{
    // The second module's read-back goes unanswered: unverified, 0101 kept.
    bool setSeen = false;
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        if (sim->modulesPlugged() != 2 || setSeen || !frame.startsWith(bytesOf(CmdSet)))
            return;
        setSeen = true;
        sim->setSilent(true);
        QTimer::singleShot(1500, sim.get(), [this] {
            sim->unplug(TSimModule::TUnplug::Silent);
            QTimer::singleShot(200, sim.get(), &TSimModule::plugInFreshOnceAsked);
        });
    });
    sim->setLineCycle(100, 200, TSimModule::TUnplug::Silent);
    const TRun first = run(line(QStringLiteral("0100"), {QStringLiteral("--count"), "2"}));
    QVERIFY2(first.finished && first.exitCode == 0, first.err.constData());
    QVERIFY2(first.out.startsWith("0100 ok NM433 V1.2\n0101 unverified NM433 V1.2\n0102 ok "),
             first.out.constData());
    QVERIFY(QFile::exists(dir->filePath(QStringLiteral("netmodtool/ledger.sqlite"))));

    const TRun release =
        run({QStringLiteral("release"), QStringLiteral("--net-id"), QStringLiteral("0"),
             QStringLiteral("--node-id"), QStringLiteral("0101"), QStringLiteral("--reason"),
             QStringLiteral("reset on the bench"), QStringLiteral("--scrapped")});
    QVERIFY2(release.exitCode == 0, release.err.constData());
    const TRun second = run(line(QStringLiteral("0100"), {QStringLiteral("--count"), "2"}));
    QVERIFY2(second.finished && second.exitCode == 0, second.err.constData());
    QVERIFY2(second.out.startsWith("0101 ok NM433 V1.2\n0103 ok NM433 V1.2\n"),
             second.out.constData());

    QMap<QString, QStringList> byNodeId;
    for (const QJsonValue& v : records())
        byNodeId[v["node_id"].toString()] << v["result"].toString();
    QCOMPARE(byNodeId.value("0100"), QStringList{"ok"});
    QCOMPARE(byNodeId.value("0101"), (QStringList{"released", "ok"}));
    QCOMPARE(byNodeId.value("0102"), QStringList{"ok"});
    QCOMPARE(byNodeId.value("0103"), QStringList{"ok"});
}

void tst_lineledger::alreadyConfiguredIsNotWrittenAgain()
{
    const TRun first = run(line(QStringLiteral("0300"), {QStringLiteral("--count"), "1"}));
    QVERIFY2(first.finished && first.exitCode == 0, first.err.constData());
    // The same module, still in the fixture, for a new run.
    sim->clearReceived();
    bool swapped = false;
    const TRun second = run(line(QStringLiteral("0300"), {QStringLiteral("--count"), "1"}),
                            swapOnceToldToRemove(swapped));
    QVERIFY2(second.finished && second.exitCode == 0, second.err.constData());
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QString said = QStringLiteral("Module already configured as NODE ID 0300 on %1 at "
                                        "station A; remove it.")
                             .arg(today);
    QVERIFY2(second.err.contains(said.toUtf8()), second.err.constData());
    QVERIFY2(second.out.startsWith("0300 already NM433 V1.2\n0301 ok NM433 V1.2\n"),
             second.out.constData());
    QCOMPARE(setsIn(sim->received()), 1); // the fresh module's only
    QStringList results;
    for (const QJsonValue& v : records())
        results << v["node_id"].toString() + u' ' + v["result"].toString();
    QCOMPARE(results, (QStringList{"0300 ok", "0300 already", "0301 ok"}));
}

void tst_lineledger::pendingResolvedAtStart_data()
{
    QTest::addColumn<bool>("swapped"); // another module in the fixture at the restart
    QTest::addColumn<QString>("result");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("the module holds the block written")
        << false << "ok"
        << QByteArray("Earlier run's NODE ID 0100 (NET ID 00000000): the module "
                      "in the fixture holds it; recorded ok.");
    QTest::newRow("another module in the fixture")
        << true << "unknown"
        << QByteArray("recorded unknown. The NODE ID stays reserved until that module is checked: "
                      "put it in a fixture and run: netmodctl release --net-id 00000000 --node-id "
                      "0100 --reason TEXT --check -p PORT; or, if it was destroyed or reset: "
                      "netmodctl release --net-id 00000000 --node-id 0100 --reason TEXT "
                      "--scrapped\n");
}

// Killed the moment SET went out: the record is pending, and the next start of
// the same station on the same port settles it before anything else.
void tst_lineledger::pendingResolvedAtStart()
{
    QFETCH(bool, swapped);
    QFETCH(QString, result);
    QFETCH(QByteArray, said);
    bool killed = false;
    const QMetaObject::Connection kill = killAtSet(killed);
    const TRun first = run(line(QStringLiteral("0100")));
    QVERIFY(first.finished);
    QVERIFY(killed);
    disconnect(kill);
    const QJsonArray before = records();
    QCOMPARE(before.size(), 1);
    QCOMPARE(before[0]["result"].toString(), QStringLiteral("pending"));
    QCOMPARE(before[0]["node_id"].toString(), QStringLiteral("0100"));

    if (swapped)
        sim->plugInFresh();
    sim->setLineCycle(100, 200, TSimModule::TUnplug::Silent);
    const QString log = dir->filePath(QStringLiteral("line.csv"));
    const TRun second = run(line(QStringLiteral("0100"), {"--count", "1", "--log", log}));
    QVERIFY2(second.finished && second.exitCode == 0, second.err.constData());
    QVERIFY2(second.err.contains(said), second.err.constData());
    QVERIFY2(second.out.endsWith("0101 ok NM433 V1.2\ngood 1\nfailed 0\nnext_node_id 0102\n"),
             second.out.constData());
    // One record per module, the settled one in the log as in the ledger.
    QStringList recorded;
    for (const QJsonValue& v : records())
        recorded << v["node_id"].toString() + u' ' + v["result"].toString();
    QCOMPARE(recorded, (QStringList{"0100 " + result, "0101 ok"}));
    QStringList logged;
    for (const QList<QByteArray>& row : csvreader::csvDataRows(log))
        logged << QString::fromLatin1(row[5] + ' ' + row[6]);
    QCOMPARE(logged, recorded);
}

// Restarted under a mistyped name, a station cannot settle the record its
// earlier run left: it says so, and the module holding that record's block is
// not written again. The summary's next NODE ID comes from the ledger even
// before the first module.
void tst_lineledger::likeNamedStationLeavesTheRecordAlone()
{
    const QString profile =
        writeFile(QStringLiteral("net.json"), R"({"channel": 7, "net_id": "00C0FFEE"})");
    auto lineAs = [&](const QString& station, const QStringList& more) {
        return lineArguments(SimPortName, profile, QStringLiteral("0100")) +
               QStringList{QStringLiteral("--station"), station} + more;
    };
    bool killed = false;
    const QMetaObject::Connection kill = killAtSet(killed);
    QVERIFY(run(lineAs(QStringLiteral("Bench 1"), {})).finished);
    QVERIFY(killed);
    disconnect(kill);

    sim->clearReceived();
    bool swapped = false;
    const TRun typo = run(lineAs(QStringLiteral("bench1"), {QStringLiteral("--count"), "1"}),
                          swapOnceToldToRemove(swapped));
    QVERIFY2(typo.finished && typo.exitCode == 0, typo.err.constData());
    QVERIFY2(typo.err.contains("netmodctl: warning: 1 record on this port or of a station named "
                               "like this one wait for a person:\n  NODE ID 0100 (NET ID "
                               "00C0FFEE) pending since "),
             typo.err.constData());
    QVERIFY2(typo.err.contains(QStringLiteral(", station Bench 1 on %1; see: netmodctl history "
                                              "--net-id 00C0FFEE --node-id 0100\n")
                                   .arg(simDevice)
                                   .toUtf8()),
             typo.err.constData());
    QVERIFY2(typo.out.startsWith("0100 already NM433 V1.2\n0101 ok NM433 V1.2\n"),
             typo.out.constData());
    QCOMPARE(setsIn(sim->received()), 1); // the fresh module's only
    QStringList recorded;
    for (const QJsonValue& v : records())
        recorded << v["node_id"].toString() + u' ' + v["result"].toString();
    QCOMPARE(recorded, (QStringList{"0100 pending", "0100 already", "0101 ok"}));

    // No module comes: stopped while waiting, the summary still knows.
    sim->unplug(TSimModule::TUnplug::Silent);
    const TRun idle = run(lineAs(QStringLiteral("C"), {}), [](QProcess& p, const QByteArray& err) {
        if (err.contains("Waiting for a module"))
            ::kill(pid_t(p.processId()), SIGINT);
    });
    QVERIFY(idle.finished);
    QCOMPARE(idle.exitCode, 130);
    QVERIFY2(idle.out.endsWith("good 0\nfailed 0\nnext_node_id 0102\n"), idle.out.constData());
}

// Scanned before the module is placed or after, a unit id goes with the
// module: the same unit twice is not written again, and a module holding
// another unit's block is foreign. Nothing is written without a valid scan.
void tst_lineledger::scannedUnitsDecide()
{
    TScanner scanner;
    QVERIFY(scanner.isValid());
    childSetup = standardInputFrom(scanner.path());
    sim->setLineCycle(100, 200, TSimModule::TUnplug::Silent);
    sim->unplug(TSimModule::TUnplug::Silent); // the fixture starts empty
    TParamBlock firstBlock{};
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        if (frame.startsWith(bytesOf(CmdSet)) && setsIn(sim->received()) == 1)
            firstBlock = sim->parameters();
    });
    // What the operator does on each thing the station says, in order.
    struct TStep
    {
        QByteArray heard;
        std::function<void()> act;
    };
    const std::vector<TStep> steps{
        {"Waiting for a module", [&] { scanner.scan("SN-0001"); }},
        {"Unit SN-0001.", [&] { sim->plugInFresh(); }},
        {"Scan the unit's label", [&] { scanner.scan("bad scan"); }},
        {"Scan again.", [&] { scanner.scan("SN-0002"); }},
        {"Module configured as NODE ID 0101", [] {}},
        {"Scan the unit's label", [&] { scanner.scan("SN-0002"); }},
        {"remove it.",
         [&] {
             // Back comes the first unit's module, scanned as another unit.
             sim->unplug(TSimModule::TUnplug::Silent);
             auto once = std::make_shared<QMetaObject::Connection>();
             *once = connect(sim.get(), &TSimModule::pluggedIn, this, [&, once] {
                 disconnect(*once);
                 sim->setParameters(firstBlock);
             });
             QTimer::singleShot(300, sim.get(), &TSimModule::plugInFreshOnceAsked);
         }},
        {"Scan the unit's label", [&] { scanner.scan("SN-0003"); }},
        {"remove it and check it.",
         [&] {
             sim->unplug(TSimModule::TUnplug::Silent);
             QTimer::singleShot(300, sim.get(), &TSimModule::plugInFreshOnceAsked);
         }},
        {"Scan the unit's label", [&] { scanner.scan("SN-0004"); }},
    };
    size_t done = 0;
    qsizetype seenUpTo = 0;
    const TRun r = run(line(QStringLiteral("0100"), {"--scan", "--count", "3"}),
                       [&](QProcess&, const QByteArray& err) {
                           while (done < steps.size()) {
                               const qsizetype at = err.indexOf(steps[done].heard, seenUpTo);
                               if (at < 0)
                                   return;
                               seenUpTo = at + steps[done].heard.size();
                               steps[done++].act();
                           }
                       });
    QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
    QCOMPARE(done, steps.size());
    QVERIFY2(r.err.contains("Unit id \"bad scan\" refused: a unit id is 1 to 64 printable ASCII "
                            "characters, no spaces. Scan again."),
             r.err.constData());
    QVERIFY2(r.err.contains("Unit SN-0002 already holds NODE ID 0101 of NET ID 00000000"),
             r.err.constData());
    QVERIFY2(r.err.contains("Module holds NODE ID 0100 of NET ID 00000000, which the ledger gives "
                            "to unit SN-0001 (record 1): a NODE ID on two modules."),
             r.err.constData());
    QCOMPARE(setsIn(sim->received()), 3);
    QStringList recorded;
    for (const QJsonValue& v : records())
        recorded << QStringList{v["node_id"].toString(), v["result"].toString(),
                                v["unit_id"].toString()}
                        .join(u' ');
    QCOMPARE(recorded, (QStringList{"0100 ok SN-0001", "0101 ok SN-0002", "0101 already SN-0002",
                                    "0100 foreign SN-0003", "0102 ok SN-0004"}));
    const TRun report = run({QStringLiteral("report")});
    QVERIFY2(report.out.contains("\n!!! MODULES FOUND HOLDING ANOTHER UNIT'S NODE ID: 1 !!!\n!!! "
                                 "00000000 0100  record 4  foreign"),
             report.out.constData());
}

void tst_lineledger::scansRefusedUntilInputEnds_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("input ends") << QStringList{"--scan"} << QByteArray("") << 0
                                << QByteArray("Stopped: no more unit ids can come");
    QTest::newRow("too long, then the end")
        << QStringList{"--scan"} << QByteArray(65, 'X') + "\n"
        << 0 << QByteArray("refused: a unit id is 1 to 64 printable ASCII characters, no spaces.");
    QTest::newRow("not the pattern")
        << QStringList{"--scan", "--unit-pattern", "SN-[0-9]{4}"} << QByteArray("SN-12345\r\n") << 0
        << QByteArray("Unit id \"SN-12345\" refused: it does not match --unit-pattern "
                      "SN-[0-9]{4}. Scan again.");
    QTest::newRow("pattern without --scan")
        << QStringList{"--unit-pattern", "SN-[0-9]{4}"} << QByteArray() << 2
        << QByteArray("--unit-pattern needs --scan");
    QTest::newRow("pattern that is none")
        << QStringList{"--scan", "--unit-pattern", "SN-("} << QByteArray() << 2
        << QByteArray("--unit-pattern SN-(: missing closing parenthesis");
}

void tst_lineledger::scansRefusedUntilInputEnds()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    const QByteArray path = QFile::encodeName(writeFile(QStringLiteral("scans.txt"), input));
    childSetup = standardInputFrom(path);
    const TRun r = run(line(QStringLiteral("0100"), options));
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(said), r.err.constData());
    QCOMPARE(setsIn(sim->received()), 0);
    QCOMPARE(records().size(), 0);
}

void tst_lineledger::ledgerServerGoesAway_data()
{
    QTest::addColumn<bool>("atSet"); // or while the line waits for the module
    QTest::addColumn<QString>("outage");
    QTest::addColumn<QString>("back");
    QTest::newRow("stopped before the module, then started again") << false << "down"
                                                                   << "up";
    QTest::newRow("frozen at SET, then let run") << true << "freeze"
                                                 << "thaw";
}

// The ledger's server goes away mid-line, on a server of this test's own: the
// station says so and waits, writes nothing meanwhile, and once the server is
// back goes on by itself, the record it held completed; nothing is lost and
// no NODE ID is given twice.
void tst_lineledger::ledgerServerGoesAway()
{
    QFETCH(bool, atSet);
    QFETCH(QString, outage);
    QFETCH(QString, back);
    const QString info = dir->filePath(QStringLiteral("own-server.info"));
    const auto server = [&info](const QString& action) {
        return pgServerAction(QStringLiteral(PG_SERVER_SCRIPT), action, info);
    };
    QVERIFY2(server(QStringLiteral("start")),
             "the PostgreSQL server of this test did not start (tests/pg-server.sh)");
    const auto stopServer = qScopeGuard([&] {
        server(QStringLiteral("thaw"));
        server(QStringLiteral("stop"));
    });
    const std::optional<TPgServer> own = TPgServer::fromInfo(info);
    QVERIFY(own);
    const QString ledger = own->newDatabase(QStringLiteral("outage"));

    sim->setLineCycle(100, 200, TSimModule::TUnplug::Silent);
    bool away = false;
    if (atSet)
        connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
            if (!away && frame.startsWith(bytesOf(CmdSet)))
                away = server(outage); // a signal: quick, before SET is answered
        });
    else
        sim->unplug(TSimModule::TUnplug::Silent);
    QElapsedTimer sinceBack;
    qint64 goneOnAfterMs = -1;
    const TRun r =
        run(line(QStringLiteral("0100"), {"--ledger", ledger, "--count", "2"}),
            [&](QProcess&, const QByteArray& err) {
                if (!atSet && !away && err.contains("Waiting for a module")) {
                    away = server(outage);
                    sim->plugInFresh();
                }
                if (away && !sinceBack.isValid() && err.contains("ledger unreachable, retrying")) {
                    QVERIFY(server(back));
                    sinceBack.start();
                }
                if (sinceBack.isValid() && goneOnAfterMs < 0 &&
                    err.contains("The ledger answers again"))
                    goneOnAfterMs = sinceBack.elapsed();
            });
    QVERIFY(away);
    QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
    QVERIFY2(r.out.startsWith("0100 ok NM433 V1.2\n0101 ok NM433 V1.2\n"), r.out.constData());
    // By itself within seconds: the line's longest pause between tries, with
    // room for a loaded machine.
    QVERIFY2(goneOnAfterMs >= 0 && goneOnAfterMs < 30000, r.err.constData());
    qInfo("went on %lld ms after the server was back", goneOnAfterMs);
    QCOMPARE(setsIn(sim->received()), 2);
    QStringList recorded;
    for (const QJsonValue& v : records(ledger))
        recorded << v["node_id"].toString() + u' ' + v["result"].toString();
    QCOMPARE(recorded, (QStringList{"0100 ok", "0101 ok"}));
}

void tst_lineledger::recordHookNeverHoldsTheLine_data()
{
    QTest::addColumn<QByteArray>("script"); // the hook; none: a command that is not there
    QTest::addColumn<QString>("failure");   // what each record keeps of it
    QTest::newRow("hands each record on") << QByteArray("cat >> \"$1\"") << QString();
    QTest::newRow("fails") << QByteArray("cat >> \"$1\"; exit 3")
                           << QStringLiteral("ended with status 3");
    QTest::newRow("hangs") << QByteArray("exec sleep 600")
                           << QStringLiteral("did not end within 1 s; stopped");
    QTest::newRow("is not there") << QByteArray()
                                  << QStringLiteral("could not be started: execvp: No such file "
                                                    "or directory");
}

// A hook that fails, hangs or is missing costs no record and never stops the
// line; each record says how its hook ended.
void tst_lineledger::recordHookNeverHoldsTheLine()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, failure);
    const QString hook = dir->filePath(QStringLiteral("hook.sh"));
    if (!script.isEmpty()) {
        writeFile(QStringLiteral("hook.sh"), "#!/bin/sh\n" + script + "\n");
        QVERIFY(QFile::setPermissions(hook, QFile::ReadOwner | QFile::ExeOwner));
    }
    const QString delivered = dir->filePath(QStringLiteral("delivered records.jsonl"));
    sim->setLineCycle(100, 200, TSimModule::TUnplug::Silent);
    const QString command = QStringLiteral("\"%1\" \"%2\"").arg(hook, delivered);
    const TRun r = run(line(QStringLiteral("0100"),
                            {"--count", "2", "--on-record", command, "--hook-time-limit", "1"}));
    QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
    QVERIFY2(r.out.startsWith("0100 ok NM433 V1.2\n0101 ok NM433 V1.2\n"), r.out.constData());
    const QJsonArray recorded = records();
    QCOMPARE(recorded.size(), 2);
    for (const QJsonValue& v : recorded) {
        QCOMPARE(v["hook_failed"].toString(), failure);
        if (!failure.isEmpty())
            QVERIFY2(r.err.contains(QStringLiteral("the record hook for record %1 %2")
                                        .arg(v["id"].toInteger())
                                        .arg(failure)
                                        .toUtf8()),
                     r.err.constData());
    }
    if (script.startsWith("cat")) {
        QFile file(delivered);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList handedOn;
        for (const QByteArray& text : file.readAll().split('\n'))
            if (!text.isEmpty()) {
                const QJsonObject o = QJsonDocument::fromJson(text).object();
                handedOn << QStringLiteral("%1 %2 %3")
                                .arg(o["id"].toInteger())
                                .arg(o["node_id"].toString(), o["result"].toString());
            }
        QCOMPARE(handedOn, (QStringList{"1 0100 ok", "2 0101 ok"}));
    }
}

void tst_lineledger::sqliteFileChangedStopsBeforeTheNextSet_data()
{
    QTest::addColumn<bool>("replaced"); // else truncated to nothing
    QTest::addColumn<QString>("reason");
    QTest::newRow("truncated") << false << "the file was truncated to 0 bytes";
    QTest::newRow("replaced") << true << "the file was replaced by another one";
}

// A ledger file truncated or swapped between two modules stops the station
// with the reason before the second module is written: nothing configured
// goes unrecorded.
void tst_lineledger::sqliteFileChangedStopsBeforeTheNextSet()
{
    QFETCH(bool, replaced);
    QFETCH(QString, reason);
    const QString ledger = dir->filePath(QStringLiteral("line.sqlite"));
    bool changed = false;
    // Changed while the first module is still in the fixture; the second
    // comes only afterwards.
    const auto changeAfterFirst = [&](QProcess&, const QByteArray& out) {
        if (changed || !out.contains("0100 ok"))
            return;
        changed = true;
        if (replaced) {
            const QString copy = ledger + QStringLiteral(".copy");
            QVERIFY(QFile::copy(ledger, copy));
            QVERIFY(::rename(QFile::encodeName(copy).constData(),
                             QFile::encodeName(ledger).constData()) == 0);
        } else {
            QVERIFY(QFile(ledger).resize(0));
        }
        sim->unplug(TSimModule::TUnplug::Silent);
        QTimer::singleShot(300, sim.get(), &TSimModule::plugInFreshOnceAsked);
    };
    const TRun r = run(line(QStringLiteral("0100"), {QStringLiteral("--ledger"), ledger}), {},
                       changeAfterFirst);
    QVERIFY(changed);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(reason.toUtf8()) &&
                 r.err.contains("Stopped: the ledger could not be read or written"),
             r.err.constData());
    QCOMPARE(setsIn(sim->received()), 1);
    QVERIFY(sim->modulesPlugged() >= 2);
}

// The range used up stops the line with success, before anything is written.
void tst_lineledger::rangeUsedUpStops()
{
    sim->setLineCycle(100, 200, TSimModule::TUnplug::Silent);
    const QStringList range{QStringLiteral("--last-node-id"), QStringLiteral("0101")};
    const TRun first = run(line(QStringLiteral("0100"), range));
    QVERIFY2(first.finished && first.exitCode == 0, first.err.constData());
    QVERIFY2(first.err.contains("Stopped: every NODE ID from 0100 to 0101 is held."),
             first.err.constData());
    QVERIFY2(first.out.startsWith("0100 ok NM433 V1.2\n0101 ok NM433 V1.2\n"),
             first.out.constData());
    QCOMPARE(setsIn(sim->received()), 2);

    sim->clearReceived();
    const TRun second = run(line(QStringLiteral("0100"), range));
    QVERIFY2(second.finished && second.exitCode == 0, second.err.constData());
    QVERIFY2(second.err.contains("Stopped: every NODE ID from 0100 to 0101 is held."),
             second.err.constData());
    QCOMPARE(setsIn(sim->received()), 0);
    QCOMPARE(records().size(), 2);

    const TRun backwards = run(line(QStringLiteral("0100"), {"--last-node-id", "00FF"}));
    QCOMPARE(backwards.exitCode, 2);
    QVERIFY2(backwards.err.contains("--last-node-id 00FF is below --first-node-id 0100"),
             backwards.err.constData());
}

void tst_lineledger::releaseCheckedAgainstTheModule_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("module"); // what the module in the fixture holds
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result");      // release's, in JSON
    QTest::addColumn<QString>("recordAfter"); // the unknown record's
    struct TRow
    {
        const char* module;
        int exitCode;
        const char* result;
        const char* recordAfter;
    };
    const TRow rows[] = {
        {"the block written", 2, "held", "ok"},
        {"another NODE ID", 0, "released", "released"},
        {"another NET ID", 0, "released", "released"},
        {"the NODE ID, other values", 2, "held", "unknown"},
        {"nothing: no answer", 3, "no-answer", "unknown"},
    };
    for (const char* engine : {"sqlite", "postgresql"})
        for (const TRow& row : rows)
            QTest::addRow("%s, %s", engine, row.module)
                << engine << row.module << row.exitCode << row.result << row.recordAfter;
}

// An unknown record's NODE ID is freed only when the module read in the
// fixture does not hold it; one that holds the block written makes the record
// ok, and one that does not answer frees nothing.
void tst_lineledger::releaseCheckedAgainstTheModule()
{
    QFETCH(QString, engine);
    QFETCH(QString, module);
    QFETCH(int, exitCode);
    QFETCH(QString, result);
    QFETCH(QString, recordAfter);
    const QString spec = engine == QLatin1String("sqlite")
                             ? dir->filePath(QStringLiteral("checked.sqlite"))
                             : freshPostgreSQL();
    TLedgerRecord record;
    {
        QString error;
        TLedger ledger;
        QVERIFY2(ledger.open(*parseLedgerAddress(spec, error)), qPrintable(ledger.lastError()));
        record.station = Station;
        record.port = QStringLiteral("/dev/ttyUSB0");
        record.unitId = QStringLiteral("SN-1");
        record.netId = 0x1E5;
        record.written = sim->parameters();
        QCOMPARE(ledger.reserve(record, 0x0100, 0x01FF), TReserveStatus::Reserved);
        QVERIFY(ledger.complete(record.id, TLedgerResult::Unknown, {}, std::nullopt,
                                QDateTime::currentDateTimeUtc()));
    }
    TParamBlock held = record.written;
    if (module == QLatin1String("another NODE ID"))
        held.setNodeId(0x0200);
    else if (module == QLatin1String("another NET ID"))
        held.setNetId(0x1E6);
    else if (module == QLatin1String("the NODE ID, other values"))
        for (const char* channel : {"7", "8"})
            if (held == record.written)
                QVERIFY(!setParameter(held, "channel", channel));
    QVERIFY(held != record.written || module == QLatin1String("the block written") ||
            module.startsWith(QLatin1String("nothing")));
    sim->setParameters(held);
    sim->setSilent(module.startsWith(QLatin1String("nothing")));

    const TRun r =
        run({QStringLiteral("release"), QStringLiteral("--net-id"), QStringLiteral("1E5"),
             QStringLiteral("--node-id"), QStringLiteral("100"), QStringLiteral("--reason"),
             QStringLiteral("module came back from repair"), QStringLiteral("--operator"),
             QStringLiteral("Kim"), QStringLiteral("--check"), QStringLiteral("-p"), SimPortName,
             QStringLiteral("--unit"), QStringLiteral("SN-1"), QStringLiteral("--json"),
             QStringLiteral("--ledger"), spec});
    QVERIFY(r.finished);
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
    const QJsonObject answer = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(answer.value(QStringLiteral("result")).toString(), result);
    // Whatever came of it, the module was read and nothing written to it.
    QVERIFY(sim->received().contains(bytesOf(CmdRead)));
    QCOMPARE(setsIn(sim->received()), 0);
    QCOMPARE(sim->parameters(), held);

    const QJsonArray after = records(spec);
    QCOMPARE(after.size(), 1);
    const QJsonObject stored = after.first().toObject();
    QCOMPARE(stored.value(QStringLiteral("result")).toString(), recordAfter);
    if (recordAfter == QLatin1String("released")) {
        const QJsonObject release = stored.value(QStringLiteral("release")).toObject();
        QCOMPARE(release.value(QStringLiteral("how")).toString(), QStringLiteral("checked"));
        QCOMPARE(release.value(QStringLiteral("by")).toString(), QStringLiteral("Kim"));
        QCOMPARE(release.value(QStringLiteral("was")).toString(), QStringLiteral("unknown"));
        QCOMPARE(release.value(QStringLiteral("reason")).toString(),
                 QStringLiteral("module came back from repair"));
        QCOMPARE(answer.value(QStringLiteral("module"))[QStringLiteral("node_id")].toString(),
                 QStringLiteral("%1").arg(held.nodeId(), 4, 16, QLatin1Char('0')).toUpper());
    } else {
        QVERIFY(stored.value(QStringLiteral("release")).isNull());
    }
    if (recordAfter == QLatin1String("ok"))
        QCOMPARE(stored.value(QStringLiteral("read_back")),
                 stored.value(QStringLiteral("written")));
}

// Without a ledger nothing survives the run: a second run hands out the same
// NODE ID again, which is what the warning says.
void tst_lineledger::noLedgerWarnsAndForgets()
{
    sim->setLineCycle(100, 200, TSimModule::TUnplug::Silent);
    const QStringList more{QStringLiteral("--ledger"), QStringLiteral("none"),
                           QStringLiteral("--count"), QStringLiteral("2")};
    for (int i = 0; i < 2; ++i) {
        const TRun r = run(line(QStringLiteral("0100"), more));
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
        QVERIFY2(r.err.startsWith("netmodctl: warning: --ledger none: NODE IDs are not protected "
                                  "across runs"),
                 r.err.constData());
        QVERIFY2(r.out.startsWith("0100 ok NM433 V1.2\n0101 ok NM433 V1.2\n"), r.out.constData());
    }
    QVERIFY(!QDir(dir->filePath(QStringLiteral("netmodtool"))).exists());
}

// ---- Two stations, one ledger, SIGKILL ----

namespace {

// Modules each station's simulator hands out.
const int ModulesPerStation = 100;

// One station: a simulated module in line mode and the netmodctl line on it,
// killed and restarted until the simulator has handed out its modules.
struct TStation
{
    QString name;
    std::unique_ptr<TSimModule> sim;
    std::unique_ptr<QProcess> process;
    QMap<int, TParamBlock> modules; // every module's block as it left the fixture, by index
    bool stopping = false;
    int killedModule = 0; // each module is killed over once at most
    int killsAtSet = 0, killsAfterRead = 0, killsIdle = 0, killsSettling = 0, starts = 0;
    int framesSinceStart = 0;
    bool killWhileSettling = false; // at the READ that settles what a kill at SET left
    QByteArray lastErr;
};

const int BenchModules = 30;

// A bench beside the lines: the window on the same ledger, and a person at it
// who sets one module after another, with the NODE ID the ledger proposes or
// one typed by hand, often one that a line holds already.
struct TBench
{
    TSimOnPort port{8};
    TfrmMain window;
    TModalCatcher modals;
    QMap<int, TParamBlock> modules; // every module's block as it left the fixture
    int next = 1;                   // the module in the fixture
    int sets = 0, typed = 0;
    bool working = false;

    bool open(const QString& ledger, QString& error)
    {
        TWindowLedgerOptions options;
        options.address = *parseLedgerAddress(ledger, error);
        options.station = QStringLiteral("W");
        options.firstNodeId = 0x0100;
        auto station = std::make_unique<TWindowLedger>(options);
        if (!station->open(error))
            return false;
        window.UseLedger(std::move(station));
        window.show();
        window.findChild<QComboBox*>(QStringLiteral("cbxComm"))->setCurrentIndex(7);
        window.findChild<QCheckBox*>(QStringLiteral("cbAutoAdd"))->setChecked(true);
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("btnOpen")),
                          Qt::LeftButton);
        error = QStringLiteral("the window found no module");
        return window.deviceFound();
    }
    bool done() const { return next > BenchModules; }

    // SET on the module in the fixture, then the next one in its place.
    void setOneModule(QRandomGenerator& random)
    {
        if (working || done())
            return;
        working = true;
        const bool proposed =
            !modals.seen.isEmpty() && modals.seen.last().text == QLatin1String("Successfully set!");
        if (!proposed || random.bounded(4) == 0) {
            ++typed;
            window.findChild<THexEdit*>(QStringLiteral("edtNodeID"))
                ->setAlignedText(QStringLiteral("%1").arg(
                    0x0100 + random.bounded(2 * ModulesPerStation), 4, 16, QLatin1Char('0')));
        }
        ++sets;
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("btnSet")),
                          Qt::LeftButton);
        modules[next++] = port.module.parameters();
        port.module.setParameters(defaultParameters());
        port.module.setRefusingSet(next % 5 == 2);
        working = false;
    }
};

} // namespace

void tst_lineledger::twoStationsKilledAndRestarted_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

// Refusals, stalls and lost read-backs mixed in; each station killed between
// reserving and SET, between SET and completing, while settling what such a
// kill left, and while idle; a window station setting modules by hand beside
// them; afterwards every record whose SET may have reached a module released
// with --check. Judged from the modules' own blocks against the records.
void tst_lineledger::twoStationsKilledAndRestarted()
{
    QFETCH(bool, postgres);
    const QString ledger =
        postgres ? freshPostgreSQL() : dir->filePath(QStringLiteral("shared.sqlite"));
    const QString profile = writeFile(QStringLiteral("p.json"), R"({"channel": 7})");
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);

    TStation stations[2];
    // Every callback below goes with it, before the stations they refer to.
    QObject context;
    std::function<void(TStation&)> start = [&](TStation& s) {
        s.process = std::make_unique<QProcess>();
        s.process->setProcessEnvironment(environment());
        s.process->setProcessChannelMode(QProcess::SeparateChannels);
        // A test that dies takes its stations with it.
        s.process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QProcess* p = s.process.get();
        connect(p, &QProcess::readyReadStandardError, p,
                [&s, p] { s.lastErr = (s.lastErr + p->readAllStandardError()).right(2000); });
        connect(p, &QProcess::readyReadStandardOutput, p, [p] { p->readAllStandardOutput(); });
        connect(p, &QProcess::finished, &context, [&, p] {
            if (s.stopping || s.process.get() != p)
                return;
            QTimer::singleShot(int(random.bounded(100, 300)), &context, [&] { start(s); });
        });
        s.process->start(QStringLiteral(NETMODCTL_PATH),
                         lineArguments(s.sim->devicePath(), profile, QStringLiteral("0100")) +
                             QStringList{QStringLiteral("--station"), s.name,
                                         QStringLiteral("--ledger"), ledger});
        ++s.starts;
        s.framesSinceStart = 0;
    };
    auto killNow = [](TStation& s, int& counter, int module = 0) {
        if (s.stopping || !s.process || s.process->state() != QProcess::Running ||
            (module > 0 && s.killedModule == module))
            return;
        if (module > 0)
            s.killedModule = module;
        ++counter;
        ::kill(pid_t(s.process->processId()), SIGKILL);
    };

    for (int i = 0; i < 2; ++i) {
        TStation& s = stations[i];
        s.name = QStringLiteral("S%1").arg(i + 1);
        s.sim = std::make_unique<TSimModule>();
        QVERIFY(s.sim->isValid());
        // An operator's hands: the next module goes in only after the line's
        // slowest verdict (a read-back answered late and merged, a second READ
        // unanswered, about a second), so no fresh module answers a READ meant
        // for the one lifted and the line sees every swap.
        s.sim->setLineCycle(100, 1400, TSimModule::TUnplug::Silent);
        TSimModule* sim = s.sim.get();
        connect(sim, &TSimModule::unplugged, &context,
                [&s, sim] { s.modules[sim->modulesPlugged()] = sim->parameters(); });
        // Faults and kills by module, so that every kind happens in every run.
        auto setSeen = std::make_shared<bool>(false);
        connect(sim, &TSimModule::pluggedIn, &context, [sim, setSeen](int index) {
            *setSeen = false;
            sim->setRefusingSet(index % 10 == 3);
        });
        connect(
            sim, &TSimModule::frameHandled, &context, [&, sim, setSeen](const QByteArray& frame) {
                const int index = sim->modulesPlugged();
                // A start's first frame is the READ that settles what a
                // kill at SET left pending.
                if (++s.framesSinceStart == 1 && s.killWhileSettling && frame == bytesOf(CmdRead)) {
                    s.killWhileSettling = false;
                    killNow(s, s.killsSettling);
                } else if (frame.startsWith(bytesOf(CmdSet))) {
                    *setSeen = true;
                    if (index % 10 == 6)
                        sim->stall(900);
                    if (index % 7 == 2) {
                        killNow(s, s.killsAtSet, index);
                        s.killWhileSettling = s.killsAtSet % 2 == 1;
                    }
                } else if (frame == bytesOf(CmdRead) && *setSeen && index % 10 == 8) {
                    sim->setSilent(true); // the read-back is lost
                } else if (frame == bytesOf(CmdRead) && !*setSeen && index % 7 == 5) {
                    QTimer::singleShot(int(random.bounded(0, 15)), &context,
                                       [&, index] { killNow(s, s.killsAfterRead, index); });
                }
            });
    }
    TBench bench;
    QString benchError;
    QVERIFY2(bench.open(ledger, benchError), qPrintable(benchError));
    QTimer benchHands;
    connect(&benchHands, &QTimer::timeout, &context, [&] {
        bench.setOneModule(random);
        benchHands.start(int(random.bounded(1000, 4000)));
    });
    benchHands.start(1000);
    QTimer idleKiller;
    connect(&idleKiller, &QTimer::timeout, &context, [&] {
        TStation& s = stations[random.bounded(2)];
        killNow(s, s.killsIdle);
        idleKiller.start(int(random.bounded(10000, 20000)));
    });
    idleKiller.start(5000);
    for (TStation& s : stations)
        start(s);

    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = 900000;
    // Minutes with nothing else to show: say how far the stations are.
    QTimer progress;
    connect(&progress, &QTimer::timeout, &context, [&] {
        qInfo("progress: %lld s, %s module %d of %d, %s module %d of %d", clock.elapsed() / 1000,
              qPrintable(stations[0].name), stations[0].sim->modulesPlugged(), ModulesPerStation,
              qPrintable(stations[1].name), stations[1].sim->modulesPlugged(), ModulesPerStation);
    });
    progress.start(15000);
    while (clock.elapsed() < limitMs) {
        bool allDone = true;
        for (TStation& s : stations) {
            if (!s.stopping && s.sim->modulesPlugged() > ModulesPerStation) {
                s.stopping = true;
                // Running long enough to have settled what a kill left pending.
                QTimer::singleShot(1500, &context, [&s] {
                    if (s.process)
                        s.process->terminate();
                });
            }
            allDone =
                allDone && s.stopping && s.process && s.process->state() == QProcess::NotRunning;
        }
        if (allDone && bench.done())
            break;
        QTest::qWait(50);
    }
    benchHands.stop();
    idleKiller.stop();
    progress.stop();
    for (TStation& s : stations) {
        qInfo("%s: %d modules in %lld s, %d starts, killed %d at SET, %d while settling, %d after "
              "READ, %d idle; %s",
              qPrintable(s.name), s.sim->modulesPlugged(), clock.elapsed() / 1000, s.starts,
              s.killsAtSet, s.killsSettling, s.killsAfterRead, s.killsIdle,
              s.lastErr.right(300).constData());
        QVERIFY2(s.stopping && s.process->state() == QProcess::NotRunning,
                 "the stations did not finish in time");
        QVERIFY(s.killsAtSet > 0 && s.killsAfterRead > 0);
        s.modules[s.sim->modulesPlugged()] = s.sim->parameters(); // the one left in the fixture
    }
    QVERIFY(stations[0].killsIdle + stations[1].killsIdle > 0);
    QVERIFY(stations[0].killsSettling + stations[1].killsSettling > 0);
    qInfo("bench: %d SETs, %d NODE IDs typed by hand; told: %s", bench.sets, bench.typed,
          qPrintable(bench.modals.texts().join(QStringLiteral(" | ")).right(600)));
    QVERIFY2(bench.done(), "the bench did not finish in time");
    bench.modules[bench.next] = bench.port.module.parameters();

    // Every module's block by the NODE ID it holds.
    QList<std::pair<QString, const QMap<int, TParamBlock>*>> everyModule{
        {stations[0].name, &stations[0].modules},
        {stations[1].name, &stations[1].modules},
        {QStringLiteral("W"), &bench.modules}};
    QMap<QPair<quint32, quint16>, TParamBlock> onModules;
    for (const auto& [name, modules] : everyModule)
        for (const TParamBlock& block : *modules)
            if (block != defaultParameters())
                onModules[{block.netId(), block.nodeId()}] = block;

    // A person frees what may be on a module, the safe way: each record whose
    // SET may have reached a module is checked against the module that holds
    // its NODE ID, or against a fresh one where no module does.
    int settledByCheck = 0, freedByCheck = 0;
    {
        TLedger reader;
        QString error;
        QVERIFY(reader.open(*parseLedgerAddress(ledger, error), TLedgerAccess::ReadOnly));
        const std::optional<QList<TLedgerRecord>> all = reader.records({});
        QVERIFY2(all, qPrintable(reader.lastError()));
        for (const TLedgerRecord& r : *all) {
            if (r.result != TLedgerResult::Unknown && r.result != TLedgerResult::Unverified &&
                r.result != TLedgerResult::Mismatch)
                continue;
            const auto module = onModules.constFind({r.netId, r.nodeId});
            const bool onAModule = module != onModules.cend();
            sim->setParameters(onAModule ? *module : defaultParameters());
            const TRun checked =
                run({QStringLiteral("release"), QStringLiteral("--net-id"),
                     QStringLiteral("%1").arg(r.netId, 8, 16, QLatin1Char('0')),
                     QStringLiteral("--node-id"),
                     QStringLiteral("%1").arg(r.nodeId, 4, 16, QLatin1Char('0')),
                     QStringLiteral("--reason"), QStringLiteral("checked after the run"),
                     QStringLiteral("--check"), QStringLiteral("-p"), SimPortName,
                     QStringLiteral("--ledger"), ledger});
            QVERIFY(checked.finished);
            // Held by the module read: nothing freed (status 2); free of it: freed.
            QVERIFY2(checked.exitCode == (onAModule ? 2 : 0), checked.err.constData());
            ++(onAModule ? settledByCheck : freedByCheck);
        }
    }
    qInfo("release --check: %d held by their module, %d freed", settledByCheck, freedByCheck);
    QVERIFY(settledByCheck + freedByCheck > 0);

    // What the modules hold.
    QMap<QPair<quint32, quint16>, QStringList> holders; // "S1 module 6", …
    for (const auto& [name, modules] : everyModule)
        for (auto m = modules->cbegin(); m != modules->cend(); ++m)
            if (m.value() != defaultParameters())
                holders[{m.value().netId(), m.value().nodeId()}]
                    << QStringLiteral("%1 module %2").arg(name).arg(m.key());
    QVERIFY(holders.size() > ModulesPerStation);
    // What the ledger holds.
    const QStringList holding{"pending", "ok", "mismatch", "unverified", "unknown"};
    QSet<QPair<quint32, quint16>> held, ok, foreign;
    QMap<QString, int> results, benchResults;
    QMap<QPair<quint32, quint16>, QStringList> told; // every record of a NODE ID, for messages
    for (const QJsonValue& v : records(ledger)) {
        const QPair<quint32, quint16> ids{v["net_id"].toString().toUInt(nullptr, 16),
                                          quint16(v["node_id"].toString().toUInt(nullptr, 16))};
        const QString result = v["result"].toString();
        ++results[result];
        if (v["station"].toString() == QLatin1String("W"))
            ++benchResults[result];
        told[ids] << v["station"].toString() + u' ' + result + u' ' + v["message"].toString();
        if (holding.contains(result)) {
            QVERIFY2(!held.contains(ids), "two records hold one NODE ID");
            held << ids;
        }
        if (result == QLatin1String("ok"))
            ok << ids;
        if (result == QLatin1String("foreign"))
            foreign << ids;
    }
    qInfo() << "records by result" << results << "of them the bench's" << benchResults;
    QVERIFY(benchResults.value("ok") > 0);
    for (auto it = holders.cbegin(); it != holders.cend(); ++it) {
        const QString id = QStringLiteral("%1/%2")
                               .arg(it.key().first)
                               .arg(it.key().second, 4, 16, QLatin1Char('0'));
        QVERIFY2(it.value().size() == 1,
                 qPrintable(QStringLiteral("NODE ID %1 held by %2; its records: %3")
                                .arg(id, it.value().join(QStringLiteral(", ")),
                                     told.value(it.key()).join(QStringLiteral(" | ")))));
        QVERIFY2(held.contains(it.key()) || foreign.contains(it.key()),
                 qPrintable(QStringLiteral("module with %1 has no record that holds it, and "
                                           "none found it foreign")
                                .arg(id)));
    }
    for (const auto& ids : ok)
        QVERIFY2(holders.contains(ids), "an ok record whose module does not hold its NODE ID");
    QCOMPARE(results.value("pending"), 0);
}

QTEST_MAIN(tst_lineledger)
#include "tst_lineledger.moc"
