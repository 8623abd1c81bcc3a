// The simulator program as a user starts it: its --link path and how it stops.
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

// Limits a single wait, not a whole test; waitForPath() may spend it again after each piece of
// output.
const int WaitMs = 10000;

// Started with SIGINT ignored, as a shell starts its background jobs.
void startWithSigintIgnored(QProcess& process, const QStringList& arguments)
{
    // Runs in the child before the program is loaded, so it must be set before start(). An ignored
    // signal stays ignored across exec, so the simulator has to install its own handler for Ctrl+C
    // to end it.
    process.setChildProcessModifier([] { std::signal(SIGINT, SIG_IGN); });
    process.start(QStringLiteral(NETMODSIM_PATH), arguments);
}

// The first line it prints is the path to open; it comes once the link is made.
bool waitForPath(QProcess& process, QByteArray& path)
{
    // One read may bring only part of a line, hence the loop. It gives up after a silent wait, or
    // when the program ends without having printed a full line.
    while (!process.canReadLine())
        if (!process.waitForReadyRead(WaitMs))
            return false;
    path = process.readLine().trimmed();
    return true;
}

} // namespace

class tst_netmodsim : public QObject
{
    Q_OBJECT
private slots:
    void stopSignalsEndItAndRemoveTheLink_data();
    void stopSignalsEndItAndRemoveTheLink();
    void takenLinkPathRefused();
    void danglingLinkReplaced();
};

void tst_netmodsim::stopSignalsEndItAndRemoveTheLink_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    // SIGTERM is not ignored at the start; only the Ctrl+C row depends on the simulator undoing
    // that.
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void tst_netmodsim::stopSignalsEndItAndRemoveTheLink()
{
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("netmod"));
    QProcess sim;
    startWithSigintIgnored(sim, {QStringLiteral("--link"), link});
    QByteArray printed;
    QVERIFY(waitForPath(sim, printed));
    QCOMPARE(QString::fromLocal8Bit(printed), link);
    // isSymLink() looks at the link itself and exists() follows it, so the two together show a
    // link that leads to a live device.
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo::exists(link));

    ::kill(pid_t(sim.processId()), signalNumber);
    QVERIFY(sim.waitForFinished(WaitMs));
    // A process that dies of the signal itself is reported as CrashExit, so a normal exit with
    // code 0 shows that the simulator caught it and shut down.
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    // exists() would also be false for a link left dangling; isSymLink() is false only once the
    // link is gone.
    QVERIFY(!QFileInfo(link).isSymLink());
}

void tst_netmodsim::takenLinkPathRefused()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("netmod"));
    QProcess first;
    first.start(QStringLiteral(NETMODSIM_PATH), {QStringLiteral("--link"), link});
    QByteArray printed;
    QVERIFY(waitForPath(first, printed));
    // Kept to show later that the refused start did not point the link at another device.
    const QString firstDevice = QFileInfo(link).symLinkTarget();
    QVERIFY(!firstDevice.isEmpty());

    // A second simulator on the same path, and one pointed at a user's file.
    const QString userFile = dir.filePath(QStringLiteral("notes.txt"));
    QFile notes(userFile);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("keep me\n");
    notes.close();
    // Both a live link and an ordinary file must be refused, and the checks after the loop show
    // that neither was changed.
    for (const QString& taken : {link, userFile}) {
        QProcess second;
        second.start(QStringLiteral(NETMODSIM_PATH), {QStringLiteral("--link"), taken});
        QVERIFY(second.waitForFinished(WaitMs));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(second.readAllStandardError().contains("already exists"), qPrintable(taken));
    }
    QCOMPARE(QFileInfo(link).symLinkTarget(), firstDevice);
    QVERIFY(notes.open(QIODevice::ReadOnly));
    QCOMPARE(notes.readAll(), QByteArray("keep me\n"));

    first.terminate();
    QVERIFY(first.waitForFinished(WaitMs));
}

void tst_netmodsim::danglingLinkReplaced()
{
    // What a killed simulator leaves behind.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("netmod"));
    // The target is never created, so the path is taken by a link that leads nowhere, unlike the
    // live link that must be refused.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), link));
    QProcess sim;
    sim.start(QStringLiteral(NETMODSIM_PATH), {QStringLiteral("--link"), link});
    QByteArray printed;
    QVERIFY(waitForPath(sim, printed));
    QVERIFY(QFileInfo::exists(link));
    // Resolves the link to its end: a pseudo-terminal now, no longer the missing target.
    QVERIFY(QFileInfo(link).canonicalFilePath().startsWith(QStringLiteral("/dev/pts/")));
    sim.terminate();
    QVERIFY(sim.waitForFinished(WaitMs));
}

QTEST_GUILESS_MAIN(tst_netmodsim)
#include "tst_netmodsim.moc"
