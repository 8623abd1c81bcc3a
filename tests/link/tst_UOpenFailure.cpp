// Why a port does not open, through the real serial path: a pseudo-terminal,
// QSerialPort's lock files, and an unprivileged user where the case needs one.
#include "TEndedPid.h"
#include "USimModule.h"
#include "link/UComm.h"
#include "link/UPortMap.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

namespace {

// What an unprivileged opener finds in the way.
enum class TObstacle
{
    // Nothing is put in the way; whether the open works then depends on the device's mode alone.
    None,
    HeldByLink,          // another link holds the port, with its lock file
    HeldExclusively,     // another program holds it exclusively, with no lock file
    StaleLockQtLayout,   // a lock of a process that has ended (QLockFile's layout)
    StaleLockUucpLayout, // the same in the classic layout: the pid alone, padded
    StaleLockPidReused,  // a lock naming a live pid that now runs another program
    EmptyLock            // a lock whose writer died before writing anything
};

// The open helper's report, read from its output by openAsNobody(). The other fields mean
// something only when ran is true, so a test checks that first; a helper that crashed or printed
// something else leaves the defaults.
struct TProbeResult
{
    bool ran = false;
    int exitCode = -1;
    TOpenError error = TOpenError::None;
    QString lockFile;
    qint64 lockOwner = 0;
    QString description;
};

// Goes before the helper's path on setpriv's command line. Clearing the groups matters because the
// child would otherwise keep root's supplementary groups, and with them access an ordinary user
// lacks.
const QStringList DropToNobody = {QStringLiteral("--reuid=nobody"),
                                  QStringLiteral("--regid=nogroup"),
                                  QStringLiteral("--clear-groups")};

// Empty when another user can be tried; else why not.
QString whyNoOtherUser()
{
    // Only a privileged process may change to another user ID, so without root there is no point
    // in trying further.
    if (geteuid() != 0)
        return QStringLiteral("needs root to drop to another user");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("setpriv is not installed");
    // A trial with a device name that cannot be opened. Exit code 1 is how the helper reports a
    // failed open, so it proves that nobody can run the helper; another code means it did not get
    // that far, for instance because a folder on its path is closed to nobody.
    QProcess trial;
    trial.start(QStringLiteral("setpriv"),
                DropToNobody + QStringList{QStringLiteral(OPENPROBE_PATH), QStringLiteral("x")});
    // waitForFinished() is also false when setpriv did not start or took longer than ten seconds.
    if (!trial.waitForFinished(10000) || trial.exitStatus() != QProcess::NormalExit ||
        trial.exitCode() != 1)
        return QStringLiteral("the open helper cannot run as nobody: ") +
               QString::fromLocal8Bit(trial.readAllStandardError());
    return {};
}

TProbeResult openAsNobody(const QString& device)
{
    QProcess probe;
    probe.start(QStringLiteral("setpriv"),
                DropToNobody + QStringList{QStringLiteral(OPENPROBE_PATH), device});
    TProbeResult result;
    // The untouched result goes back with ran false, so a helper that hung or crashed is not
    // mistaken for a port that would not open.
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit)
        return result;
    QString output = QString::fromLocal8Bit(probe.readAllStandardOutput());
    // Only the one line end is removed. Trimming would also eat a trailing tab: with an empty
    // description the line ends in one, and losing it would leave three fields instead of four.
    if (output.endsWith(QLatin1Char('\n')))
        output.chop(1);
    const QStringList fields = output.split(QLatin1Char('\t'));
    // Exactly four fields: error, lock file, lock owner, description. A tab inside the description
    // would make five, and the output would be rejected.
    if (fields.size() != 4)
        return result;
    result.ran = true;
    result.exitCode = probe.exitCode();
    // The error travels as the enum's number, so the helper and this test must be built with the
    // same TOpenError.
    result.error = TOpenError(fields[0].toInt());
    result.lockFile = fields[1];
    result.lockOwner = fields[2].toLongLong();
    result.description = fields[3];
    return result;
}

} // namespace

// These declarations let the types be used as columns of the data tables, where values are stored
// as variants.
Q_DECLARE_METATYPE(TObstacle)
Q_DECLARE_METATYPE(TOpenError)
Q_DECLARE_METATYPE(TOpenFailure)

class tst_UOpenFailure : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void missingDeviceIsNotFound();
    void portHeldByAnotherLinkIsInUse();
    void unprivilegedOpen_data();
    void unprivilegedOpen();
    void spellingsOfOneDevice_data();
    void spellingsOfOneDevice();
    void descriptions_data();
    void descriptions();

