// netmodctl line on a production line: the real executable against the
// simulated module, with the faults a line meets (stalls, late replies, wrong
// modules, signals, closed outputs, hostile log files).
#include "TCsvReader.h"
#include "TNetmodctlRun.h"
#include "link/UComm.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace netmodctlrun;

namespace {

// Ten columns, which the tests address by position: 2 is the model, 3 the version, 4 the net ID, 5
// the NODE ID, 6 the result, 7 the raw block, 8 the station, 9 the operator. Moving a column here
// means moving those indexes too. The newline at the end lets tests append earlier rows directly
// behind it; the spreadsheet test trims it before it compares.
const QByteArray Header = "time,port,model,version,net_id,node_id,result,raw,station,operator\n";

// The log's rows after its header, cell by cell as a spreadsheet shows them.
QList<QList<QByteArray>> logRows(const QString& path)
{
    return csvreader::csvDataRows(path);
}

// Passes newlines and the bytes 0x20 to 0x7E, so a carriage return, a tab, an escape (0x1B) and
// DEL (0x7F) fail. Bytes from 0x80 up fail whether char is signed or not: as negative numbers they
// miss the lower bound, as positive ones the upper. Empty text passes, so callers check elsewhere
// that there was output.
bool isPrintableText(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); });
}

// Copies the block, so the result outlives it. The length is given explicitly because the block is
// binary and holds zero bytes, at which a plain C string would end.
QByteArray blockBytes(const TParamBlock& block)
{
    return QByteArray(reinterpret_cast<const char*>(block.bytes.data()), TParamBlock::Size);
}

// Empty when netmodctl can be run as another user; else why not.
QString whyNoOtherUser()
{
    // The effective user counts here, since that is what decides whether setpriv may change the
    // user. The text returned becomes the reason for skipping a test row, so a machine without
    // root or setpriv skips it instead of failing.
    if (::geteuid() != 0)
        return QStringLiteral("needs root to run netmodctl as another user");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("setpriv is not installed");
    return {};
}

// A module on the pseudo-terminal number the device at `path` had, once the
// kernel hands that number out again. It gives the lowest free one, so lower
// ones are taken first and kept meanwhile. Null when another program took it.
std::unique_ptr<TSimModule> moduleOnNumber(const QString& path)
{
    // The number is the last part of the path, 7 for /dev/pts/7. It serves only to tell when to
    // give up; whether the right terminal was found is decided on the whole path.
    const int wanted = QFileInfo(path).fileName().toInt();
    std::vector<std::unique_ptr<TSimModule>> lower;
    for (;;) {
        auto module = std::make_unique<TSimModule>();
        if (!module->isValid())
            return nullptr;
        if (module->devicePath() == path)
            return module;
        // Since the lowest free number comes first, a higher one shows that the wanted one is
        // taken. With 5 wanted and 3, 4 and 6 free, 3 and 4 are kept, then 6 ends the search.
        // Without this check the loop would go on opening terminals until none could be had.
        if (QFileInfo(module->devicePath()).fileName().toInt() > wanted)
            return nullptr;
        // Kept open on purpose: a module destroyed here would free its number, and the next round
        // would get the same one again. All of them are released when the function returns, on
        // success as on failure.
        lower.push_back(std::move(module));
    }
}

} // namespace

// Runs the real program against a simulated module and compares the separate accounts of what
// happened: exit code, standard output, standard error, the log, and the bytes and blocks the
// simulated module got. Most tests prepare the module, hook its frameHandled signal to bring in a
// fault at an exact frame, run the line, and only then judge. Handlers run while the line is
// working, so they may change the module in mid-exchange; the locals they capture must outlive the
// run. Slots ending in _data feed the rows of the test they are named after.
class tst_ULine : public TNetmodctlRun
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void setOutcomes_data();
    void setOutcomes();
    void answersAfterSetNeverShareANodeId_data();
    void answersAfterSetNeverShareANodeId();
    void moduleGoneBeforeSetIsNotRecorded();
    void garbledRepliesAreNoModule_data();
    void garbledRepliesAreNoModule();
    void modelCheck_data();
    void modelCheck();
    void jsonLinesAsModulesAreDone();
    void signalsInEveryWait_data();
    void signalsInEveryWait();
    void closedOutputsKeepRecording_data();
    void closedOutputsKeepRecording();
    void logWithoutFinalNewline();
    void logFifoWithoutReader();
    void sharedLogTakenUnderLock_data();
    void sharedLogTakenUnderLock();
    void logCellsInert();
    void logIdsSurviveASpreadsheet();
    void personTextNeverDrivesTheTerminal();
    void profileNodeIdReplacedOnce();
    void oneLineOwnsThePort_data();
    void oneLineOwnsThePort();
    void reusedDeviceNumberIsAnotherStations();
    void killedRunLeavesNothingStale_data();
    void killedRunLeavesNothingStale();

    void lineConfiguresModules_data();
    void lineConfiguresModules();
    void lineStopsAfterFFFF();
    void lineCtrlCWhileWaiting();
    void lineCtrlCWhileConfiguring_data();
    void lineCtrlCWhileConfiguring();
    void lineMismatchSpendsNodeId();
    void lineOneMissedReplyIsNoUnplug();
    void lineStartsOnlyOnUsablePort();
    void lineStopsWhenLogFails_data();
    void lineStopsWhenLogFails();

private:
    // The one log path of a test, inside the fixture's folder. Tests that need earlier contents
    // write line.csv before the run; several tests have a local of the same name, which hides this
    // method.
    QString log() const { return dir->filePath(QStringLiteral("line.csv")); }
    QStringList lineWith(const QString& profileJson, const QString& first,
                         const QStringList& more = {});
};

void tst_ULine::init()
{
    // Qt Test calls this before each row of a data-driven test, not just once per test, so rows
    // start from a fixture of their own. When the check fails, the test function is not run for
    // that row.
    QVERIFY(startFixture());
}

void tst_ULine::cleanup()
{
    stopFixture();
}

// Writes the profile to p.json anew on each call, so a test that runs several lines in a row
// replaces the earlier profile. The log is always asked for, and the extra arguments come last.
// Tests that need another port, or no log, build their arguments from lineArguments directly.
QStringList tst_ULine::lineWith(const QString& profileJson, const QString& first,
                                const QStringList& more)
{
    const QString profile = writeFile(QStringLiteral("p.json"), profileJson.toUtf8());
    return lineArguments(SimPortName, profile, first) +
           QStringList{QStringLiteral("--log"), log()} + more;
}

// ---- What SET came to, and who gets the NODE ID ----

void tst_ULine::setOutcomes_data()
{
    // The four switches describe what the first module does; the rest is what must follow. The
    // rule behind the rows: a NODE ID may be given again only when it is known that the first
    // module does not hold it. So the second module gets 0400 after "lost" and "refused", but 0401
    // after "unverified".
    QTest::addColumn<bool>("setSilent");
    QTest::addColumn<bool>("readBackSilent");
    QTest::addColumn<bool>("setNotTaken"); // the module keeps its old block
    QTest::addColumn<bool>("refuses");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QByteArray>("nextNodeId"); // the second module's; empty: no second module
    QTest::addColumn<QByteArray>("said");

    // The OK alone is not enough for a good result: without a read-back the module counts as
    // unverified. It does not count towards --count 1 either, so the line goes on and a second
    // module is needed to end the run.
    QTest::newRow("SET answered, read-back unanswered")
        << false << true << false << false << QByteArray("unverified") << QByteArray("0401")
        << QByteArray("written, not verified: the module may hold NODE ID 0400");
    // The read-back outweighs the missing answer. It shows the block that was sent, so the module
    // is good, the count of one is reached, and there is only one row in the log.
    QTest::newRow("SET unanswered, module holds the block")
        << true << false << false << false << QByteArray("ok") << QByteArray()
        << QByteArray("configured as NODE ID 0400");
    // Here the read-back proves that the module still has its old block, so 0400 is on no module
    // and goes to the next one.
    QTest::newRow("SET unanswered, module holds another block")
        << true << false << true << false << QByteArray("lost") << QByteArray("0400")
        << QByteArray("NODE ID 0400 goes to the next module");
    // With neither answer there is no evidence either way. The SET may have been stored, so 0400
    // counts as spent just as in the first row.
    QTest::newRow("SET unanswered, read unanswered")
        << true << true << false << false << QByteArray("unverified") << QByteArray("0401")
        << QByteArray("the module may hold NODE ID 0400");
    QTest::newRow("SET refused") << false << false << false << true << QByteArray("refused")
                                 << QByteArray("0400")
                                 << QByteArray("NODE ID 0400 goes to the next module");
}

