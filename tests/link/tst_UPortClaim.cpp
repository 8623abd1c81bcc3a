// A line's claim on its port: refused while another line holds it, naming the
// holder also while its PID is still being written; the names a line was given
// held for its run, the device they lead to only while the line has it open.
#include "USimModule.h"
#include "link/UOpenFailure.h"
#include "link/UPortClaim.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

class tst_UPortClaim : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void claimRefusalNamesItsOwner_data();
    void claimRefusalNamesItsOwner();
    void claimFollowsTheDeviceHeld_data();
    void claimFollowsTheDeviceHeld();

private:
    std::unique_ptr<TSimModule> sim;
    std::unique_ptr<QTemporaryDir> dir;
    QString lockFile; // the port's serial lock file, which the claim sits beside
};

void tst_UPortClaim::init()
{
    sim = std::make_unique<TSimModule>();
    QVERIFY(sim->isValid());
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    lockFile = serialLockFilePath(sim->devicePath());
    QVERIFY(!lockFile.isEmpty());
}

void tst_UPortClaim::cleanup()
{
    sim.reset();
    dir.reset();
}

void tst_UPortClaim::claimRefusalNamesItsOwner_data()
{
    QTest::addColumn<int>("pidAfterMs");
    QTest::addColumn<QString>("owner");
    QTest::newRow("PID written") << 0 << "(process 4242,";
    QTest::newRow("claim taken this moment, PID still coming") << 50 << "(process 4242,";
    QTest::newRow("no PID ever") << -1 << "(a process,";
}

// Another line's claim: the file beside the lock file, flocked, with its PID
// written right after the lock or never.
void tst_UPortClaim::claimRefusalNamesItsOwner()
{
    QFETCH(int, pidAfterMs);
    QFETCH(QString, owner);
    const QByteArray path = QFile::encodeName(lockFile + QStringLiteral(".line"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    QVERIFY(fd >= 0);
    QVERIFY(::flock(fd, LOCK_EX | LOCK_NB) == 0);
    if (pidAfterMs == 0)
        QCOMPARE(::pwrite(fd, "4242\n", 5, 0), 5);
    std::thread owning([fd, pidAfterMs] {
        if (pidAfterMs <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(pidAfterMs));
        (void)!::pwrite(fd, "4242\n", 5, 0);
    });
    TPortClaim claim;
    QString reason;
    const bool claimed = claim.claim(sim->devicePath(), reason);
    owning.join();
    ::close(fd);
    ::unlink(path.constData());
    QVERIFY(!claimed);
    QVERIFY2(reason.contains(owner), qPrintable(reason));
}

void tst_UPortClaim::claimFollowsTheDeviceHeld_data()
{
    QTest::addColumn<QString>("secondName"); // stable, alias or number
    QTest::addColumn<bool>("firstLetGo");    // the first line saw its device go
    QTest::addColumn<bool>("namesClaimed");
    QTest::addColumn<bool>("deviceHeld");
    QTest::newRow("the first line's own name") << "stable" << false << false << false;
    QTest::newRow("the first line's own name, its device gone")
        << "stable" << true << false << false;
    QTest::newRow("another name of the device the first holds")
        << "alias" << false << true << false;
    QTest::newRow("the number of the device the first holds") << "number" << false << true << false;
    QTest::newRow("another name of a device the first let go") << "alias" << true << true << true;
    QTest::newRow("the number of a device the first let go") << "number" << true << true << true;
}

// The first line is given a stable name; the second one name or another of
// the same device, while the first has it open or once it has let it go, as
// when the kernel has given the number to another station's module.
void tst_UPortClaim::claimFollowsTheDeviceHeld()
{
    QFETCH(QString, secondName);
    QFETCH(bool, firstLetGo);
    QFETCH(bool, namesClaimed);
    QFETCH(bool, deviceHeld);
    const QString stable = dir->filePath(QStringLiteral("ttyStation"));
    QVERIFY(sim->setStablePath(stable));
    const QString alias = dir->filePath(QStringLiteral("ttyOther"));
    QVERIFY(QFile::link(sim->devicePath(), alias));
    const QString name = secondName == QLatin1String("stable")  ? stable
                         : secondName == QLatin1String("alias") ? alias
                                                                : sim->devicePath();
    TPortClaim first;
    QString reason;
    QVERIFY2(first.claim(stable, reason), qPrintable(reason));
    QCOMPARE(first.holdDevice(stable, reason), TPortClaim::THold::Held);
    if (firstLetGo)
        first.releaseDevice();

    TPortClaim second;
    const QString byUs = QStringLiteral("(process %1").arg(::getpid());
    QCOMPARE(second.claim(name, reason), namesClaimed);
    if (!namesClaimed) {
        QVERIFY2(reason.contains(byUs), qPrintable(reason));
        return;
    }
    const TPortClaim::THold held = second.holdDevice(name, reason);
    QCOMPARE(held, deviceHeld ? TPortClaim::THold::Held : TPortClaim::THold::HeldByAnother);
    if (!deviceHeld)
        QVERIFY2(reason.contains(QStringLiteral("a production line holds it ") + byUs + u')'),
                 qPrintable(reason));
    // Once given up, the device is the next line's.
    second.releaseDevice();
    first.releaseDevice();
    TPortClaim third;
    QCOMPARE(third.holdDevice(name, reason), TPortClaim::THold::Held);
}

QTEST_GUILESS_MAIN(tst_UPortClaim)
#include "tst_UPortClaim.moc"
