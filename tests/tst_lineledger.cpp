// netmodctl line with its ledger: the real executable against simulated
// modules, stopped and started again; what the ledger holds is read back through
// `netmodctl export`, not through the code that wrote it.
#include "TNetmodctlRun.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <csignal>
#include <functional>

using namespace netmodctlrun;

namespace {

// Used by all runs here: a pending record is settled by a later run of the same station, and the
// "already configured" message names it.
const QString Station = QStringLiteral("A");

int setsIn(const QByteArray& received)
{
    // Counts in the raw bytes received, so several SETs are found however the data was split on
    // arrival.
    return int(received.count(bytesOf(CmdSet)));
}

} // namespace

// The tests share one pattern: run the line, change the module or the ledger, run the line again,
// then compare its output with the exported records. The simulated module outlives each run, so
// what one run wrote into it is what the next one finds.
class tst_lineledger : public TNetmodctlRun
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void restartTakesLowestFree();
    void alreadyConfiguredIsNotWrittenAgain();
    void pendingResolvedAtStart_data();
    void pendingResolvedAtStart();
    void rangeUsedUpStops();
    void noLedgerWarnsAndForgets();

private:
    QStringList line(const QString& first, const QStringList& more = {});
    // Every record, as `export --format json` gives them.
    QJsonArray records(const QString& ledger = {});
};

void tst_lineledger::init()
{
    // The tests reuse NODE IDs and count records from the first, so each needs a ledger that no
    // earlier test has written to.
    QVERIFY(startFixture());
}

void tst_lineledger::cleanup()
{
    stopFixture();
}

QStringList tst_lineledger::line(const QString& first, const QStringList& more)
{
    const QString profile = writeFile(QStringLiteral("p.json"), R"({"channel": 7})");
    // The extra arguments go last; tests pass --count, --ledger or the end of the range through
    // them.
    return lineArguments(SimPortName, profile, first) +
           QStringList{QStringLiteral("--station"), Station} + more;
}

QJsonArray tst_lineledger::records(const QString& ledger)
{
    QStringList arguments{QStringLiteral("export"), QStringLiteral("--format"),
                          QStringLiteral("json")};
    // Without a path, export reads the default ledger, the same one line() uses when no --ledger
    // is given.
    if (!ledger.isEmpty())
        arguments << QStringLiteral("--ledger") << ledger;
    // A failed export only warns. Its output then normally parses to an empty array, so the
    // caller's comparison fails with the reason already printed.
    const TRun r = run(arguments);
    if (!r.finished || r.exitCode != 0)
        qWarning("export: %s", r.err.constData());
    return QJsonDocument::fromJson(r.out).object().value("records").toArray();
}

// ---- Focused ----

// A NODE ID freed between runs is the next one handed out, whatever the
// command line's --first-node-id; the default ledger is made on first use.
void tst_lineledger::restartTakesLowestFree()
{
    // The second module's read-back goes unanswered: unverified, 0101 kept.
    bool setSeen = false;
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        // Only the second module's first SET passes: the first module must end as ok, and setSeen
        // keeps a repeated SET from starting the timers again.
        if (sim->modulesPlugged() != 2 || setSeen || !frame.startsWith(bytesOf(CmdSet)))
            return;
        setSeen = true;
        // The SET has been handled by now, so the block may be in the module, but the read-back
        // that would prove it gets no answer.
        sim->setSilent(true);
        // After 1.5 seconds of silence the module is taken out by hand, and 200 ms later a fresh
        // one follows, which receives 0102.
        QTimer::singleShot(1500, sim.get(), [this] {
            sim->unplug(TSimModule::TUnplug::Silent);
            QTimer::singleShot(200, sim.get(), &TSimModule::plugInFresh);
        });
    });
    sim->setLineCycle(100, 200, TSimModule::TUnplug::Silent);
    // Three modules pass although the count is 2: the unverified 0101 uses up a NODE ID but does
    // not count as good, so 0102 completes the run.
    const TRun first = run(line(QStringLiteral("0100"), {QStringLiteral("--count"), "2"}));
    QVERIFY2(first.finished && first.exitCode == 0, first.err.constData());
    QVERIFY2(first.out.startsWith("0100 ok NM433 V1.2\n0101 unverified NM433 V1.2\n0102 ok "),
             first.out.constData());
    QVERIFY(QFile::exists(dir->filePath(QStringLiteral("netmodtool/ledger.sqlite"))));

    // Frees the NODE ID that the unverified module kept reserved; without this the second run
    // would start at 0103.
    const TRun release =
        run({QStringLiteral("release"), QStringLiteral("--net-id"), QStringLiteral("0"),
             QStringLiteral("--node-id"), QStringLiteral("0101")});
    QVERIFY2(release.exitCode == 0, release.err.constData());
    // 0100 and 0102 are held and 0101 is free again, so the two modules get 0101 and then, past
    // 0102, 0103.
    const TRun second = run(line(QStringLiteral("0100"), {QStringLiteral("--count"), "2"}));
    QVERIFY2(second.finished && second.exitCode == 0, second.err.constData());
    QVERIFY2(second.out.startsWith("0101 ok NM433 V1.2\n0103 ok NM433 V1.2\n"),
             second.out.constData());

    QMap<QString, QStringList> byNodeId;
    for (const QJsonValue& v : records())
        byNodeId[v["node_id"].toString()] << v["result"].toString();
    QCOMPARE(byNodeId.value("0100"), QStringList{"ok"});
    // Two records, not three: release turned the unverified one into "released", and the second
    // run added its own.
    QCOMPARE(byNodeId.value("0101"), (QStringList{"released", "ok"}));
    QCOMPARE(byNodeId.value("0102"), QStringList{"ok"});
    QCOMPARE(byNodeId.value("0103"), QStringList{"ok"});
}