void tst_ULine::setOutcomes()
{
    QFETCH(bool, setSilent);
    QFETCH(bool, readBackSilent);
    QFETCH(bool, setNotTaken);
    QFETCH(bool, refuses);
    QFETCH(QByteArray, result);
    QFETCH(QByteArray, nextNodeId);
    QFETCH(QByteArray, said);
    // Unplugged only after the line has given up on an unanswered read-back,
    // so that it sees the module go.
    sim->setLineCycle(700, 300, TSimModule::TUnplug::Silent);
    sim->setRefusingSet(refuses);
    bool setSeen = false;
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        // The faults are for the first module only. The second must come out good, or --count 1
        // would not be reached.
        if (sim->modulesPlugged() != 1)
            return;
        // Lifting the silence at each frame limits it to the one reply picked below. Left on after
        // an unanswered read-back, it would also swallow the answers to the Identify frames that
        // follow, and the module would look gone while it is still plugged in.
        sim->setSilent(false);
        if (frame.startsWith(bytesOf(CmdSet))) {
            setSeen = true;
            sim->setSilent(setSilent);
            // The module has stored the new block by the time this handler runs. Putting the
            // default block back makes the read-back show a module that did not take the SET.
            if (setNotTaken)
                sim->setParameters(defaultParameters());
        } else if (setSeen && frame == bytesOf(CmdRead)) {
            // The same READ frame is sent before SET and after it. setSeen tells them apart, so
            // the first read is answered and only the read-back may stay unanswered.
            sim->setSilent(readBackSilent);
        }
    });
    const TRun r = run(lineWith(R"({"channel": 7})", QStringLiteral("0400"),
                                {QStringLiteral("--count"), QStringLiteral("1")}));
    QVERIFY2(r.finished, r.err.constData());
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(said), r.err.constData());
    // The same in all rows: modules that came out unverified, lost or refused are not counted as
    // good, so the total is one whether the log has one row or two.
    QVERIFY2(r.err.contains("Stopped: 1 good module.\n"), r.err.constData());
    const auto rows = logRows(log());
    QCOMPARE(rows.size(), nextNodeId.isEmpty() ? 1 : 2);
    QCOMPARE(rows[0][5], QByteArray("0400"));
    QCOMPARE(rows[0][6], result);
    if (!nextNodeId.isEmpty()) {
        QCOMPARE(rows[1][5], nextNodeId);
        QCOMPARE(rows[1][6], QByteArray("ok"));
    }
    // The result line on standard output must agree with the log's first row, down to the word for
    // the result. Explanations meant for a person are looked for on standard error instead.
    QVERIFY2(r.out.startsWith("0400 " + result + " NM433 V1.2\n"), r.out.constData());
}

void tst_ULine::answersAfterSetNeverShareANodeId_data()
{
    // The first column also chooses the kind of fault. With text, the module stores the block and
    // sends that text back; empty, it refuses and keeps its old block. The same answer ER
    // therefore leads to "ok" in one row and to "refused" in another, which is why the answer
    // alone cannot decide.
    QTest::addColumn<QByteArray>("storedAnswer"); // the block stored, this sent back; empty: kept
    QTest::addColumn<bool>("readBackSilent");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("the block stored, ER sent")
        << QByteArray("ER") << false << QByteArray("ok") << QByteArray("answered SET oddly");
    // 0xCB is the letter K (0x4B) with its top bit set, as one disturbed bit on the wire would
    // leave it.
    QTest::newRow("the block stored, OK garbled by noise")
        << QByteArray("O\xCB") << false << QByteArray("ok") << QByteArray("answered SET oddly");
    QTest::newRow("the block stored, ER sent, read-back unanswered")
        << QByteArray("ER") << true << QByteArray("unverified")
        << QByteArray("NODE ID 0400 is not given to another module");
    QTest::newRow("the block kept, ER sent") << QByteArray() << false << QByteArray("refused")
                                             << QByteArray("NODE ID 0400 goes to the next module");
}

// The first module answers SET with anything but a clean OK; two good modules
// follow. Judged from the blocks the modules hold when they leave the fixture:
// a NODE ID is on one module at most, and each is the one the log gives it.
void tst_ULine::answersAfterSetNeverShareANodeId()
{
    QFETCH(QByteArray, storedAnswer);
    QFETCH(bool, readBackSilent);
    QFETCH(QByteArray, result);
    QFETCH(QByteArray, said);
    sim->setLineCycle(700, 300, TSimModule::TUnplug::Silent);
    if (storedAnswer.isEmpty())
        sim->setRefusingSet(true);
    else
        sim->setStoringSetAnswer(storedAnswer);
    bool setSeen = false;
    // Unlike in setOutcomes, nothing here lifts the silence again for the first module: once its
    // read-back goes unanswered, it leaves the Identify frames after it unanswered too.
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        if (sim->modulesPlugged() != 1)
            return;
        if (frame.startsWith(bytesOf(CmdSet)))
            setSeen = true;
        else if (setSeen && frame == bytesOf(CmdRead))
            sim->setSilent(readBackSilent);
    });
    // By module: the last one may leave the fixture before or after the line
    // has ended, however busy the machine.
    QMap<int, TParamBlock> finalBlocks;
    // The block is taken at the moment of unplugging, under the number of the module leaving,
    // before the next module's block takes its place.
    connect(sim.get(), &TSimModule::unplugged, this,
            [&] { finalBlocks[sim->modulesPlugged()] = sim->parameters(); });
    const TRun r = run(
        lineWith("{}", QStringLiteral("0400"), {QStringLiteral("--count"), QStringLiteral("2")}));
    QVERIFY2(r.finished, r.err.constData());
    QCOMPARE(r.exitCode, 0);
    // The last module may still be plugged in when the line ends, and then no signal has reported
    // its block. If one has, the same key is written again, so the module is still counted once.
    finalBlocks[sim->modulesPlugged()] = sim->parameters();
    const auto rows = logRows(log());
    QCOMPARE(finalBlocks.size(), rows.size());
    QSet<quint16> held;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Modules are numbered from 1 and rows from 0, so row 0 belongs to module 1. The size
        // check above ensures that there are as many blocks as rows before they are paired.
        const quint16 nodeId = finalBlocks.value(int(i) + 1).nodeId();
        // A module that refused keeps the NODE ID it came with. Fresh modules share that one, so
        // it must not be taken for a duplicate, nor compared with the NODE ID the log names for
        // the attempt.
        if (nodeId == defaultParameters().nodeId())
            continue; // never written
        QVERIFY2(
            !held.contains(nodeId),
            qPrintable(
                QStringLiteral("NODE ID %1 on two modules").arg(nodeId, 4, 16, QLatin1Char('0'))));
        held << nodeId;
        // Brings the number into the log's form: 0x0400 gives "400", padded to "0400". Upper case
        // matters only once a digit is a letter.
        QCOMPARE(QByteArray::number(nodeId, 16).rightJustified(4, '0').toUpper(), rows[i][5]);
    }
    QCOMPARE(rows[0][6], result);
    QVERIFY2(r.err.contains(said), r.err.constData());
}

// Nothing was written, so there is nothing to record and no NODE ID spent.
void tst_ULine::moduleGoneBeforeSetIsNotRecorded()
{
    // The module falls silent at the READ that comes before SET, is pulled 100 ms later, and a
    // fresh one follows 700 ms after that. The loss thus falls in the gap where the module is
    // known but nothing has been sent for it to store.
    connect(sim.get(), &TSimModule::frameHandled, this, [this](const QByteArray& frame) {
        if (sim->modulesPlugged() == 1 && frame == bytesOf(CmdRead)) {
            sim->setSilent(true);
            QTimer::singleShot(100, sim.get(), [this] {
                sim->unplug(TSimModule::TUnplug::Silent);
                QTimer::singleShot(700, sim.get(), &TSimModule::plugInFresh);
            });
        }
    });
    const TRun r = run(
        lineWith("{}", QStringLiteral("0400"), {QStringLiteral("--count"), QStringLiteral("1")}));
    QVERIFY2(r.finished, r.err.constData());
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains("stopped answering before anything was written"), r.err.constData());
    const auto rows = logRows(log());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][5], QByteArray("0400"));
    QCOMPARE(rows[0][6], QByteArray("ok"));
    // Two modules were plugged in but only one is in the log. That shows the first one was really
    // met and left out, not that the fault failed to happen.
    QCOMPARE(sim->modulesPlugged(), 2);
    // Compared as a whole, so an extra line for the lost module would show. It is not counted as
    // failed either, and 0400 went to the second module, which makes 0401 the next.
    QCOMPARE(r.out, QByteArray("0400 ok NM433 V1.2\ngood 1\nfailed 0\nnext_node_id 0401\n"));
}

// ---- Nothing garbled is taken for a module ----

void tst_ULine::garbledRepliesAreNoModule_data()
{
    // The number picks a case in the switch of the test; the list holds the result expected in
    // each log row, in order. Where it has a single "ok", the garbled bytes must leave no row of
    // their own.
    QTest::addColumn<int>("fault");
    QTest::addColumn<QList<QByteArray>>("results");
    QTest::newRow("earlier replies ahead of the identity") << 0 << QList<QByteArray>{"ok"};
    QTest::newRow("a late identity ahead of the READ reply") << 1 << QList<QByteArray>{"ok"};
    QTest::newRow("identity with control bytes") << 2 << QList<QByteArray>{"ok"};
    // The first module never got its replies out in time, so it ends as unverified with 0400
    // spent. The second one gets 0401, although the late replies to the first module's SET and
    // READ arrive just as it answers.
    QTest::newRow("module stalls after SET, replies arrive together")
        << 3 << QList<QByteArray>{"unverified", "ok"};
}

