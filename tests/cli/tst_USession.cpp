// The port a command talks through: the port names a user may give, a port
// missing or held, and --trace's view of the wire.
#include "TNetmodctlOutput.h"
#include "TNetmodctlRun.h"
#include "link/UComm.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace netmodctlrun;
using namespace netmodctloutput;

// Each test runs the real netmodctl as a process against a simulated module. It judges the exit
// code and both output streams, and where it matters the bytes that reached the module.
class tst_USession : public TNetmodctlRun
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void portSpecs_data();
    void portSpecs();
    void portMissing();
    void portInUse();
    void traceLines();
    void traceNamesEachCommand_data();
    void traceNamesEachCommand();
};

void tst_USession::init()
{
    QVERIFY(startFixture());
}

void tst_USession::cleanup()
{
    stopFixture();
}

// The device path and the symlink are placeholders, because Qt Test builds this table before
// init() has started the simulator; portSpecs fills them in. All rows must reach the same module.
void tst_USession::portSpecs_data()
{
    QTest::addColumn<QString>("spec"); // empty: no --port
    QTest::addColumn<QString>("environmentPort");
    QTest::newRow("COM name") << "COM9"
                              << "";
    QTest::newRow("lower case") << "com9"
                                << "";
    QTest::newRow("number") << "9"
                            << "";
    QTest::newRow("device path") << "<device>"
                                 << "";
    QTest::newRow("symlink") << "<symlink>"
                             << "";
    QTest::newRow("from NETMODCTL_PORT") << ""
                                         << "COM9";
    // COM3 must lose here: the row passes only if the command talks to the device given with
    // --port.
    QTest::newRow("option beats NETMODCTL_PORT") << "<device>"
                                                 << "COM3";
}

void tst_USession::portSpecs()
{
    QFETCH(QString, spec);
    QFETCH(QString, environmentPort);
    const QString symlink = dir->filePath(QStringLiteral("ttyStable"));
    QVERIFY(sim->setStablePath(symlink));
    spec.replace(QStringLiteral("<device>"), sim->devicePath());
    spec.replace(QStringLiteral("<symlink>"), symlink);
    if (!environmentPort.isEmpty())
        extraEnvironment.insert(QStringLiteral("NETMODCTL_PORT"), environmentPort);
    QStringList arguments{QStringLiteral("identify")};
    // An empty spec leaves the option out altogether, which differs from passing an empty port
    // name; only then does the environment decide.
    if (!spec.isEmpty())
        arguments << QStringLiteral("--port") << spec;
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("model NM433\nversion V1.2\n"));
}

void tst_USession::portMissing()
{
    // A name in the fixture's own directory that nothing creates, so no real device of the machine
    // can answer to it.
    const QString missing = dir->filePath(QStringLiteral("ttyGone"));
    const TRun r = run({QStringLiteral("read"), QStringLiteral("-p"), missing});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(missing.toUtf8() + ": no such device"), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

void tst_USession::portInUse()
{
    // The test process itself holds the port, and the holder stays in scope until the end, so the
    // port is taken for the whole run.
    TKVComm holder;
    QVERIFY(holder.OpenDevice(sim->devicePath()));
    const TRun r = run({QStringLiteral("read"), QStringLiteral("-p"), sim->devicePath()});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(sim->devicePath().toUtf8() + ": in use"), r.err.constData());
    // The refusal has to come before the first command: not one byte may reach a module that
    // somebody else is talking to.
    QVERIFY(sim->received().isEmpty());
}

void tst_USession::traceLines()
{
    // The zero time may lie between one second before this point and the moment of the check
    // below.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    const TRun r =
        run({QStringLiteral("read"), QStringLiteral("-p"), SimPortName, QStringLiteral("--trace")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray(DefaultText)); // the trace stays off stdout
    // Trimming drops the last line end, which would otherwise count as a fourth, empty line.
    const QList<QByteArray> lines = r.err.trimmed().split('\n');
    // The zero line, one command and one reply: a repeated READ would show up as extra lines.
    QCOMPARE(lines.size(), 3);
    // The first line ties the millisecond counts to the wall clock of a log.
    const QRegularExpression zero(
        QStringLiteral(R"(^0 = (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z))$)"));
    const QRegularExpressionMatch z = zero.match(QString::fromLatin1(lines[0]));
    QVERIFY2(z.hasMatch(), lines[0].constData());
    // The offset or Z is parsed too, so the comparison is between instants, whatever zone the line
    // is written in.
    const QDateTime zeroTime = QDateTime::fromString(z.captured(1), Qt::ISODateWithMs);
    QVERIFY2(zeroTime >= before && zeroTime <= QDateTime::currentDateTime(), lines[0].constData());
    // A count of milliseconds since the zero line, ">" for sent, then the command's name and its
    // bytes. A received line has "<" and no name.
    const QRegularExpression written(QStringLiteral(R"(^\d+ > READ AA FA 01$)"));
    const QRegularExpression received(
        QStringLiteral(R"(^(\d+) < 14 01 03 07 03 02 01 01 00 00 00 00 00 00 0D 0A$)"));
    QVERIFY2(written.match(QString::fromLatin1(lines[1])).hasMatch(), lines[1].constData());
    // The captured count is when the reply was delivered: with READ written at 3, it must be 103
    // or more.
    const QRegularExpressionMatch m = received.match(QString::fromLatin1(lines[2]));
    QVERIFY2(m.hasMatch(), lines[2].constData());
    // The reply is delivered after the line's quiet time.
    QVERIFY(m.captured(1).toInt() >= lines[1].split(' ').first().toInt() + 100);
}

void tst_USession::traceNamesEachCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("identify") << QStringList{"identify"} << QStringList{"IDENTIFY"};
    // The module is read before SET and again after it, so READ stands on both sides.
    QTest::newRow("set") << QStringList{"set", "--power", "2"}
                         << QStringList{"READ", "SET", "READ"};
    QTest::newRow("default") << QStringList{"default"} << QStringList{"DEFAULT", "READ"};
}

void tst_USession::traceNamesEachCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, names);
    const TRun r =
        run(arguments + QStringList{QStringLiteral("-p"), SimPortName, QStringLiteral("--trace")});
    // Checked first, since the exit code of a run that did not finish says nothing.
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    // The whole list is compared in order, so a command too many, one missing or two swapped all
    // fail.
    QCOMPARE(tracedNames(r.err), names);
}

QTEST_GUILESS_MAIN(tst_USession)
#include "tst_USession.moc"
