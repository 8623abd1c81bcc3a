// The command link against a simulated module on a pseudo-terminal.
#include "TSimOnPort.h"
#include "link/UComm.h"
#include "link/UPortMap.h"
#include "link/USerialAdapter.h"
#include "protocol/UFrames.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <ctime>
#include <memory>

namespace {

const std::uint8_t SimPort = 7;

QByteArray bytesOf(std::string_view s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace

class tst_UComm : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void promptReplyIsTaken();
    void silenceFailsAfterHalfASecond();
    void secondExchangeWhileWaitingIsRefused();
    void deliveryLengths_data();
    void deliveryLengths();
    void splitReplyIsSeenAsItsLastPiece();
    void deliveryNeverExceeds128Bytes();
    void portDevices_data();
    void portDevices();
    void setFrameIsCommandAndBlock();
    void openMissingPortFails();
    void openOnOpenPortReopens();
    void portHeldByAnotherOpenerFails();
    void vanishedDeviceStaysQuiet();
    void replyJustBeforeVanishingIsKept();
    void lostPortIsReopenedAtTheSamePath();
    void lateReplyIsDiscardedByNextExchange();
    void staleInputIsNoAnswer_data();
    void staleInputIsNoAnswer();
    void lateReplyDuringTheNextExchange_data();
    void lateReplyDuringTheNextExchange();
    void traceShowsFramesAndDeliveries_data();
    void traceShowsFramesAndDeliveries();
    void traceOffAndClosed();

private:
    std::unique_ptr<TSimOnPort> sim;
    std::unique_ptr<TKVComm> link;
};

void tst_UComm::init()
{
    sim = std::make_unique<TSimOnPort>(SimPort);
    QVERIFY(sim->module.isValid());
    link = std::make_unique<TKVComm>();
    QVERIFY(link->Open(SimPort));
}

void tst_UComm::cleanup()
{
    link.reset();
    sim.reset();
}

void tst_UComm::promptReplyIsTaken()
{
    QVERIFY(link->SendCommand(CmdIdentify));
    QCOMPARE(link->GetReplyText(), std::string("NM433_abcV1.2"));
    QVERIFY(!link->Busy());
    QCOMPARE(sim->module.received(), bytesOf(CmdIdentify));
}

void tst_UComm::silenceFailsAfterHalfASecond()
{
    sim->module.setSilent(true);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!link->SendCommand(CmdIdentify));
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= 500 && elapsed < 2000, qPrintable(QString::number(elapsed)));
    QVERIFY(!link->Busy());
    QCOMPARE(link->GetReplyText(), std::string());
    QVERIFY(!link->PortLost());
}

void tst_UComm::secondExchangeWhileWaitingIsRefused()
{
    bool nestedResult = true;
    bool nestedRan = false;
    QTimer::singleShot(20, [&] {
        QVERIFY(link->Busy());
        nestedResult = link->SendCommand(CmdDefault);
        nestedRan = true;
    });
    QVERIFY(link->SendCommand(CmdRead));
    QVERIFY(nestedRan);
    QVERIFY(!nestedResult);
    QCOMPARE(sim->module.received(), bytesOf(CmdRead));
}

void tst_UComm::deliveryLengths_data()
{
    QTest::addColumn<QByteArray>("delivery");
    QTest::addColumn<QByteArray>("expectedText");
    QTest::addColumn<QByteArray>("expectedBlock");
    const QByteArray block = QByteArray::fromHex("05020900040102031234ABCD00FF");
    QTest::newRow("block plus trailer") << block + "\r\n" << block << block;
    QTest::newRow("trailer only") << QByteArray("\r\n") << QByteArray() << QByteArray(14, '\0');
    QTest::newRow("one byte") << QByteArray("X") << QByteArray() << QByteArray(14, '\0');
    QTest::newRow("short") << QByteArray::fromHex("0102030D0A") << QByteArray::fromHex("010203")
                           << QByteArray::fromHex("0102030000000000000000000000");
    const QByteArray longReply(40, 'Z');
    QTest::newRow("long") << longReply + "\r\n" << longReply << QByteArray(14, 'Z');
    QTest::newRow("zero bytes kept") << QByteArray("O\0K\r\n", 5) << QByteArray("O\0K", 3)
                                     << QByteArray("O\0K", 3) + QByteArray(11, '\0');
}

void tst_UComm::deliveryLengths()
{
    QFETCH(QByteArray, delivery);
    QFETCH(QByteArray, expectedText);
    QFETCH(QByteArray, expectedBlock);
    sim->module.setReplyOverride(delivery);
    QVERIFY(link->SendCommand(CmdRead));
    QCOMPARE(bytesOf(link->GetReplyText()), expectedText);
    TParamBlock block;
    block.bytes.fill(0xEE);
    link->GetReplyBlock(block);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(block.bytes.data()), 14), expectedBlock);
    QCOMPARE(link->ReplyLength(), delivery.size() - 2);
}