void tst_lineledger::alreadyConfiguredIsNotWrittenAgain()
{
    // Leaves a module holding the block for 0300, with a record of it in the ledger.
    const TRun first = run(line(QStringLiteral("0300"), {QStringLiteral("--count"), "1"}));
    QVERIFY2(first.finished && first.exitCode == 0, first.err.constData());
    // The same module, still in the fixture, for a new run.
    sim->clearReceived();
    // The callback can be called again with the same text in err, and the flag keeps the module
    // from being swapped twice.
    bool swapped = false;
    const TRun second = run(line(QStringLiteral("0300"), {QStringLiteral("--count"), "1"}),
                            [&](QProcess&, const QByteArray& err) {
                                // The old module stays in until the program asks for its removal,
                                // so the message has to come first for the run to go on.
                                if (swapped || !err.contains("remove it."))
                                    return;
                                swapped = true;
                                sim->unplug(TSimModule::TUnplug::Silent);
                                QTimer::singleShot(300, sim.get(), &TSimModule::plugInFresh);
                            });
    QVERIFY2(second.finished && second.exitCode == 0, second.err.constData());
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QString said = QStringLiteral("Module already configured as NODE ID 0300 on %1 at "
                                        "station A; remove it.")
                             .arg(today);
    QVERIFY2(second.err.contains(said.toUtf8()), second.err.constData());
    // "already" does not count towards --count 1, so the run goes on until the fresh module is ok.
    QVERIFY2(second.out.startsWith("0300 already NM433 V1.2\n0301 ok NM433 V1.2\n"),
             second.out.constData());
    QCOMPARE(setsIn(sim->received()), 1); // the fresh module's only
    QStringList results;
    for (const QJsonValue& v : records())
        results << v["node_id"].toString() + u' ' + v["result"].toString();
    // Meeting the module again adds a record of its own and leaves the first one as it was.
    QCOMPARE(results, (QStringList{"0300 ok", "0300 already", "0301 ok"}));
}

void tst_lineledger::pendingResolvedAtStart_data()
{
    QTest::addColumn<bool>("swapped"); // another module in the fixture at the restart
    QTest::addColumn<QString>("result");
    QTest::addColumn<QByteArray>("said");
    // The two rows differ in what the restart finds in the fixture. Only a module that holds the
    // block can prove that the interrupted SET arrived; any other leaves the result unknown and
    // the NODE ID reserved.
    QTest::newRow("the module holds the block written")
        << false << "ok"
        << QByteArray("Earlier run's NODE ID 0100 (NET ID 00000000): the module "
                      "in the fixture holds it; recorded ok.");
    QTest::newRow("another module in the fixture")
        << true << "unknown"
        << QByteArray("recorded unknown. The NODE ID stays reserved until you check that module "
                      "and run: netmodctl release --net-id 00000000 --node-id 0100");
}

