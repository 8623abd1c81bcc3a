// Results that do not reach stdout: a full disk or a reader that went away ends
// a command with its own status.
#include "TNetmodctlOutput.h"
#include "TNetmodctlRun.h"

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

// Runs netmodctl with a stdout that takes no output, and checks that the command reports the loss
// on stderr and ends with status 7, or with its own status when it had already failed. Each row
// names a command line, one of two broken outputs and whether the module answers. The row body
// silences the simulated module if asked, stores the redirection in childSetup and only then calls
// run(), so those steps must keep their order. The fixture is started before and stopped after
// each row.
class tst_UCheckedOutput : public TNetmodctlRun
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void resultsThatDoNotReachStdout_data();
    void resultsThatDoNotReachStdout();
};

void tst_UCheckedOutput::init()
{
    QVERIFY(startFixture());
}

void tst_UCheckedOutput::cleanup()
{
    stopFixture();
}

void tst_UCheckedOutput::resultsThatDoNotReachStdout_data()
{
    QTest::addColumn<QStringList>("arguments"); // "<file>" stands for a file in the test folder
    QTest::addColumn<bool>("pipeClosed");       // else stdout is /dev/full
    QTest::addColumn<bool>("silent");           // the module does not answer
    QTest::addColumn<int>("exitCode");
    // Commands that talk to no module, such as ports and --help, go without this; ports would
    // refuse it as a usage error.
    const QStringList port{QStringLiteral("-p"), SimPortName};
    QTest::newRow("read >/dev/full") << (QStringList{"read"} + port) << false << false << 7;
    QTest::newRow("read, reader gone") << (QStringList{"read"} + port) << true << false << 7;
    QTest::newRow("read --json >/dev/full")
        << (QStringList{"read", "--json"} + port) << false << false << 7;
    QTest::newRow("identify >/dev/full") << (QStringList{"identify"} + port) << false << false << 7;
    QTest::newRow("set >/dev/full")
        << (QStringList{"set", "--channel", "21"} + port) << false << false << 7;
    QTest::newRow("default, reader gone") << (QStringList{"default"} + port) << true << false << 7;
    QTest::newRow("save --json >/dev/full")
        << (QStringList{"save", "<file>", "--json"} + port) << false << false << 7;
    QTest::newRow("ports --json >/dev/full")
        << QStringList{"ports", "--json"} << false << false << 7;
    QTest::newRow("--help >/dev/full") << QStringList{"--help"} << false << false << 7;
    QTest::newRow("help set, reader gone") << QStringList{"help", "set"} << true << false << 7;
    QTest::newRow("--version >/dev/full") << QStringList{"--version"} << false << false << 7;
    // A failure keeps its own status.
    QTest::newRow("read --json, no module, >/dev/full")
        << (QStringList{"read", "--json"} + port) << false << true << 3;
}

// SIGPIPE is ignored, so a reader that went away is a failed write like a full disk.
void tst_UCheckedOutput::resultsThatDoNotReachStdout()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, pipeClosed);
    QFETCH(bool, silent);
    QFETCH(int, exitCode);
    sim->setSilent(silent);
    arguments.replaceInStrings(QStringLiteral("<file>"), dir->filePath(QStringLiteral("p.json")));
    // The redirection is meant for the command, not for the test, whose own stdout carries the Qt
    // Test log. Status 99 marks a failed setup and matches no row.
    childSetup = [pipeClosed] {
        int out = -1;
        if (pipeClosed) {
            // With the read end closed before the command writes, no reader exists and a write
            // fails with EPIPE.
            int ends[2];
            if (::pipe(ends) != 0)
                ::_exit(99);
            ::close(ends[0]);
            out = ends[1];
        } else {
            // /dev/full opens normally, but a write to it fails with ENOSPC.
            out = ::open("/dev/full", O_WRONLY);
        }
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0)
            ::_exit(99);
    };
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    // The row with status 3 must pass this too: the lost output is reported even when the module's
    // failure decides the status.
    QVERIFY2(r.err.contains(QByteArray("the results could not be written to stdout: ") +
                            std::strerror(pipeClosed ? EPIPE : ENOSPC)),
             r.err.constData());
}

QTEST_GUILESS_MAIN(tst_UCheckedOutput)
#include "tst_UCheckedOutput.moc"