void tst_UComm::splitReplyIsSeenAsItsLastPiece()
{
    sim->module.setSplitReplies(true);
    QVERIFY(link->SendCommand(CmdIdentify));
    // The first half is stored and taken at once; the wait is over before the
    // second half comes.
    QCOMPARE(link->GetReplyText(), std::string("NM433"));
}

void tst_UComm::deliveryNeverExceeds128Bytes()
{
    QByteArray burst(200, 'x');
    burst[127] = 'L'; // last byte of the first delivery, dropped with the "trailer"
    burst[125] = 'K';
    sim->module.setReplyOverride(burst);
    QVERIFY(link->SendCommand(CmdIdentify));
    QCOMPARE(link->ReplyLength(), 126);
    const std::string text = link->GetReplyText();
    QCOMPARE(text.size(), std::size_t(126));
    QCOMPARE(text.back(), 'K');
}

void tst_UComm::portDevices_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device");
    QTest::newRow("COM1") << 1 << "/dev/ttyUSB0";
    QTest::newRow("COM10") << 10 << "/dev/ttyUSB9";
    QTest::newRow("COM11") << 11 << "/dev/ttyACM0";
    QTest::newRow("COM20") << 20 << "/dev/ttyACM9";
    QTest::newRow("COM21") << 21 << "/dev/ttyS0";
    QTest::newRow("COM30") << 30 << "/dev/ttyS9";
    QTest::newRow("COM31") << 31 << "/dev/ttyS10";
    QTest::newRow("COM255") << 255 << "/dev/ttyS234";
    QTest::newRow("COM0") << 0 << "";
}

void tst_UComm::portDevices()
{
    QFETCH(int, port);
    QFETCH(QString, device);
    QCOMPARE(portDevice(port), device);
    // The override wins for its own port only.
    const QByteArray variable = "NETMODTOOL_COM" + QByteArray::number(port);
    qputenv(variable.constData(), "/dev/ttyAMA0");
    QCOMPARE(portDevice(port), QStringLiteral("/dev/ttyAMA0"));
    QVERIFY(portDevice(port + 1) != QStringLiteral("/dev/ttyAMA0"));
    qunsetenv(variable.constData());
    QCOMPARE(portDevice(port), device);
}

void tst_UComm::setFrameIsCommandAndBlock()
{
    TParamBlock block{{5, 2, 9, 0, 4, 1, 2, 3, 0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF}};
    QVERIFY(link->SendParameters(CmdSet, block));
    QCOMPARE(sim->module.received(), QByteArray::fromHex("AAFA0305020900040102031234ABCD00FF"));
    QCOMPARE(sim->module.parameters(), block);
    QCOMPARE(link->GetReplyText(), std::string("OK"));
}

void tst_UComm::openMissingPortFails()
{
    qputenv("NETMODTOOL_COM9", "/nonexistent/tty");
    TKVComm other;
    QVERIFY(!other.Open(9));
    QVERIFY(!other.IsOpen());
    QVERIFY(!other.SendCommand(CmdIdentify));
}

void tst_UComm::openOnOpenPortReopens()
{
    QVERIFY(link->IsOpen());
    QVERIFY(link->Open(SimPort));
    QVERIFY(link->IsOpen());
    QVERIFY(link->SendCommand(CmdIdentify));
}

void tst_UComm::portHeldByAnotherOpenerFails()
{
    TKVComm other;
    QVERIFY(!other.Open(SimPort));
    QVERIFY(!other.IsOpen());
    link->Close();
    QVERIFY(other.Open(SimPort));
}

void tst_UComm::vanishedDeviceStaysQuiet()
{
    sim->module.vanish();
    // Idle in the event loop while the adapter sees the hang-up: a spinning
    // adapter burns a core here, a quiet one lets the loop sleep.
    const std::clock_t cpuBefore = std::clock();
    QEventLoop idle;
    QTimer::singleShot(300, &idle, &QEventLoop::quit);
    idle.exec();
    const double cpuMs = 1000.0 * double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    QVERIFY2(cpuMs < 100, qPrintable(QStringLiteral("%1 ms CPU in 300 ms idle").arg(cpuMs)));
    QVERIFY(link->IsOpen());
    QVERIFY(link->PortLost());
    QVERIFY(!link->SendCommand(CmdIdentify));
    link->Close();
    QVERIFY(!link->IsOpen());
    QVERIFY(!link->PortLost());
}