void tst_ULine::garbledRepliesAreNoModule()
{
    QFETCH(int, fault);
    QFETCH(QList<QByteArray>, results);
    sim->setLineCycle(150, 300, TSimModule::TUnplug::Silent);
    const QByteArray identity = "NM433_abcV1.2";
    int identifies = 0;
    switch (fault) {
    case 0:
        // The leftovers are well formed, an OK and a whole parameter block, but they answer
        // questions other than Identify. The line has to pass over them and still find the
        // identity behind them.
        sim->setStaleBefore(CmdIdentify[2], "OK\r\n" + blockBytes(defaultParameters()) + "\r\n");
        break;
    case 1:
        sim->setStaleBefore(CmdRead[2], identity + "\r\n");
        break;
    case 2:
        // Holds an escape sequence that sets a terminal's title, and a line break followed by text
        // that looks like a result line of the program itself. The literal is split before the 1
        // because a hex escape takes in all the hex digits that follow: unsplit, it would read as
        // \x9b1.
        sim->setIdentity("NM\x1b]0;owned\x07\r\n0100 ok FAKE_abcV\x9b"
                         "1");
        connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
            // The counter goes up only on Identify frames, as the test before it must hold first.
            // The first two are answered with the garbled identity, and from the third on the
            // module gives its real one.
            if (frame == bytesOf(CmdIdentify) && ++identifies == 3)
                sim->setIdentity(identity);
        });
        break;
    default:
        // The first module's replies to SET and READ are held back and go out
        // with the next module's first answer, in one write.
        connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
            // The stall begins with the first module's SET and ends at the second module's first
            // Identify. The zero timer puts off the resume until this handler has returned, so
            // that the answer to this Identify joins the ones held back.
            if (sim->modulesPlugged() == 1 && frame.startsWith(bytesOf(CmdSet)))
                sim->stall();
            else if (sim->modulesPlugged() == 2 && frame == bytesOf(CmdIdentify) &&
                     ++identifies == 1)
                QTimer::singleShot(0, sim.get(), &TSimModule::resume);
        });
    }
    const TRun r = run(
        lineWith("{}", QStringLiteral("0400"), {QStringLiteral("--count"), QStringLiteral("1")}));
    QVERIFY2(r.finished, r.err.constData());
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(isPrintableText(r.out), r.out.constData());
    // The program's messages may contain an ellipsis, which is several bytes above 0x7F in UTF-8
    // and would fail the check. It is replaced in a copy, as replace changes the array it is
    // called on.
    QVERIFY2(isPrintableText(QByteArray(r.err).replace("…", "...")), r.err.constData());
    QFile file(log());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(isPrintableText(file.readAll()));
    const auto rows = logRows(log());
    QCOMPARE(rows.size(), results.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Ten cells in a row mean that no comma or line break from the garbled bytes got in and
        // split it.
        QCOMPARE(rows[i].size(), 10);
        QCOMPARE(rows[i][2], QByteArray("NM433"));
        QCOMPARE(rows[i][3], QByteArray("V1.2"));
        // Row 0 must hold 0400 and row 1 must hold 0401: the digit is made by adding the row
        // number to the character 0, which works for up to ten rows.
        QCOMPARE(rows[i][5], QByteArray("040") + char('0' + i));
        QCOMPARE(rows[i][6], results[i]);
    }
}

// ---- The profile's model ----

void tst_ULine::modelCheck_data()
{
    // A profile without a model accepts whatever is plugged in, and --any-model does the same for
    // a profile that names another one. Only a named model without that option turns the first
    // module away, which gives two rows instead of one.
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("anyModel");
    QTest::addColumn<QList<QByteArray>>("results");
    QTest::newRow("same model") << R"({"model": "NM433"})" << false << QList<QByteArray>{"ok"};
    QTest::newRow("no model in the profile") << "{}" << false << QList<QByteArray>{"ok"};
    QTest::newRow("another model")
        << R"({"model": "NM868"})" << false << QList<QByteArray>{"wrong-model", "ok"};
    QTest::newRow("another model, --any-model")
        << R"({"model": "NM868"})" << true << QList<QByteArray>{"ok"};
}

void tst_ULine::modelCheck()
{
    QFETCH(QString, profile);
    QFETCH(bool, anyModel);
    QFETCH(QList<QByteArray>, results);
    sim->setLineCycle(150, 300, TSimModule::TUnplug::Silent);
    // The first module is an NM433 and the second one an NM868.
    connect(sim.get(), &TSimModule::pluggedIn, this, [this] { sim->setIdentity("NM868_abcV2.0"); });
    // The wrong module is never sent SET, so the cycle cannot unplug it.
    const bool wrongFirst = results.first() == "wrong-model";
    connect(sim.get(), &TSimModule::frameHandled, this,
            [this, wrongFirst](const QByteArray& frame) {
                // In a run that is to refuse the first module, its removal is started from
                // Identify, the only frame it is expected to get. Once a READ has been seen, no
                // more timers are started.
                if (wrongFirst && sim->modulesPlugged() == 1 && frame == bytesOf(CmdIdentify) &&
                    !sim->received().contains(bytesOf(CmdRead)))
                    QTimer::singleShot(300, sim.get(), [this] {
                        // The line may ask several times within the 300 ms, and each Identify
                        // starts a timer of its own. A timer that runs out after the swap must
                        // leave the second module alone.
                        if (sim->modulesPlugged() == 1) {
                            sim->unplug(TSimModule::TUnplug::Silent);
                            QTimer::singleShot(300, sim.get(), &TSimModule::plugInFreshOnceAsked);
                        }
                    });
            });
    QStringList more{QStringLiteral("--count"), QStringLiteral("1")};
    if (anyModel)
        more << QStringLiteral("--any-model");
    const TRun r = run(lineWith(profile, QStringLiteral("0400"), more));
    QVERIFY2(r.finished, r.err.constData());
    QCOMPARE(r.exitCode, 0);
    const auto rows = logRows(log());
    QCOMPARE(rows.size(), results.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        QCOMPARE(rows[i][6], results[i]);
    // The ledger holds what the log does.
    const TRun exported = run({QStringLiteral("export"), QStringLiteral("--format"), "json"});
    QList<QByteArray> recorded;
    for (const QJsonValue& v : QJsonDocument::fromJson(exported.out)["records"].toArray())
        recorded << v["result"].toString().toUtf8();
    QCOMPARE(recorded, results);
    // The refused module used no NODE ID and was never written.
    QCOMPARE(rows.last()[5], QByteArray("0400"));
    if (results.size() == 2) {
        // The refused module was given no NODE ID, so its cell is empty in the log, and standard
        // output has a dash in that place. The model is still filled in, so the row tells what was
        // turned away.
        QCOMPARE(rows[0][5], QByteArray());
        QCOMPARE(rows[0][2], QByteArray("NM433"));
        QVERIFY2(r.err.contains("Module is a NM433, the profile is for NM868"), r.err.constData());
        QVERIFY(r.out.startsWith("- wrong-model NM433 V1.2\n"));
        QCOMPARE(sim->received().count(bytesOf(CmdSet)), 1);
    }
}

// ---- JSON Lines ----

void tst_ULine::jsonLinesAsModulesAreDone()
{
    sim->setLineCycle(150, 300, TSimModule::TUnplug::Silent);
    int sets = 0;
    connect(sim.get(), &TSimModule::frameHandled, this,
            [&](const QByteArray& frame) { sets += frame.startsWith(bytesOf(CmdSet)); });
    int setsAtFirstLine = -1;
    const TRun r =
        run(lineWith("{}", QStringLiteral("10"),
                     {QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--json")}),
            {}, [&](QProcess&, const QByteArray& out) {
                // Keeps the number of SETs seen when the first complete line came out. Starting
                // from -1 ensures that it is taken once and that output which never came does not
                // pass for zero SETs.
                if (setsAtFirstLine < 0 && out.contains('\n'))
                    setsAtFirstLine = sets;
            });
    QVERIFY2(r.finished, r.err.constData());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // The first module's object came out before the second module was written.
    QCOMPARE(setsAtFirstLine, 1);
    const QList<QByteArray> lines = r.out.split('\n');
    QCOMPARE(lines.size(), 4); // two modules, the summary, the piece after the last newline
    QVERIFY(lines[3].isEmpty());
    for (int i = 0; i < 2; ++i) {
        QJsonParseError error;
        const QJsonObject module = QJsonDocument::fromJson(lines[i], &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The first NODE ID was given as "10" and is read as hexadecimal, so the modules get 0010
        // and 0011, and the summary names 0012 as the next.
        QCOMPARE(module.value("node_id"), QJsonValue(i == 0 ? "0010" : "0011"));
        QCOMPARE(module.value("result"), QJsonValue("ok"));
        QCOMPARE(module.value("model"), QJsonValue("NM433"));
    }
    const QJsonObject summary = QJsonDocument::fromJson(lines[2]).object();
    QCOMPARE(summary.value("good"), QJsonValue(2));
    QCOMPARE(summary.value("failed"), QJsonValue(0));
    QCOMPARE(summary.value("next_node_id"), QJsonValue("0012"));
}

// ---- Signals ----

void tst_ULine::signalsInEveryWait_data()
{
    // The phase picks where the line is when the signal comes: 0 with no port to open, 1 with a
    // module that does not answer, 2 during the read-back, 3 after a good module that has yet to
    // be unplugged.
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("signal");
    // The exit code is 128 plus the signal's number, as a shell reports it: SIGHUP is 1 and gives
    // 129, SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("row"); // the result logged; empty: none
    QTest::addColumn<QByteArray>("summary");
    QTest::newRow("SIGTERM, no port yet") << 0 << SIGTERM << 143 << QByteArray()
                                          << QByteArray("good 0\nfailed 0\nnext_node_id 0005\n");
    QTest::newRow("SIGHUP, silent module") << 1 << SIGHUP << 129 << QByteArray()
                                           << QByteArray("good 0\nfailed 0\nnext_node_id 0005\n");
    // A signal does not cut short the check of a module that may have been written. The read-back
    // is finished, the module is logged as good and 0005 is spent, so the summary goes on to 0006.
    QTest::newRow("SIGTERM, verifying after an unanswered SET")
        << 2 << SIGTERM << 143 << QByteArray("ok")
        << QByteArray("good 1\nfailed 0\nnext_node_id 0006\n");
    QTest::newRow("SIGHUP, waiting for the unplug")
        << 3 << SIGHUP << 129 << QByteArray("ok")
        << QByteArray("good 1\nfailed 0\nnext_node_id 0006\n");
    QTest::newRow("Ctrl+C, waiting for the unplug")
        << 3 << SIGINT << 130 << QByteArray("ok")
        << QByteArray("good 1\nfailed 0\nnext_node_id 0006\n");
}

void tst_ULine::signalsInEveryWait()
{
    QFETCH(int, phase);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, row);
    QFETCH(QByteArray, summary);
    // The timer may run out after the line has ended, hence the check. Without a running process
    // there is no process number to use, and kill with 0 would signal the test's own process
    // group.
    const auto send = [this, signal] {
        if (running)
            ::kill(pid_t(running->processId()), signal);
    };
    QString port = SimPortName;
    QByteArray waitFor = "Waiting";
    if (phase == 0) {
        port = dir->filePath(QStringLiteral("ttyNotYet"));
        waitFor = "no such device";
    } else if (phase == 1) {
        sim->setSilent(true);
    } else if (phase == 2) {
        connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
            // Only SET goes unanswered; any other frame lifts the silence again. The first frame
            // after SET is the read-back, and that is when the signal is sent, while the line is
            // waiting for that reply.
            const bool set = frame.startsWith(bytesOf(CmdSet));
            sim->setSilent(set);
            if (!set && sim->received().contains(bytesOf(CmdSet)))
                send();
        });
    } else {
        waitFor = "Unplug it";
    }
    bool sent = false;
    const QString profile = writeFile(QStringLiteral("p.json"), "{}");
    const TRun r = run(lineArguments(port, profile, QStringLiteral("5")) +
                           QStringList{QStringLiteral("--log"), log()},
                       [&](QProcess&, const QByteArray& err) {
                           // Phase 2 sends its signal from the frame handler instead. In the
                           // others the message looked for stays in the text passed in, so the
                           // flag keeps later output from starting a second timer.
                           if (phase != 2 && !sent && err.contains(waitFor)) {
                               sent = true;
                               // Let it wait a while first.
                               QTimer::singleShot(1200, this, send);
                           }
                       });
    QVERIFY2(r.finished, r.err.constData());
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.out.endsWith(summary), r.out.constData());
    QVERIFY2(r.err.contains("Stopped: "), r.err.constData());
    const auto rows = logRows(log());
    // No row means that the log holds its header only. A module that was merely waited for leaves
    // no trace, while one that was written must be there.
    QCOMPARE(rows.size(), row.isEmpty() ? 0 : 1);
    if (!row.isEmpty())
        QCOMPARE(rows[0][6], row);
}