private:
    std::unique_ptr<TSimModule> sim;
    // Where this test's device has its lock file. The tests plant stale locks here and expect
    // failures to name this path.
    QString lockFile;
    // Open only in the HeldExclusively case; -1 means there is nothing to close.
    int exclusiveFd = -1;
};

void tst_UOpenFailure::init()
{
    sim = std::make_unique<TSimModule>();
    QVERIFY(sim->isValid());
    lockFile = serialLockFilePath(sim->devicePath());
    QVERIFY(!lockFile.isEmpty());
}

// A failed check returns from the test at once, so what must not outlive it is released here and
// not at the end of the test.
void tst_UOpenFailure::cleanup()
{
    if (exclusiveFd >= 0)
        ::close(exclusiveFd);
    exclusiveFd = -1;
    // A lock left behind would stand in the way of a later pseudo-terminal that gets the same
    // number. If there is no such file, the failed removal does no harm.
    QFile::remove(lockFile);
    sim.reset();
}

void tst_UOpenFailure::missingDeviceIsNotFound()
{
    TKVComm link;
    // The path is tidied even though nothing exists to resolve it against: the dot-dot part is
    // gone from the device reported below.
    QVERIFY(!link.OpenDevice(QStringLiteral("/nonexistent/../nonexistent/ttyUSB7")));
    QCOMPARE(link.LastOpenFailure().error, TOpenError::NotFound);
    QCOMPARE(link.LastOpenFailure().device, QStringLiteral("/nonexistent/ttyUSB7"));
    QVERIFY(!link.IsOpen());
    // A success clears the reason.
    QVERIFY(link.OpenDevice(sim->devicePath()));
    QCOMPARE(link.LastOpenFailure().error, TOpenError::None);
    // A port number with no device behind it.
    QVERIFY(!link.Open(0));
    QCOMPARE(link.LastOpenFailure().error, TOpenError::NotFound);
}

// Both links live in this process, so the lock's owner is the test's own PID. The refused link can
// open the port as soon as the holder closes it, so a refusal must leave nothing behind.
void tst_UOpenFailure::portHeldByAnotherLinkIsInUse()
{
    TKVComm holder;
    QVERIFY(holder.OpenDevice(sim->devicePath()));
    TKVComm other;
    QVERIFY(!other.OpenDevice(sim->devicePath()));
    const TOpenFailure& failure = other.LastOpenFailure();
    QCOMPARE(failure.error, TOpenError::InUse);
    QCOMPARE(failure.device, sim->devicePath());
    QCOMPARE(failure.lockFile, lockFile);
    QCOMPARE(failure.lockOwner, qint64(QCoreApplication::applicationPid()));
    QVERIFY(holder.IsOpen());
    holder.Close();
    QVERIFY(other.OpenDevice(sim->devicePath()));
}

void tst_UOpenFailure::unprivilegedOpen_data()
{
    QTest::addColumn<bool>("othersMayUse");
    QTest::addColumn<TObstacle>("obstacle");
    QTest::addColumn<TOpenError>("expected");
    // Decides two checks: when true, the failure must give both the lock file and the owner
    // planted in it; when false, an empty path and owner 0.
    QTest::addColumn<bool>("namesLockFile");
    // Each text contains the empty string, so the "free" row makes no demand on the description.
    QTest::addColumn<QString>("descriptionHas");
    QTest::newRow("no permission") << false << TObstacle::None << TOpenError::PermissionDenied
                                   << false << "sudo usermod -aG dialout $USER";
    QTest::newRow("free") << true << TObstacle::None << TOpenError::None << false << "";
    QTest::newRow("held by a link")
        << true << TObstacle::HeldByLink << TOpenError::InUse << true << "in use by process";
    QTest::newRow("held exclusively, no lock")
        << true << TObstacle::HeldExclusively << TOpenError::InUse << false << "in use";
    QTest::newRow("stale lock, QLockFile layout")
        << true << TObstacle::StaleLockQtLayout << TOpenError::StaleLock << true
        << "no longer running";
    QTest::newRow("stale lock, UUCP layout")
        << true << TObstacle::StaleLockUucpLayout << TOpenError::StaleLock << true
        << "no longer running";
    QTest::newRow("empty lock") << true << TObstacle::EmptyLock << TOpenError::StaleLock << true
                                << "names no running process";
    QTest::newRow("stale lock, pid reused") << true << TObstacle::StaleLockPidReused
                                            << TOpenError::StaleLock << true << "no longer running";
}