void tst_UComm::replyJustBeforeVanishingIsKept()
{
    // Unplugged within the quiet time after its reply: the bytes have arrived,
    // so the command has its answer.
    connect(&sim->module, &TSimModule::frameHandled, &sim->module,
            [this] { QTimer::singleShot(30, &sim->module, [this] { sim->module.vanish(); }); });
    QVERIFY(link->SendCommand(CmdIdentify));
    QCOMPARE(link->GetReplyText(), std::string("NM433_abcV1.2"));
    QTRY_VERIFY(link->PortLost());
}

void tst_UComm::lostPortIsReopenedAtTheSamePath()
{
    // Unplugged and plugged back: the module is reachable again on the same
    // port, but the open port stays dead until it is opened again.
    auto back = std::make_unique<TSimModule>();
    QVERIFY(back->isValid());
    sim->module.vanish();
    qputenv("NETMODTOOL_COM7", back->devicePath().toLocal8Bit());
    QTRY_VERIFY(link->PortLost());
    QVERIFY(!link->SendCommand(CmdIdentify));
    QVERIFY(back->received().isEmpty());
    QVERIFY(link->Open(SimPort));
    QVERIFY(!link->PortLost());
    QVERIFY(link->SendCommand(CmdIdentify));
    QCOMPARE(back->received(), bytesOf(CmdIdentify));
}

void tst_UComm::lateReplyIsDiscardedByNextExchange()
{
    int deliveries = 0;
    link->SetTrace([&](char direction, const QByteArray&) { deliveries += direction == '<'; });
    // The module answers only once the exchange has given up on it.
    sim->module.setSilent(true);
    QVERIFY(!link->SendCommand(CmdIdentify));
    QCOMPARE(deliveries, 0);
    sim->module.sendUnasked("NM433_abcV1.2\r\n");
    // However slow the machine, the late reply has reached the link before the
    // next command.
    QTRY_COMPARE_WITH_TIMEOUT(deliveries, 1, 10000);
    QVERIFY(!link->SendCommand(CmdRead));
    QCOMPARE(link->GetReplyText(), std::string());
}

namespace {

// Where unasked bytes are when the next frame is written.
enum class TStaleAt
{
    Unread,          // just sent: in the port or the I/O thread's quiet time
    QueuedToTheLink, // delivered by the I/O thread, not yet taken by this one
    TakenByTheLink   // handed to the link while no command waited
};

} // namespace

Q_DECLARE_METATYPE(TStaleAt)

void tst_UComm::staleInputIsNoAnswer_data()
{
    QTest::addColumn<TStaleAt>("at");
    QTest::addColumn<bool>("moduleAnswers");
    const std::pair<const char*, TStaleAt> stages[] = {
        {"unread", TStaleAt::Unread},
        {"queued to the link", TStaleAt::QueuedToTheLink},
        {"taken by the link", TStaleAt::TakenByTheLink}};
    for (const auto& [name, at] : stages) {
        QTest::addRow("%s, module answers", name) << at << true;
        QTest::addRow("%s, module silent", name) << at << false;
    }
}

void tst_UComm::staleInputIsNoAnswer()
{
    QFETCH(TStaleAt, at);
    QFETCH(bool, moduleAnswers);
    // The stale bytes look exactly like a READ reply, of another block.
    const TParamBlock held{{5, 2, 9, 0, 4, 1, 2, 3, 0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF}};
    const TParamBlock stale = defaultParameters();
    sim->module.setParameters(held);
    sim->module.setSilent(!moduleAnswers);
    int deliveries = 0;
    link->SetTrace([&](char direction, const QByteArray&) { deliveries += direction == '<'; });

    sim->module.sendUnasked(
        QByteArray(reinterpret_cast<const char*>(stale.bytes.data()), TParamBlock::Size) + "\r\n");
    if (at == TStaleAt::Unread) {
        // Less than the quiet time, without events: the bytes have left the
        // module for the port and are not yet a delivery.
        QThread::msleep(TSerialAdapter::QuietMs / 2);
    } else if (at == TStaleAt::QueuedToTheLink) {
        // Busy without looking at events, far past the quiet time: the I/O
        // thread has handed the bytes on by now. Were it slower, they would
        // still be stale, only in an earlier stage.
        QThread::msleep(10 * TSerialAdapter::QuietMs);
    } else if (at == TStaleAt::TakenByTheLink) {
        QTRY_COMPARE_WITH_TIMEOUT(deliveries, 1, 10000);
        deliveries = 0;
    }

    QCOMPARE(link->SendCommand(CmdRead), moduleAnswers);
    TParamBlock got;
    link->GetReplyBlock(got);
    if (moduleAnswers) {
        QCOMPARE(link->ReplyLength(), int(TParamBlock::Size));
        QCOMPARE(got, held);
        QCOMPARE(deliveries, 1);
    } else {
        QCOMPARE(link->GetReplyText(), std::string());
        QCOMPARE(deliveries, 0);
    }
}

