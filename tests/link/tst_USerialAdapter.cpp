// The serial adapter's timing and hand-over between its I/O thread and the
// thread that uses it, against a bare pseudo-terminal that the test drives
// directly, without needing its own event loop to answer.
#include "link/USerialAdapter.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The far end of a pseudo-terminal, read and written synchronously.
struct TRawPty
{
    int master = -1;
    int slave = -1;
    QString device;

    TRawPty()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        device = QString::fromLocal8Bit(name);
    }
    ~TRawPty()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    bool send(const QByteArray& bytes) const
    {
        return ::write(master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Everything the host has written within timeoutMs.
    QByteArray receive(qsizetype expected, int timeoutMs) const
    {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < expected && clock.elapsed() < timeoutMs) {
            char buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            else
                QThread::msleep(2);
        }
        return got;
    }
};

TLineSettings settings()
{
    return TLineSettings{};
}

} // namespace

class tst_USerialAdapter : public QObject
{
    Q_OBJECT
private slots:
    void writesAfterOpenGoOutInOrder_data();
    void writesAfterOpenGoOutInOrder();
    void quietTimeRunsWhileTheUserIsBusy();
    void staleInputIsNeverDelivered_data();
    void staleInputIsNeverDelivered();
};

void tst_USerialAdapter::writesAfterOpenGoOutInOrder_data()
{
    QTest::addColumn<int>("delayMs"); // between open and the first write
    QTest::newRow("at once") << 0;
    QTest::newRow("after 10 ms") << 10;
    QTest::newRow("after 150 ms") << 150;
}

void tst_USerialAdapter::writesAfterOpenGoOutInOrder()
{
    QFETCH(int, delayMs);
    TRawPty pty;
    QVERIFY(pty.master >= 0);
    TSerialAdapter adapter(settings());
    QVERIFY(adapter.openDevice(pty.device));
    // The user's thread does not run its event loop here: the writes must go out
    // without it.
    QThread::msleep(ulong(delayMs));
    const QByteArray first = QByteArray::fromHex("AAFAAA");
    const QByteArray second = QByteArray::fromHex("AAFA03") + QByteArray(14, '\x5A');
    adapter.write(first);
    adapter.write(second);
    QCOMPARE(pty.receive(first.size() + second.size(), 2000), first + second);
}

void tst_USerialAdapter::quietTimeRunsWhileTheUserIsBusy()
{
    TRawPty pty;
    QVERIFY(pty.master >= 0);
    TSerialAdapter adapter(settings());
    QVERIFY(adapter.openDevice(pty.device));
    QList<bool> onUserThread;
    connect(&adapter, &TSerialAdapter::delivered, this,
            [&] { onUserThread.append(QThread::currentThread() == thread()); });
    QSignalSpy deliveries(&adapter, &TSerialAdapter::delivered);

    QVERIFY(pty.send("OK\r\n"));
    // Busy far past the quiet time without looking at events. A quiet time
    // measured on the I/O thread is over by now and the delivery waits in this
    // thread's queue, so one look at the events hands it over; a quiet time that
    // only starts when this thread looks would still be running.
    QThread::msleep(10 * TSerialAdapter::QuietMs);
    QVERIFY(deliveries.isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(deliveries.size(), 1);
    QCOMPARE(deliveries.first().first().toByteArray(), QByteArray("OK\r\n"));
    QCOMPARE(onUserThread, QList<bool>{true});

    // And the quiet time is still honoured: a burst is not cut short, and it
    // ends no sooner than the quiet time after its last byte.
    deliveries.clear();
    QVERIFY(pty.send("NM433"));
    QTest::qWait(TSerialAdapter::QuietMs / 5);
    QVERIFY(pty.send("_abcV1.2\r\n"));
    QElapsedTimer sinceLastByte;
    sinceLastByte.start();
    QVERIFY(deliveries.wait(10000));
    QVERIFY2(sinceLastByte.elapsed() >= TSerialAdapter::QuietMs - 5,
             qPrintable(QString::number(sinceLastByte.elapsed())));
    QCOMPARE(deliveries.size(), 1);
    QCOMPARE(deliveries.first().first().toByteArray(), QByteArray("NM433_abcV1.2\r\n"));
}

void tst_USerialAdapter::staleInputIsNeverDelivered_data()
{
    // How the input that came before is let go of.
    QTest::addColumn<bool>("reopen"); // close and open again, else discardInput()
    QTest::addColumn<int>("busyMs");  // between the bytes arriving and that, without events
    QTest::newRow("closed within the quiet time") << true << 30;
    QTest::newRow("closed with the delivery on its way") << true << TSerialAdapter::QuietMs + 60;
    QTest::newRow("discarded within the quiet time") << false << TSerialAdapter::QuietMs / 2;
    QTest::newRow("discarded with the delivery queued to this thread")
        << false << 10 * TSerialAdapter::QuietMs;
}

void tst_USerialAdapter::staleInputIsNeverDelivered()
{
    QFETCH(bool, reopen);
    QFETCH(int, busyMs);
    TRawPty pty;
    QVERIFY(pty.master >= 0);
    TSerialAdapter adapter(settings());
    QVERIFY(adapter.openDevice(pty.device));
    QSignalSpy deliveries(&adapter, &TSerialAdapter::delivered);
    QVERIFY(pty.send("stale\r\n"));
    QThread::msleep(ulong(busyMs));
    if (reopen) {
        adapter.close();
        QVERIFY(adapter.openDevice(pty.device));
    } else {
        adapter.discardInput();
    }
    // The session goes on writing and delivering.
    const QByteArray frame = QByteArray::fromHex("AAFA01");
    adapter.write(frame);
    QCOMPARE(pty.receive(frame.size(), 5000), frame);
    QVERIFY(pty.send("fresh\r\n"));
    QVERIFY(deliveries.wait(10000));
    // Anything stale would have come first.
    QCOMPARE(deliveries.first().first().toByteArray(), QByteArray("fresh\r\n"));
    QTest::qWait(2 * TSerialAdapter::QuietMs);
    QCOMPARE(deliveries.size(), 1);
}

QTEST_GUILESS_MAIN(tst_USerialAdapter)
#include "tst_USerialAdapter.moc"