// Puts the obstacle in place as root, lets the helper try the open as nobody, then compares its
// report with the row. Root itself would pass the mode bits and an exclusive hold, so the open has
// to come from another user.
void tst_UOpenFailure::unprivilegedOpen()
{
    QFETCH(bool, othersMayUse);
    QFETCH(TObstacle, obstacle);
    QFETCH(TOpenError, expected);
    QFETCH(bool, namesLockFile);
    QFETCH(QString, descriptionHas);
    const QString whyNot = whyNoOtherUser();
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));

    const QString device = sim->devicePath();
    // The pseudo-terminal belongs to root here, so 0600 shuts nobody out and 0666 lets it in,
    // leaving the obstacle as the only hindrance.
    QCOMPARE(::chmod(QFile::encodeName(device).constData(), othersMayUse ? 0666 : 0600), 0);
    // Declared outside the switch so that the port stays held while the helper runs.
    TKVComm holder;
    // Stays 0 where no PID is written: with no obstacle, an exclusive hold or an empty lock.
    qint64 owner = 0;
    QFile lock(lockFile);
    switch (obstacle) {
    case TObstacle::None:
        break;
    case TObstacle::HeldByLink:
        QVERIFY(holder.OpenDevice(device));
        owner = QCoreApplication::applicationPid();
        break;
    case TObstacle::HeldExclusively:
        // O_NOCTTY keeps the terminal from becoming this process's controlling terminal. The
        // descriptor goes into the member so that cleanup() closes it even after a failed check.
        exclusiveFd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(exclusiveFd >= 0);
        // From here on the kernel refuses further opens with EBUSY, except to a privileged
        // process. No lock file exists, so the refusal is the only sign of a holder.
        QCOMPARE(::ioctl(exclusiveFd, TIOCEXCL), 0);
        break;
    case TObstacle::StaleLockQtLayout:
        // Written by root in the sticky lock directory: nobody may not remove it.
        owner = endedPid();
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // Three lines: PID, program name, host name. For PID 4321 that is "4321", "netmodtool" and
        // this machine's name.
        lock.write(QByteArray::number(owner) + "\nnetmodtool\n" +
                   QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        break;
    case TObstacle::StaleLockPidReused:
        // This PID is alive, but it belongs to the test and not to the program named in the lock.
        // Checking only that the PID exists would report InUse, where StaleLock is expected.
        owner = QCoreApplication::applicationPid();
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(owner) + "\nnetmodtool\n" +
                   QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        break;
    case TObstacle::EmptyLock:
        // Opening for writing creates the file and closing it leaves it at zero bytes, so there is
        // no PID to read and owner stays 0.
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.close();
        break;
    case TObstacle::StaleLockUucpLayout:
        owner = endedPid();
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // Pads the PID to ten characters: 4321 becomes six spaces and the four digits, then a line
        // end. A reader must skip the leading spaces.
        lock.write(QByteArray::number(owner).rightJustified(10, ' ') + "\n");
        lock.close();
        break;
    }

    const TProbeResult result = openAsNobody(device);
    // Checked first, since the default error is None and a helper that failed to run would pass
    // for a successful open in the "free" row.
    QVERIFY(result.ran);
    QCOMPARE(result.error, expected);
    QCOMPARE(result.exitCode, expected == TOpenError::None ? 0 : 1);
    QCOMPARE(result.lockFile, namesLockFile ? lockFile : QString());
    QCOMPARE(result.lockOwner, namesLockFile ? owner : 0);
    QVERIFY2(result.description.contains(descriptionHas), qPrintable(result.description));
    if (expected != TOpenError::None)
        QVERIFY2(result.description.contains(device), qPrintable(result.description));
    if (namesLockFile)
        QVERIFY2(result.description.contains(lockFile), qPrintable(result.description));
}

void tst_UOpenFailure::spellingsOfOneDevice_data()
{
    // %1 = the device's own path, %2 = that path less "/dev/", %3 = a scratch folder
    QTest::addColumn<QString>("spelling");
    QTest::newRow("as is") << "%1";
    // For a device /dev/pts/5, %2 is pts/5 and this becomes /dev/../dev/../dev/pts/5.
    QTest::newRow("dot-dot") << "/dev/../dev/../dev/%2";
    QTest::newRow("dot and double slash") << "/dev/.//%2";
    QTest::newRow("symlink") << "%3/ttyModule";
    QTest::newRow("symlink to a symlink") << "%3/ttyAlias";
}

