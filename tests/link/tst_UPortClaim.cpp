// A line's claim on its port: refused while another line holds it, naming the
// holder also while its PID is still being written.
#include "USimModule.h"
#include "link/UPortClaim.h"
#include "link/UOpenFailure.h"

#include <QFile>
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

private:
    std::unique_ptr<TSimModule> sim;
    QString lockFile; // the port's serial lock file, which the claim sits beside
};

void tst_UPortClaim::init()
{
    sim = std::make_unique<TSimModule>();
    QVERIFY(sim->isValid());
    lockFile = serialLockFilePath(sim->devicePath());
    QVERIFY(!lockFile.isEmpty());
}

void tst_UPortClaim::cleanup()
{
    sim.reset();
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

QTEST_GUILESS_MAIN(tst_UPortClaim)
#include "tst_UPortClaim.moc"