// ---- A reader that goes away never costs a row ----

void tst_ULine::closedOutputsKeepRecording_data()
{
    // In the shell text, $0 is the program and $@ its arguments. The braces let the shell note the
    // program's status in a file before the pipeline ends, and that status is what the last column
    // is compared with.
    QTest::addColumn<QString>("pipeline");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ctrlC");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("stderrToTest");
    // The line's own status, which the pipeline's (head's, tee's) would hide.
    QTest::addColumn<int>("status");
    // After its first line head goes away, so the second module's result meets a closed pipe. Both
    // modules must still be in the log, and the status of 7 tells the caller that the results did
    // not all get through.
    QTest::newRow("| head -n 1") << R"({ "$0" "$@"; echo $? >"$OUT.status"; } | head -n 1)" << 2
                                 << false << 2 << true << 7;
    QTest::newRow("stderr too, 2>&1 | head -n 1")
        << R"({ "$0" "$@"; echo $? >"$OUT.status"; } 2>&1 | head -n 1)" << 2 << false << 2 << false
        << 7;
    QTest::newRow(">/dev/full") << R"({ "$0" "$@" >/dev/full; echo $? >"$OUT.status"; })" << 2
                                << false << 2 << true << 7;
    // The traps keep the shells alive through the Ctrl+C, so that the status can still be written.
    // The braces run in a subshell of the pipeline, where traps are reset, so the trap is set
    // again inside. A trap with a command, unlike an ignored signal, is not passed on to started
    // programs, so the line and tee still receive SIGINT in the normal way.
    QTest::newRow("Ctrl+C to | tee after SET")
        << R"(trap : INT; { trap : INT; "$0" "$@"; echo $? >"$OUT.status"; } | tee "$OUT")" << 0
        << true << 1 << true << 130;
}

void tst_ULine::closedOutputsKeepRecording()
{
    QFETCH(QString, pipeline);
    QFETCH(int, count);
    QFETCH(bool, ctrlC);
    QFETCH(int, rows);
    QFETCH(bool, stderrToTest);
    QFETCH(int, status);
    sim->setLineCycle(150, 300, TSimModule::TUnplug::Silent);
    extraEnvironment.insert(QStringLiteral("OUT"), dir->filePath(QStringLiteral("out.txt")));
    shellPipeline = pipeline;
    // Ctrl+C at a terminal reaches the whole pipeline: here, its process group.
    childSetup = [] { ::setpgid(0, 0); };
    if (ctrlC)
        connect(sim.get(), &TSimModule::frameHandled, this, [this](const QByteArray& frame) {
            // The child made itself the leader of a new process group, whose number is its own
            // process number. The minus sign therefore reaches the shell, the line and tee
            // together, but not the test, which is in another group.
            if (running && frame.startsWith(bytesOf(CmdSet)))
                ::kill(-pid_t(running->processId()), SIGINT);
        });
    QStringList more;
    // With a count of 0 the option is left out: the line would go on for ever, and only the Ctrl+C
    // ends it.
    if (count > 0)
        more << QStringLiteral("--count") << QString::number(count);
    const TRun r = run(lineWith("{}", QStringLiteral("20"), more));
    QVERIFY2(r.finished, r.err.constData());
    const auto logged = logRows(log());
    QCOMPARE(logged.size(), rows);
    // Both rows must be good and numbered without a gap, 0020 then 0021. A result that could not
    // be printed must not disturb the module after it.
    for (int i = 0; i < rows; ++i) {
        QCOMPARE(logged[i][5], QByteArray("002") + char('0' + i));
        QCOMPARE(logged[i][6], QByteArray("ok"));
    }
    // The line itself went on to its summary, and says whether its results reached
    // their reader.
    if (stderrToTest)
        QVERIFY2(r.err.contains("Stopped: "), r.err.constData());
    QFile statusFile(dir->filePath(QStringLiteral("out.txt.status")));
    QVERIFY(statusFile.open(QIODevice::ReadOnly));
    QCOMPARE(statusFile.readAll().trimmed().toInt(), status);
}

// ---- The log, hostile ----

void tst_ULine::logWithoutFinalNewline()
{
    sim->setLineCycle(150, 300, TSimModule::TUnplug::Silent);
    // The earlier row breaks off right after a comma, as when a program was stopped or an editor
    // dropped the last newline. Text appended directly would become the end of that row.
    const QByteArray earlier = Header + "2026-01-01T00:00:00+00:00,x,m,v,00000000,0001,ok,";
    writeFile(QStringLiteral("line.csv"), earlier);
    const TRun r =
        run(lineWith("{}", QStringLiteral("2"), {QStringLiteral("--count"), QStringLiteral("1")}));
    QCOMPARE(r.exitCode, 0);
    QFile file(log());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    // The old bytes stay as they were and only the missing newline comes in between. The new row
    // then starts on its own line and has all ten cells.
    QVERIFY2(all.startsWith(earlier + '\n'), all.constData());
    const auto rows = logRows(log());
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].size(), 10);
    QCOMPARE(rows[1][5], QByteArray("0002"));
}

void tst_ULine::logFifoWithoutReader()
{
    // Opening a FIFO for writing normally blocks until somebody reads from it. The line has to
    // notice this and end with an error before it sends anything to a module, which is why the
    // module must have received nothing.
    QVERIFY(::mkfifo(QFile::encodeName(log()).constData(), 0600) == 0);
    QElapsedTimer clock;
    clock.start();
    const TRun r = run(lineWith("{}", QStringLiteral("2")));
    QVERIFY2(r.finished, "the line hung on the FIFO");
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("FIFO that nobody reads"), r.err.constData());
    QVERIFY(sim->received().isEmpty());
    QVERIFY(clock.elapsed() < 10000);
}

void tst_ULine::sharedLogTakenUnderLock_data()
{
    QTest::addColumn<bool>("diskFull");
    QTest::newRow("room for both rows") << false;
    QTest::newRow("no room for the line's row") << true;
}