// Killed the moment SET went out: the record is pending, and the next start of
// the same station on the same port settles it before anything else.
void tst_lineledger::pendingResolvedAtStart()
{
    QFETCH(bool, swapped);
    QFETCH(QString, result);
    QFETCH(QByteArray, said);
    bool killed = false;
    auto kill = connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        // SIGKILL cannot be caught, so the program has no chance to complete its record. The flag
        // limits this to the first run, and running is tested because the process may not be
        // there.
        if (running && !killed && frame.startsWith(bytesOf(CmdSet))) {
            killed = true;
            ::kill(pid_t(running->processId()), SIGKILL);
        }
    });
    // No --count is given: this run is meant to end by the kill alone, so only its end is checked,
    // not its exit code.
    const TRun first = run(line(QStringLiteral("0100")));
    QVERIFY(first.finished);
    QVERIFY(killed);
    disconnect(kill);
    const QJsonArray before = records();
    // One record exists although the program died at the SET, which shows that the NODE ID is
    // reserved before the module is written.
    QCOMPARE(before.size(), 1);
    QCOMPARE(before[0]["result"].toString(), QStringLiteral("pending"));
    QCOMPARE(before[0]["node_id"].toString(), QStringLiteral("0100"));

    if (swapped)
        sim->plugInFresh();
    // Set only now, so that the module from the killed run was not replaced and is still there for
    // the restart to examine.
    sim->setLineCycle(100, 200, TSimModule::TUnplug::Silent);
    // The same first NODE ID as before, yet the new module must get 0101, since 0100 stays taken
    // whether it was settled as ok or as unknown.
    const TRun second = run(line(QStringLiteral("0100"), {QStringLiteral("--count"), "1"}));
    QVERIFY2(second.finished && second.exitCode == 0, second.err.constData());
    QVERIFY2(second.err.contains(said), second.err.constData());
    // Compares only the end, as the rows may differ before it. The settled module is not in the
    // summary: good is 1, for 0101.
    QVERIFY2(second.out.endsWith("0101 ok NM433 V1.2\ngood 1\nfailed 0\nnext_node_id 0102\n"),
             second.out.constData());
    const QJsonArray after = records();
    QCOMPARE(after[0]["node_id"].toString(), QStringLiteral("0100"));
    // The pending record itself is changed, so it is still the first one.
    QCOMPARE(after[0]["result"].toString(), result);
    // last() instead of a fixed index, so the test does not depend on how many records lie
    // between.
    QCOMPARE(after.last()["node_id"].toString(), QStringLiteral("0101"));
    QCOMPARE(after.last()["result"].toString(), QStringLiteral("ok"));
}

// The range used up stops the line with success, before anything is written.
void tst_lineledger::rangeUsedUpStops()
{
    sim->setLineCycle(100, 200, TSimModule::TUnplug::Silent);
    const QStringList range{QStringLiteral("--last-node-id"), QStringLiteral("0101")};
    // No --count either, so the end of the range is what stops this run.
    const TRun first = run(line(QStringLiteral("0100"), range));
    QVERIFY2(first.finished && first.exitCode == 0, first.err.constData());
    QVERIFY2(first.err.contains("Stopped: every NODE ID from 0100 to 0101 is held."),
             first.err.constData());
    QVERIFY2(first.out.startsWith("0100 ok NM433 V1.2\n0101 ok NM433 V1.2\n"),
             first.out.constData());
    // Both ends belong to the range: 0100 to 0101 is two NODE IDs, and so two SETs.
    QCOMPARE(setsIn(sim->received()), 2);

    // Forgets the first run's two SETs, so that the zero below speaks for the second run alone.
    sim->clearReceived();
    const TRun second = run(line(QStringLiteral("0100"), range));
    QVERIFY2(second.finished && second.exitCode == 0, second.err.constData());
    QVERIFY2(second.err.contains("Stopped: every NODE ID from 0100 to 0101 is held."),
             second.err.constData());
    QCOMPARE(setsIn(sim->received()), 0);
    // Still the two records of the first run: stopping at a full range records nothing.
    QCOMPARE(records().size(), 2);

    // NODE IDs are hexadecimal: 00FF is 255, one below 0100, which is 256. A range that runs
    // backwards is refused with exit code 2, unlike a used-up one, which ends with 0.
    const TRun backwards = run(line(QStringLiteral("0100"), {"--last-node-id", "00FF"}));
    QCOMPARE(backwards.exitCode, 2);
    QVERIFY2(backwards.err.contains("--last-node-id 00FF is below --first-node-id 0100"),
             backwards.err.constData());
}

// Without a ledger nothing survives the run: a second run hands out the same
// NODE ID again, which is what the warning says.
void tst_lineledger::noLedgerWarnsAndForgets()
{
    sim->setLineCycle(100, 200, TSimModule::TUnplug::Silent);
    const QStringList more{QStringLiteral("--ledger"), QStringLiteral("none"),
                           QStringLiteral("--count"), QStringLiteral("2")};
    // Both passes expect the same output; with a ledger the second would start at 0102.
    for (int i = 0; i < 2; ++i) {
        const TRun r = run(line(QStringLiteral("0100"), more));
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
        // startsWith, because the warning has to come before anything else the run reports.
        QVERIFY2(r.err.startsWith("netmodctl: warning: --ledger none: NODE IDs are not protected "
                                  "across runs"),
                 r.err.constData());
        QVERIFY2(r.out.startsWith("0100 ok NM433 V1.2\n0101 ok NM433 V1.2\n"), r.out.constData());
    }
    // This folder is where the default ledger would be made, so "none" must not create even an
    // empty one.
    QVERIFY(!QDir(dir->filePath(QStringLiteral("netmodtool"))).exists());
}

QTEST_GUILESS_MAIN(tst_lineledger)
#include "tst_lineledger.moc"