void tst_UOpenFailure::spellingsOfOneDevice()
{
    QFETCH(QString, spelling);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString device = sim->devicePath();
    QVERIFY(QFile::link(device, scratch.filePath(QStringLiteral("ttyModule"))));
    // Points to the first link and not to the device, so reaching the device takes two steps.
    QVERIFY(QFile::link(scratch.filePath(QStringLiteral("ttyModule")),
                        scratch.filePath(QStringLiteral("ttyAlias"))));
    // QString::arg() would not do here: it fills the lowest-numbered marker present, so a row
    // holding only %2 would get the value meant for %1. mid(5) drops the five characters of
    // "/dev/".
    const QString path = QString(spelling)
                             .replace(QLatin1String("%1"), device)
                             .replace(QLatin1String("%2"), device.mid(5))
                             .replace(QLatin1String("%3"), scratch.path());

    // Held under one name, refused under the other, both ways round.
    TKVComm first;
    TKVComm second;
    QVERIFY(first.OpenDevice(path));
    QVERIFY(!second.OpenDevice(device));
    QCOMPARE(second.LastOpenFailure().error, TOpenError::InUse);
    first.Close();
    QVERIFY(second.OpenDevice(device));
    // The reverse order: the device's own name holds the port and the other spelling is refused.
    // The failure must then give the resolved device and its one lock file, not the spelling used.
    QVERIFY(!first.OpenDevice(path));
    QCOMPARE(first.LastOpenFailure().error, TOpenError::InUse);
    QCOMPARE(first.LastOpenFailure().device, device);
    QCOMPARE(first.LastOpenFailure().lockFile, lockFile);
}

// The failures are built by hand, so each wording can be checked without a port or another user.
// The last field is the lock's owner, 0 when unknown.
void tst_UOpenFailure::descriptions_data()
{
    QTest::addColumn<TOpenFailure>("failure");
    QTest::addColumn<QStringList>("mustContain");
    const QString dev = QStringLiteral("/dev/ttyUSB3");
    const QString lck = QStringLiteral("/var/lock/LCK..ttyUSB3");
    QTest::newRow("not found") << TOpenFailure{TOpenError::NotFound, dev, {}, {}, 0}
                               << QStringList{dev, "no such device"};
    QTest::newRow("permission") << TOpenFailure{TOpenError::PermissionDenied, dev, {}, {}, 0}
                                << QStringList{dev, "permission denied", "dialout",
                                               "sudo usermod -aG dialout $USER",
                                               "log out and in again"};
    QTest::newRow("in use, lock known") << TOpenFailure{TOpenError::InUse, dev, lck, {}, 4321}
                                        << QStringList{dev, "in use", "process 4321", lck};
    QTest::newRow("in use, no lock") << TOpenFailure{TOpenError::InUse, dev, {}, {}, 0}
                                     << QStringList{dev, "in use by another program"};
    QTest::newRow("stale lock") << TOpenFailure{TOpenError::StaleLock, dev, lck, {}, 4321}
                                << QStringList{dev, "process 4321", "no longer running",
                                               "sudo rm " + lck};
    // With owner 0 there is no process to name, so the wording changes, but the command to remove
    // the lock must still be given.
    QTest::newRow("stale lock, no owner")
        << TOpenFailure{TOpenError::StaleLock, dev, lck, {}, 0}
        << QStringList{dev, "names no running process", "sudo rm " + lck};
    // For an error of no known kind, the text carried in the failure has to reach the user.
    QTest::newRow("other") << TOpenFailure{TOpenError::Other, dev, {}, "Input/output error", 0}
                           << QStringList{dev, "Input/output error"};
}

void tst_UOpenFailure::descriptions()
{
    QFETCH(TOpenFailure, failure);
    QFETCH(QStringList, mustContain);
    const QString text = describeOpenFailure(failure);
    for (const QString& part : mustContain)
        QVERIFY2(text.contains(part), qPrintable(text + " lacks " + part));
    // The description has to stay on one line, whatever the failure.
    QVERIFY2(!text.contains(QLatin1Char('\n')), qPrintable(text));
    // A failure with nothing filled in must give no text, so a caller can show the result without
    // testing for an error first.
    QVERIFY(describeOpenFailure(TOpenFailure{}).isEmpty());
}

QTEST_GUILESS_MAIN(tst_UOpenFailure)
#include "tst_UOpenFailure.moc"