void tst_UComm::lateReplyDuringTheNextExchange_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("late"); // arrives while the frame's reply is awaited
    const TParamBlock block = defaultParameters();
    const QByteArray blockBytes(reinterpret_cast<const char*>(block.bytes.data()),
                                TParamBlock::Size);
    QTest::newRow("identity during READ") << bytesOf(CmdRead) << QByteArray("NM433_abcV1.2\r\n");
    QTest::newRow("OK during READ") << bytesOf(CmdRead) << QByteArray("OK\r\n");
    QTest::newRow("block during SET") << bytesOf(CmdSet) + blockBytes << blockBytes + "\r\n";
    QTest::newRow("OK during IDENTIFY") << bytesOf(CmdIdentify) << QByteArray("OK\r\n");
}

// The link cannot tell a late reply that comes while a command waits from that
// command's answer: the first delivery is the answer, and the command layer's
// checks of its form turn a misfit into a bad reply. The real answer, coming
// after the wait is over, is stale for the next command and never reaches it.
void tst_UComm::lateReplyDuringTheNextExchange()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, late);
    // The late bytes come as the module takes the frame; its own reply is held
    // until the late bytes have reached the link as a delivery of their own.
    int deliveries = 0;
    link->SetTrace([&](char direction, const QByteArray&) {
        if (direction == '<' && ++deliveries == 1)
            sim->module.resume();
    });
    connect(
        &sim->module, &TSimModule::frameHandled, this,
        [&] {
            sim->module.sendUnasked(late);
            sim->module.stall();
        },
        Qt::SingleShotConnection);

    QVERIFY(link->Exchange(std::string_view(frame.constData(), std::size_t(frame.size()))));
    QCOMPARE(bytesOf(link->GetReplyText()), late.chopped(2));

    QTRY_COMPARE_WITH_TIMEOUT(deliveries, 2, 10000);
    sim->module.setSilent(true);
    QVERIFY(!link->SendCommand(CmdIdentify));
    QCOMPARE(link->GetReplyText(), std::string());
}

namespace {

struct TTraceLine
{
    char direction;
    QByteArray bytes;
    bool onMainThread;
};

QByteArray joined(const QList<TTraceLine>& lines)
{
    QByteArray text;
    for (const TTraceLine& line : lines)
        text += QByteArray(1, line.direction) + line.bytes.toHex() + ' ';
    return text.trimmed();
}

} // namespace

void tst_UComm::traceShowsFramesAndDeliveries_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QByteArray>("expected"); // direction and hex per line
    QTest::newRow("identify") << bytesOf(CmdIdentify) << false
                              << QByteArray(">aafaaa <4e4d3433335f61626356312e320d0a");
    QTest::newRow("set") << bytesOf(CmdSet) + QByteArray(14, '\x01') << false
                         << QByteArray(">aafa030101010101010101010101010101 <4f4b0d0a");
    QTest::newRow("no answer") << bytesOf(CmdRead) << true << QByteArray(">aafa01");
}

void tst_UComm::traceShowsFramesAndDeliveries()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, silent);
    QFETCH(QByteArray, expected);
    sim->module.setSilent(silent);
    QList<TTraceLine> lines;
    link->SetTrace([&](char direction, const QByteArray& bytes) {
        lines.append({direction, bytes, QThread::currentThread() == qApp->thread()});
    });
    QCOMPARE(link->Exchange(std::string_view(frame.constData(), std::size_t(frame.size()))),
             !silent);
    QCOMPARE(joined(lines), expected);
    for (const TTraceLine& line : lines)
        QVERIFY(line.onMainThread);
}

void tst_UComm::traceOffAndClosed()
{
    QList<TTraceLine> lines;
    link->SetTrace([&](char direction, const QByteArray& bytes) {
        lines.append({direction, bytes, true});
    });
    link->SetTrace({});
    QVERIFY(link->SendCommand(CmdIdentify));
    QVERIFY(lines.isEmpty());
    // Nothing is handed to a closed port, so nothing is traced.
    link->SetTrace([&](char direction, const QByteArray& bytes) {
        lines.append({direction, bytes, true});
    });
    link->Close();
    QVERIFY(!link->SendCommand(CmdIdentify));
    QVERIFY(lines.isEmpty());
}

QTEST_GUILESS_MAIN(tst_UComm)
#include "tst_UComm.moc"