// Another line appends to the same log while this one is writing its module.
void tst_ULine::sharedLogTakenUnderLock()
{
    QFETCH(bool, diskFull);
    // The size limit set below applies to whatever file the program writes, not just the log. The
    // 4000 filler bytes make the log large, so that a limit just above its size still leaves room
    // for small files such as a lock.
    const QByteArray earlier = Header + QByteArray(4000, 'x') + '\n';
    writeFile(QStringLiteral("line.csv"), earlier);
    const QByteArray other = "2026-01-01T00:00:00+00:00,other,NM433,V1.2,00000000,0777,ok,\n";
    if (diskFull)
        childSetup = [limit = earlier.size() + other.size() + 20] {
            // A write beyond the limit normally kills the program with SIGXFSZ. Ignored, the write
            // fails with an error that the line can report. Both the ignored signal and the limit
            // carry over when the child starts the program.
            std::signal(SIGXFSZ, SIG_IGN);
            // The limit leaves 20 bytes after both earlier texts, less than the 25 characters of a
            // row's time alone, so the line's own row cannot fit.
            const rlimit l{rlim_t(limit), rlim_t(limit)};
            setrlimit(RLIMIT_FSIZE, &l);
        };
    int fd = -1;
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        // Only the first SET makes the other writer start; an open descriptor shows that it
        // already has.
        if (fd >= 0 || !frame.startsWith(bytesOf(CmdSet)))
            return;
        // Half the other row under the lock, the rest a while later: a writer
        // that did not wait for the lock would land in its middle.
        fd = ::open(QFile::encodeName(log()).constData(), O_WRONLY | O_APPEND);
        ::flock(fd, LOCK_EX);
        (void)!::write(fd, other.constData(), 30);
        // The first 30 bytes end inside the port cell, after "othe", so a row written now would
        // split a word. The run keeps the event loop going, so this timer fires while the line is
        // waiting for the lock, and the lock is given up only when the row is complete.
        QTimer::singleShot(800, this, [&] {
            (void)!::write(fd, other.constData() + 30, size_t(other.size() - 30));
            ::flock(fd, LOCK_UN);
        });
    });
    // The size limit is meant for the log: a ledger file would meet it first.
    const TRun r = run(lineWith("{}", QStringLiteral("3"),
                                {QStringLiteral("--count"), QStringLiteral("1"),
                                 QStringLiteral("--ledger"), QStringLiteral("none")}));
    if (fd >= 0)
        ::close(fd);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, diskFull ? 1 : 0);
    QFile file(log());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    // The other row must be in one piece directly behind the earlier text, which shows that the
    // line waited for the lock before it appended.
    QVERIFY2(all.startsWith(earlier + other), all.constData());
    if (diskFull) {
        // A write that starts below the limit can still put in the 20 bytes that fit. Comparing
        // the whole file makes sure that no such piece of a row is left behind.
        QCOMPARE(all, earlier + other);
        QVERIFY2(r.err.contains("cannot write the log"), r.err.constData());
    } else {
        const auto rows = csvreader::csvRows(all.mid(earlier.size() + other.size()));
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows[0].join(',').contains(",0003,ok,"), all.constData());
    }
}

void tst_ULine::logCellsInert()
{
    // The text before _abc is the model and the text after it the version, and both begin like a
    // formula. The backslash in the version comes out doubled in the log and on standard output,
    // so that it cannot be confused with the start of an escape.
    sim->setIdentity("=HYPERLINK(\"http://x\")_abc-1+\\2");
    const TRun r =
        run(lineWith("{}", QStringLiteral("4"), {QStringLiteral("--count"), QStringLiteral("1")}));
    QCOMPARE(r.exitCode, 0);
    QFile file(log());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    // Each is a formula that gives the text, so a spreadsheet shows it and runs nothing.
    const QByteArray formulas = "\"=\"\"=HYPERLINK(\"\"&CHAR(34)&\"\"http://x\"\"&CHAR(34)&\"\")"
                                "\"\"\",\"=\"\"-1+\\\\2\"\"\"";
    QVERIFY2(all.contains(',' + formulas + ','), all.constData());
    const auto rows = logRows(log());
    QCOMPARE(rows.size(), 1);
    // Read back as a spreadsheet would show them, the cells give the module's own text again, so
    // nothing is lost by the wrapping.
    QCOMPARE(rows[0][2], QByteArray("=HYPERLINK(\"http://x\")"));
    QCOMPARE(rows[0][3], QByteArray("-1+\\\\2"));
    QVERIFY2(r.out.startsWith("0004 ok =HYPERLINK(\"http://x\") -1+\\\\2"), r.out.constData());
}

// Opened in Gnumeric, the log's IDs and blocks stay as the line wrote them.
void tst_ULine::logIdsSurviveASpreadsheet()
{
    sim->setLineCycle(150, 300, TSimModule::TUnplug::Silent);
    const TRun r = run(
        lineWith(R"({"net_id": "000001E5"})", QStringLiteral("0100"),
                 {QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--station"),
                  QStringLiteral("0042"), QStringLiteral("--operator"), QStringLiteral("Ann")}));
    QCOMPARE(r.exitCode, 0);
    const auto shown = csvreader::throughGnumeric(log());
    // A conversion that fails makes the test fail; it is not skipped.
    QVERIFY2(shown, "ssconvert failed");
    const auto& rows = *shown;
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].join(','), Header.trimmed());
    for (int i = 1; i < 3; ++i) {
        // Values that a spreadsheet would gladly take for numbers: 000001E5 reads as 1 times 10 to
        // the 5th, and 0100 or the station 0042 would lose their leading zeros.
        QCOMPARE(rows[i][4], QByteArray("000001E5"));
        QCOMPARE(rows[i][5], i == 1 ? QByteArray("0100") : QByteArray("0101"));
        // The raw block ends with the four bytes of the net ID and the two of the NODE ID. The
        // fixed text already holds the net ID's upper half of zeros, then 01E5 and the row's own
        // NODE ID follow.
        QCOMPARE(rows[i][7], QByteArray("14010307030201010000") + "01E5" + rows[i][5]);
        QCOMPARE(rows[i][8], QByteArray("0042"));
        QCOMPARE(rows[i][9], QByteArray("Ann"));
    }
}

// A station and an operator name that would retitle and clear a terminal: the
// line's output, its log and another run's "already configured" show them
// escaped.
void tst_ULine::personTextNeverDrivesTheTerminal()
{
    // One escape sequence sets the terminal's title, the next clears the screen, and the line
    // break would begin a line of its own. The expected form spells each control byte as \x and
    // two upper-case digits and leaves the printable ones alone.
    const QString hostile = QStringLiteral("S\x1b]0;owned\x07\x1b[2J\r\nT");
    const QByteArray escaped = "S\\x1B]0;owned\\x07\\x1B[2J\\x0D\\x0AT";
    // Wider than isPrintableText: through the cast, bytes from 0x80 up pass, as messages may
    // contain UTF-8 text. Control bytes other than the newline, and DEL, still fail.
    const auto printable = [](const QByteArray& bytes) {
        return std::all_of(bytes.begin(), bytes.end(), [](char c) {
            return c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        });
    };
    TRun r =
        run(lineWith("{}", QStringLiteral("0400"),
                     {QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--station"),
                      hostile, QStringLiteral("--operator"), hostile}));
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(printable(r.out), r.out.constData());
    QVERIFY2(printable(r.err), r.err.constData());
    QVERIFY2(r.err.contains("station " + escaped), r.err.constData());
    const auto rows = logRows(log());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][8], escaped);
    QCOMPARE(rows[0][9], escaped);
    // The same module at another station: the ledger's text comes back escaped.
    r = run(lineWith("{}", QStringLiteral("0400"),
                     {QStringLiteral("--station"), QStringLiteral("B"), QStringLiteral("--json")}),
            [](QProcess& process, const QByteArray& err) {
                // A module that is already configured leaves the line waiting for its removal, so
                // the run would not end by itself. The message is the sign that the text to be
                // checked has been written.
                if (err.contains("remove it."))
                    process.terminate();
            });
    // terminate sends SIGTERM, which the line catches and turns into its own exit code of 143.
    QCOMPARE(r.exitCode, 128 + SIGTERM);
    QVERIFY2(printable(r.err), r.err.constData());
    QVERIFY2(r.err.contains("already configured as NODE ID 0400 on "), r.err.constData());
    QVERIFY2(r.err.contains(" at station " + escaped + "; remove it."), r.err.constData());
    // JSON keeps this station's name as given.
    const QJsonObject row = QJsonDocument::fromJson(r.out.left(r.out.indexOf('\n'))).object();
    QCOMPARE(row.value("result").toString(), QStringLiteral("already"));
    QCOMPARE(row.value("station").toString(), QStringLiteral("B"));
    // A port whose name would drive the terminal: the line's own lines and
    // the open failure of a name that leads nowhere show it escaped.
    const QString hostilePort = dir->filePath(hostile);
    // The link gives the simulated device a second path with the control characters in its last
    // part. Opening it works as usual, so only the way the name is shown is put to the test.
    QVERIFY(QFile::link(sim->devicePath(), hostilePort));
    simDevice = hostilePort;
    r = run(
        lineWith("{}", QStringLiteral("0500"), {QStringLiteral("--station"), QStringLiteral("C")}),
        [](QProcess& process, const QByteArray& err) {
            if (err.contains("remove it."))
                process.terminate();
        });
    QVERIFY2(printable(r.err), r.err.constData());
    QVERIFY2(r.err.contains("Production line on " + dir->path().toUtf8() + "/" + escaped),
             r.err.constData());
    // No such link exists, so opening fails and the name appears in an error message, a different
    // way to the terminal than the line's own messages.
    simDevice = hostilePort + QStringLiteral("-gone");
    r = run({QStringLiteral("read"), QStringLiteral("-p"), SimPortName});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(printable(r.err), r.err.constData());
    QVERIFY2(r.err.contains(escaped + "-gone: no such device"), r.err.constData());
}

void tst_ULine::profileNodeIdReplacedOnce()
{
    sim->setLineCycle(150, 300, TSimModule::TUnplug::Silent);
    // The profile brings a NODE ID of its own, but the line hands them out itself from 0100. That
    // is said once for the whole run, not again for the second module, and 0099 appears in neither
    // row.
    const TRun r = run(lineWith(R"({"node_id": "0099"})", QStringLiteral("0100"),
                                {QStringLiteral("--count"), QStringLiteral("2")}));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err.count("node_id 0099 is not used"), 1);
    QVERIFY2(r.err.contains("Stopped: 2 good modules.\n"), r.err.constData());
    const auto rows = logRows(log());
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1][5], QByteArray("0101"));
}

// ---- One owner per port ----

void tst_ULine::oneLineOwnsThePort_data()
{
    // The first column says whether both lines get the same path or one a symlink to it, the
    // second whether the device exists when they start. Ownership must follow what the path leads
    // to, even while that leads nowhere yet.
    QTest::addColumn<bool>("sameName");
    QTest::addColumn<bool>("presentAtStart");
    QTest::newRow("absent at start, both given the same path") << true << false;
    QTest::newRow("absent at start, one given a symlink to the other's path") << false << false;
    QTest::newRow("present at start, one given a symlink to the other's path") << false << true;
}

// Two lines start on one port, which may be absent as before the first module
// is plugged in; the module's device vanishes between modules.
void tst_ULine::oneLineOwnsThePort()
{
    QFETCH(bool, sameName);
    QFETCH(bool, presentAtStart);
    const QString stable = dir->filePath(QStringLiteral("ttyModule"));
    QVERIFY(sim->setStablePath(stable));
    // The device is taken away before either line starts and comes back after 1.5 seconds, so both
    // have to settle who owns the port while there is nothing to open.
    if (!presentAtStart) {
        sim->unplug(TSimModule::TUnplug::Vanish);
        QTimer::singleShot(1500, sim.get(), &TSimModule::plugInFresh);
    }
    QString otherName = stable;
    if (!sameName) {
        otherName = dir->filePath(QStringLiteral("ttyAlias"));
        QVERIFY(QFile::link(stable, otherName));
    }
    sim->setLineCycle(150, 300, TSimModule::TUnplug::Vanish);
    QList<QByteArray> nodeIds; // of every SET the modules were sent
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        // Takes the two bytes of the NODE ID out of the SET frame, behind the command itself, high
        // byte first, so 01 00 becomes "0100".
        if (frame.startsWith(bytesOf(CmdSet)))
            nodeIds << frame.mid(int(CmdSet.size()) + TParamBlock::NodeId, 2).toHex().toUpper();
    });
    const QString profile = writeFile(QStringLiteral("p.json"), "{}");
    const QStringList more{QStringLiteral("--count"), QStringLiteral("3")};
    QProcess second;
    second.setProcessEnvironment(environment());
    // run waits until its program has ended, so the second line is started by hand and goes on
    // beside it. Both begin at 0100 with a count of 3, so either of them could do the whole work
    // alone.
    second.start(QStringLiteral(NETMODCTL_PATH),
                 lineArguments(otherName, profile, QStringLiteral("0100")) + more);
    QVERIFY(second.waitForStarted());
    const TRun first = run(lineArguments(stable, profile, QStringLiteral("0100")) + more);
    QVERIFY(first.finished);
    // The second line may be the one that won and still be busy. This way of waiting keeps the
    // event loop going, which the simulated modules need to answer it.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, RunTimeoutMs);
    const QByteArray secondErr = second.readAllStandardError();
    // Exactly one of them configured the modules, each with its own NODE ID.
    QCOMPARE(nodeIds, (QList<QByteArray>{"0100", "0101", "0102"}));
    QCOMPARE(QList<int>({first.exitCode, second.exitCode()}).count(0), 1);
    QCOMPARE(QList<int>({first.exitCode, second.exitCode()}).count(1), 1);
    // Which line wins depends on timing, so the loser is picked by its exit code of 1 before its
    // message is checked.
    const QByteArray loserErr = first.exitCode == 1 ? first.err : secondErr;
    const qint64 winner = first.exitCode == 1 ? second.processId() : 0;
    QVERIFY2(loserErr.contains("a production line holds it (process "), loserErr.constData());
    if (winner > 0)
        QVERIFY2(loserErr.contains("(process " + QByteArray::number(winner)), loserErr.constData());
}

// Station A's module is unplugged and the kernel gives its device number to
// station B's module: B, on a stable name of its own, takes it while A waits on.
void tst_ULine::reusedDeviceNumberIsAnotherStations()
{
    const QString stableA = dir->filePath(QStringLiteral("ttyStationA"));
    const QString stableB = dir->filePath(QStringLiteral("ttyStationB"));
    QVERIFY(sim->setStablePath(stableA));
    // Never answered, station A holds its module's device and does no more.
    sim->setSilent(true);
    const QString profile = writeFile(QStringLiteral("p.json"), "{}");
    QProcess lineA;
    lineA.setProcessEnvironment(environment());
    QByteArray errA;
    // Collected while the line runs, as the loop below counts messages in this text to learn how
    // far station A has got.
    connect(&lineA, &QProcess::readyReadStandardError, this,
            [&] { errA += lineA.readAllStandardError(); });
    lineA.start(QStringLiteral(NETMODCTL_PATH),
                lineArguments(stableA, profile, QStringLiteral("0100")));
    QVERIFY(lineA.waitForStarted());
    const QByteArray missing = "Cannot open " + stableA.toUtf8() + ": no such device.";
    std::unique_ptr<TSimModule> moduleB;
    const QDeadlineTimer deadline(RunTimeoutMs);
    while (!moduleB && !deadline.hasExpired()) {
        // A has its module's device open once it asks who is there …
        QTRY_VERIFY_WITH_TIMEOUT(sim->received().contains(bytesOf(CmdIdentify)), RunTimeoutMs);
        const QString number = sim->devicePath();
        // Station A may have reported the missing port before, in an earlier round. Only a message
        // beyond this count shows that it has noticed the device vanish this time.
        const qsizetype told = errA.count(missing);
        sim->vanish();
        // … and has let it go once it finds its port missing.
        QTRY_VERIFY_WITH_TIMEOUT(errA.count(missing) > told, RunTimeoutMs);
        // This may come only after station A has let go of the device: as long as it holds the
        // terminal open, the kernel does not give out its number again.
        moduleB = moduleOnNumber(number);
        // Clearing what was received matters for the next round: an Identify from the last one
        // would end the wait at the top of the loop before station A has opened the new device.
        if (!moduleB) {
            // Another program took the number first: again with A's next one.
            sim->clearReceived();
            QVERIFY(sim->reappear());
        }
    }
    QVERIFY2(moduleB, "no number of station A's devices came free for station B");
    QVERIFY(moduleB->setStablePath(stableB));
    const TRun b = run(lineArguments(stableB, profile, QStringLiteral("0200")) +
                       QStringList{QStringLiteral("--count"), QStringLiteral("1")});
    QVERIFY2(b.finished && b.exitCode == 0, b.err.constData());
    // Checked in station B's own module, so the program really wrote through the reused number and
    // was not kept away by station A's earlier hold on it.
    QCOMPARE(blockBytes(moduleB->parameters()).mid(TParamBlock::NodeId, 2).toHex(),
             QByteArray("0200"));
    // A waited on for its own module all the while.
    QCOMPARE(lineA.state(), QProcess::Running);
    lineA.terminate();
    QVERIFY(lineA.waitForFinished(RunTimeoutMs));
    errA += lineA.readAllStandardError();
    // A normal exit with 143 means that the program handled SIGTERM itself. A process killed by
    // the signal would be reported as crashed.
    QVERIFY2(lineA.exitStatus() == QProcess::NormalExit && lineA.exitCode() == 128 + SIGTERM,
             errA.constData());
}

void tst_ULine::killedRunLeavesNothingStale_data()
{
    QTest::addColumn<bool>("asNobody");
    QTest::newRow("an ordinary user") << true;
    QTest::newRow("root") << false;
}

// A run killed while it holds the port: the same user's next run takes it over.
void tst_ULine::killedRunLeavesNothingStale()
{
    QFETCH(bool, asNobody);
    if (asNobody) {
        if (const QString whyNot = whyNoOtherUser(); !whyNot.isEmpty())
            QSKIP(qPrintable(whyNot));
        // exec puts the program in the place of the shell and setpriv does the same in its turn,
        // so the process number the test knows is the program's own. Otherwise SIGKILL would hit
        // the shell and leave the line running.
        shellPipeline = QStringLiteral(
            R"(exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$0" "$@")");
        // The other user may enter the folder and read the profile, but not write there. The
        // device needs its own permission below, as it belongs to the user who runs the test.
        QVERIFY(QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadOther |
                                                       QFile::ExeOther));
        QCOMPARE(::chmod(QFile::encodeName(sim->devicePath()).constData(), 0666), 0);
        // The test's folder is not the other user's to write: its ledger lives in one that is.
        const QString shared = dir->filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
        extraEnvironment.insert(QStringLiteral("NETMODCTL_LEDGER"),
                                shared + QStringLiteral("/ledger.sqlite"));
    }
    const QString profile = writeFile(QStringLiteral("p.json"), "{}");
    bool killed = false;
    auto kill = connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        // At READ the line has opened the port and is in the middle of an exchange. SIGKILL cannot
        // be caught, so whatever marks the port as taken is left as it is, with no chance to tidy
        // up.
        if (running && !killed && frame == bytesOf(CmdRead)) {
            killed = true;
            ::kill(pid_t(running->processId()), SIGKILL);
        }
    });
    const TRun first = run(lineArguments(sim->devicePath(), profile, QStringLiteral("7")));
    QVERIFY(first.finished);
    QVERIFY(killed);
    // Run reports -1 for a program that was killed, which tells this from an exit of its own.
    QCOMPARE(first.exitCode, -1);
    disconnect(kill);
    // The shell text and the environment are unchanged, so this run has the same user as the
    // killed one. Its exit code of 0 shows that the port could be taken again without any help.
    const TRun next = run(lineArguments(sim->devicePath(), profile, QStringLiteral("7")) +
                          QStringList{QStringLiteral("--count"), QStringLiteral("1")});
    QVERIFY(next.finished);
    QVERIFY2(next.exitCode == 0, next.err.constData());
    QCOMPARE(sim->parameters().bytes[TParamBlock::NodeId + 1], 7);
}

// ---- The line, one module after another ----

void tst_ULine::lineConfiguresModules_data()
{
    QTest::addColumn<bool>("vanish");
    QTest::newRow("module goes silent") << false;
    QTest::newRow("device vanishes and comes back") << true;
}

void tst_ULine::lineConfiguresModules()
{
    QFETCH(bool, vanish);
    if (vanish) {
        // A vanished device may come back under another number, so the line is given a path that
        // stays the same.
        simDevice = dir->filePath(QStringLiteral("ttyModule"));
        QVERIFY(sim->setStablePath(simDevice));
    }
    sim->setLineCycle(150, 300, vanish ? TSimModule::TUnplug::Vanish : TSimModule::TUnplug::Silent);
    // The second module refuses SET; its NODE ID goes to the third.
    connect(sim.get(), &TSimModule::pluggedIn, this, [this](int index) {
        // Plugged-in modules are numbered from 1, and the first is the fixture's own.
        if (index == 2)
            sim->setRefusingSet(true);
    });
    QList<int> modulePerSet;
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        if (frame.startsWith(bytesOf(CmdSet)))
            modulePerSet << sim->modulesPlugged();
    });
    const QString profile =
        writeFile(QStringLiteral("p.json"), R"({"channel": 3, "net_id": "C0FFEE"})");
    const QString log = dir->filePath(QStringLiteral("line.csv"));
    // Three good modules take four plugged in, as the refused one does not count. The NODE IDs run
    // 00FE, 00FF (refused), 00FF again, 0100: the refused one is used again, and the step after
    // 00FF carries into the high byte. The lower-case input comes out in upper case.
    const TRun r =
        run(lineArguments(vanish ? simDevice : SimPortName, profile, QStringLiteral("00fe")) +
            QStringList{QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--log"),
                        log, QStringLiteral("--station"), QStringLiteral("bench-2"),
                        QStringLiteral("--operator"), QStringLiteral("Ann Lee")});
    QVERIFY2(r.finished, r.err.constData());
    QCOMPARE(r.exitCode, 0);
    // One SET per module, each module after the last had gone.
    QCOMPARE(modulePerSet, (QList<int>{1, 2, 3, 4}));

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    QVERIFY(all.startsWith("time,port,model,version,net_id,node_id,result,raw,station,operator\n"));
    const QList<QList<QByteArray>> lines = csvreader::csvRows(all);
    QCOMPARE(lines.size(), 5); // header, four rows
    const struct
    {
        const char* nodeId;
        const char* result;
    } expected[] = {{"00FE", "ok"}, {"00FF", "refused"}, {"00FF", "ok"}, {"0100", "ok"}};
    const QRegularExpression time(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)"));
    for (int i = 0; i < 4; ++i) {
        const QList<QByteArray> f = lines[i + 1];
        QCOMPARE(f.size(), 10);
        QCOMPARE(f[8], QByteArray("bench-2"));
        QCOMPARE(f[9], QByteArray("Ann Lee"));
        QVERIFY2(time.match(QString::fromLatin1(f[0])).hasMatch(), f[0].constData());
        // The log names the device path, not the short port name the line was started with in the
        // first row.
        QCOMPARE(f[1], simDevice.toUtf8());
        QCOMPARE(f[2], QByteArray("NM433"));
        QCOMPARE(f[3], QByteArray("V1.2"));
        // The profile's C0FFEE is filled up to four bytes. In the raw block the same eight digits
        // stand before the NODE ID; the text compared below merely splits them after their first
        // zero.
        QCOMPARE(f[4], QByteArray("00C0FFEE"));
        QCOMPARE(f[5], QByteArray(expected[i].nodeId));
        QCOMPARE(f[6], QByteArray(expected[i].result));
        // The refused module answered its read-back with the block it kept.
        if (f[6] == "ok")
            QCOMPARE(f[7], QByteArray("03010307030201010") + "0C0FFEE" + f[5]);
        else
            QCOMPARE(f[7], QByteArray("1401030703020101000000000000"));
    }
    QVERIFY2(r.out.endsWith("good 3\nfailed 1\nnext_node_id 0101\n"), r.out.constData());
    QVERIFY(r.out.startsWith("00FE ok NM433 V1.2\n00FF refused NM433 V1.2\n"));
    QVERIFY(r.err.contains("Unplug it and try again"));
}

void tst_ULine::lineStopsAfterFFFF()
{
    sim->setLineCycle(150, 300, TSimModule::TUnplug::Silent);
    const QString profile = writeFile(QStringLiteral("p.json"), "{}");
    // An existing log keeps its rows and gets no second header.
    const QByteArray earlier = "time,port,model,version,net_id,node_id,result,raw\n"
                               "2026-01-01T00:00:00+00:00,x,m,v,00000000,FFFE,ok,\n";
    const QString log = writeFile(QStringLiteral("line.csv"), earlier);
    // No count is given, and still the run ends by itself: there is no NODE ID after FFFF, so the
    // line stops with success once that one is used.
    const TRun r = run(lineArguments(SimPortName, profile, QStringLiteral("FFFF")) +
                       QStringList{QStringLiteral("--log"), log, QStringLiteral("--json")});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains("FFFF"), r.err.constData());
    QCOMPARE(sim->parameters().bytes[TParamBlock::NodeId], 0xFF);
    QCOMPARE(sim->parameters().bytes[TParamBlock::NodeId + 1], 0xFF);
    // Nothing after the read-back: it never waited for the module to go, nor for another.
    TParamBlock written = defaultParameters();
    written.bytes[TParamBlock::NodeId] = written.bytes[TParamBlock::NodeId + 1] = 0xFF;
    QCOMPARE(sim->received(),
             bytesOf(CmdIdentify) + bytesOf(CmdRead) + setFrame(written) + bytesOf(CmdRead));
    // One object per module, then the summary.
    const QList<QByteArray> objects = r.out.trimmed().split('\n');
    QCOMPARE(objects.size(), 2);
    QCOMPARE(QJsonDocument::fromJson(objects[0]).object().value("node_id"), QJsonValue("FFFF"));
    const QJsonObject summary = QJsonDocument::fromJson(objects[1]).object();
    QCOMPARE(summary.value("good"), QJsonValue(1));
    QCOMPARE(summary.value("failed"), QJsonValue(0));
    // The key must be there with the value null, as a missing key would give an undefined value,
    // for which isNull is false. A reader can so tell "none left" from a summary without the key.
    QVERIFY(summary.value("next_node_id").isNull());

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    QVERIFY(all.startsWith(earlier));
    QCOMPARE(all.count("time,port"), 1);
    // The new row has the raw block ending in FFFF, and is put below an older header that lacks
    // the last two columns. The header is left as it was.
    QVERIFY(all.mid(earlier.size()).contains(",FFFF,ok,140103070302010100000000FFFF"));
}

void tst_ULine::lineCtrlCWhileWaiting()
{
    sim->setSilent(true);
    const QString profile = writeFile(QStringLiteral("p.json"), R"({"power": 3})");
    bool sent = false;
    const TRun r = run(lineArguments(SimPortName, profile, QStringLiteral("20")),
                       [&sent](QProcess& process, const QByteArray& err) {
                           if (!sent && err.contains("Waiting")) {
                               sent = true;
                               // Let it ask a few times first.
                               QTimer::singleShot(1200, &process, [&process] {
                                   ::kill(pid_t(process.processId()), SIGINT);
                               });
                           }
                       });
    QVERIFY(sent);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 130);
    QVERIFY2(r.out.endsWith("good 0\nfailed 0\nnext_node_id 0020\n"), r.out.constData());
    // Two Identify frames in a row show that the line kept asking before the signal came, and did
    // not stop at the first missing answer.
    QVERIFY(sim->received().startsWith(bytesOf(CmdIdentify) + bytesOf(CmdIdentify)));
    QVERIFY(!sim->received().contains(bytesOf(CmdSet)));
}

void tst_ULine::lineCtrlCWhileConfiguring_data()
{
    // The signal's moment decides the outcome. At READ nothing has been written, so the line stops
    // there and 0005 stays free. At SET the module may hold the new block, so the read-back and
    // the log row still have to follow. A second Ctrl+C must not cut that short.
    QTest::addColumn<bool>("afterSet");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("Ctrl+C before SET: nothing written") << false << SIGINT << 130;
    QTest::newRow("Ctrl+C after SET: read back and logged") << true << SIGINT << 130;
    QTest::newRow("SIGTERM before SET") << false << SIGTERM << 143;
    QTest::newRow("SIGTERM after SET") << true << SIGTERM << 143;
    QTest::newRow("SIGHUP after SET") << true << SIGHUP << 129;
    QTest::newRow("Ctrl+C twice after SET") << true << -SIGINT << 130;
}

void tst_ULine::lineCtrlCWhileConfiguring()
{
    QFETCH(bool, afterSet);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    const QString profile = writeFile(QStringLiteral("p.json"), R"({"power": 3})");
    const QString log = dir->filePath(QStringLiteral("line.csv"));
    // The signal arrives while the module is answering the frame; a negative
    // one is sent twice, as an impatient operator does.
    const QByteArray trigger = afterSet ? bytesOf(CmdSet) : bytesOf(CmdRead);
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        // A comparison of the beginning is needed for SET, whose frame carries a block behind the
        // command; it does for READ as well.
        if (running && frame.startsWith(trigger)) {
            ::kill(pid_t(running->processId()), std::abs(signal));
            if (signal < 0)
                ::kill(pid_t(running->processId()), std::abs(signal));
        }
    });
    const TRun r = run(lineArguments(SimPortName, profile, QStringLiteral("5")) +
                       QStringList{QStringLiteral("--log"), log});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray rows = file.readAll();
    if (afterSet) {
        TParamBlock written = defaultParameters();
        written.bytes[TParamBlock::Power] = 3;
        written.bytes[TParamBlock::NodeId + 1] = 5;
        // The exact bytes show that the read-back followed although the signal had come first, and
        // that the line asked for no further module after it.
        QCOMPARE(sim->received(),
                 bytesOf(CmdIdentify) + bytesOf(CmdRead) + setFrame(written) + bytesOf(CmdRead));
        QVERIFY(csvreader::csvRows(rows).last().join(',').contains(",0005,ok,"));
        QVERIFY2(r.out.endsWith("good 1\nfailed 0\nnext_node_id 0006\n"), r.out.constData());
    } else {
        // The signal came while READ was being answered, and no SET followed it.
        QCOMPARE(sim->received(), bytesOf(CmdIdentify) + bytesOf(CmdRead));
        // The header is written before any module is done, so an interrupted run leaves a log with
        // no rows.
        QCOMPARE(rows, QByteArray("time,port,model,version,net_id,node_id,result,raw,station,"
                                  "operator\n"));
        QVERIFY2(r.out.endsWith("good 0\nfailed 0\nnext_node_id 0005\n"), r.out.constData());
        QCOMPARE(sim->parameters(), defaultParameters());
    }
}

// The module read back holds the NODE ID written, so no other module may get it.
void tst_ULine::lineMismatchSpendsNodeId()
{
    sim->setLineCycle(150, 300, TSimModule::TUnplug::Silent);
    // The first module answers OK but keeps its old channel.
    connect(sim.get(), &TSimModule::frameHandled, this, [this](const QByteArray& frame) {
        if (sim->modulesPlugged() == 1 && frame.startsWith(bytesOf(CmdSet))) {
            // Starts from the block that was just stored, so the new NODE ID stays and only the
            // channel is changed. That is the case in question: not what was asked for, yet the
            // NODE ID is in use.
            TParamBlock kept = sim->parameters();
            kept.bytes[TParamBlock::Channel] = 20;
            sim->setParameters(kept);
        }
    });
    const QString profile = writeFile(QStringLiteral("p.json"), R"({"channel": 9})");
    const QString log = dir->filePath(QStringLiteral("line.csv"));
    const TRun r = run(
        lineArguments(SimPortName, profile, QStringLiteral("0A")) +
        QStringList{QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--log"), log});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().trimmed().split('\n');
    QCOMPARE(rows.size(), 3);
    // The mismatch row carries what the module really holds.
    QVERIFY2(rows[1].contains(",000A,mismatch,140103070302010100000000000A,"), rows[1].constData());
    // A mismatch is not a good module, so a second one is needed for the count of 1, and it gets
    // 000B because 000A is on the first. The raw blocks differ in their first byte, the channel:
    // 14 is 20 in hexadecimal, 09 the one from the profile.
    QVERIFY2(rows[2].contains(",000B,ok,090103070302010100000000000B,"), rows[2].constData());
}

void tst_ULine::lineOneMissedReplyIsNoUnplug()
{
    // The first module misses one Identify after its read-back and is then
    // swapped by hand; only the swap may bring the next NODE ID.
    bool setSeen = false;
    bool missed = false;
    QList<int> modulePerSet;
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        // Any later frame ends the silence, so exactly one reply is missing and the next Identify
        // is answered again.
        sim->setSilent(false);
        if (frame.startsWith(bytesOf(CmdSet))) {
            setSeen = true;
            modulePerSet << sim->modulesPlugged();
        } else if (setSeen && !missed && frame == bytesOf(CmdIdentify)) {
            missed = true;
            sim->setSilent(true); // this one reply only
            // The swap comes 1.5 seconds after the missed reply, which gives the line time to ask
            // the same module again and find it still there.
            QTimer::singleShot(1500, sim.get(), [&] {
                sim->unplug(TSimModule::TUnplug::Silent);
                QTimer::singleShot(300, sim.get(), &TSimModule::plugInFreshOnceAsked);
            });
        }
    });
    const QString log = dir->filePath(QStringLiteral("line.csv"));
    const QString profile = writeFile(QStringLiteral("p.json"), R"({"channel": 9})");
    const TRun r = run(
        lineArguments(SimPortName, profile, QStringLiteral("0A")) +
        QStringList{QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--log"), log});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(missed);
    // Taking the missed reply for an unplugging would send the second SET to the same module, and
    // the list would read 1, 1.
    QCOMPARE(modulePerSet, (QList<int>{1, 2}));
}

void tst_ULine::lineStartsOnlyOnUsablePort()
{
    const QString profile = writeFile(QStringLiteral("p.json"), "{}");
    TKVComm holder;
    // The port is held by the test itself before the line starts. Were this to fail, the line
    // would find a free port and the check below would mean nothing.
    QVERIFY(holder.OpenDevice(sim->devicePath()));
    const TRun r = run(lineArguments(sim->devicePath(), profile, QStringLiteral("1")));
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("in use"), r.err.constData());
    // A port in use must be left alone: a single byte sent would disturb whoever is working with
    // it.
    QVERIFY(sim->received().isEmpty());
}

void tst_ULine::lineStopsWhenLogFails_data()
{
    QTest::addColumn<bool>("fullFromStart");
    QTest::newRow("no room for the header") << true;
    QTest::newRow("no room for the first row") << false;
}

// A module the log does not show is a module whose NODE ID nobody can trace.
void tst_ULine::lineStopsWhenLogFails()
{
    QFETCH(bool, fullFromStart);
    sim->setLineCycle(150, 300, TSimModule::TUnplug::Silent);
    const QString profile = writeFile(QStringLiteral("p.json"), "{}");
    // Writing to /dev/full fails as on a full disk. The header is the first thing written, so the
    // failure comes before any module has been touched.
    QString log = QStringLiteral("/dev/full");
    // An earlier row, long enough that the limit below leaves room for the
    // port's lock file but not for another row.
    const QByteArray earlier =
        "time,port,model,version,net_id,node_id,result,raw\n" + QByteArray(4000, 'x') + '\n';
    if (!fullFromStart) {
        log = writeFile(QStringLiteral("line.csv"), earlier);
        // The row's write fails with EFBIG instead of killing the program.
        childSetup = [] {
            std::signal(SIGXFSZ, SIG_IGN);
            // The earlier text is 4051 bytes long, 50 for the header and 4001 for the filler row,
            // so 9 bytes are left: far too few for a row.
            const rlimit limit{4060, 4060};
            setrlimit(RLIMIT_FSIZE, &limit);
        };
    }
    // The size limit is meant for the log: a ledger file would meet it first.
    const TRun r =
        run(lineArguments(SimPortName, profile, QStringLiteral("0A")) +
            QStringList{QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--log"),
                        log, QStringLiteral("--ledger"), QStringLiteral("none")});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("cannot write the log"), r.err.constData());
    // With no log from the start, no module may be asked anything, and there is no earlier file to
    // compare.
    if (fullFromStart) {
        QVERIFY(sim->received().isEmpty());
        return;
    }
    // The module was configured: it is still reported, and the line goes no further.
    QVERIFY2(r.out.startsWith("000A ok "), r.out.constData());
    // The module holds 000A whatever became of its row, so it counts as good and 000B is the next.
    // The line still stops at one instead of going on to three.
    QVERIFY2(r.out.endsWith("good 1\nfailed 0\nnext_node_id 000B\n"), r.out.constData());
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The 9 bytes below the limit could have taken the start of a row, so the whole file is
    // compared to show that no such piece stayed behind.
    QCOMPARE(file.readAll(), earlier);
}

// Gives the tests an application object without a display, which the processes, timers and signals
// here need for their event loop. The include after it brings in the code generated for the class,
// since the class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ULine)
#include "tst_ULine.moc"
