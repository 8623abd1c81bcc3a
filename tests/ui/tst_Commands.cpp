// READ, SET and DEFAULT through the window, on the wire to a simulated module.
#include "TWindowFixture.h"

#include "link/USerialAdapter.h"
#include "protocol/UFrames.h"
#include "protocol/UHexText.h"

#include <QCheckBox>

#include <memory>

namespace {

// The explicit length matters: a block may hold zero bytes, as the high byte of NODE ID 0009 is,
// and a plain C string would end there. The bytes are copied, so the result outlives the block.
QByteArray bytesOf(const TParamBlock& block)
{
    return QByteArray(reinterpret_cast<const char*>(block.bytes.data()), TParamBlock::Size);
}

// What a SET must look like on the wire: the command bytes, then the block directly behind them,
// with no trailer.
QByteArray setFrame(const TParamBlock& block)
{
    return QByteArray(CmdSet.data(), qsizetype(CmdSet.size())) + bytesOf(block);
}

} // namespace

// Each test clicks a button and then checks both ends: the bytes and block at the module, and the
// fields, result texts and button states in the window. The checks follow the click directly
// because it returns only when the command is over.
class tst_Commands : public QObject
{
    Q_OBJECT
private slots:
    void init();
    // QtTest calls this after each data row too, so no silence, delay, reply override or recorded
    // message reaches the next row.
    void cleanup() { f.reset(); }

    void setWritesBlockAndAdvancesNodeId_data();
    void setWritesBlockAndAdvancesNodeId();
    void setAnswers_data();
    void setAnswers();
    void productionLineAdvancesOneByOne();
    void defaultRestoresDefaultSet();
    void defaultRefused();
    void readShowsModuleBlock();
    void readFailures_data();
    void readFailures();
    void secondCommandWhileOneWaitsDoesNothing();
    void buttonsEnabledAgainAfterLoss();
    void lateReplyIsNoAnswer_data();
    void lateReplyIsNoAnswer();

private:
    void setNodeId(const QString& id) { f->control<THexEdit>("edtNodeID")->setAlignedText(id); }
    std::unique_ptr<TWindowFixture> f;
};

// If a check fails here, QtTest skips the test function, so the tests may take an open port and a
// responding module for granted.
void tst_Commands::init()
{
    f = std::make_unique<TWindowFixture>();
    QVERIFY(f->openWithModule());
    // Opening causes traffic of its own. Forgetting it lets the tests compare received() with the
    // frame of a single command.
    f->module().clearReceived();
}

// The rows cover a carry between digits, a carry between the two bytes (00FF to 0100) and the
// 16-bit wrap, where FFFF + 1 = 10000 keeps only 0000.
void tst_Commands::setWritesBlockAndAdvancesNodeId_data()
{
    QTest::addColumn<bool>("autoAdd");
    QTest::addColumn<QString>("nodeId");
    QTest::addColumn<QString>("nextNodeId");
    QTest::newRow("0009 advances to 000A") << true << "0009"
                                           << "000A";
    QTest::newRow("00FF carries") << true << "00FF"
                                  << "0100";
    QTest::newRow("FFFF wraps") << true << "FFFF"
                                << "0000";
    QTest::newRow("unchecked stays") << false << "0009"
                                     << "0009";
}

void tst_Commands::setWritesBlockAndAdvancesNodeId()
{
    QFETCH(bool, autoAdd);
    QFETCH(QString, nodeId);
    QFETCH(QString, nextNodeId);
    f->control<QCheckBox>("cbAutoAdd")->setChecked(autoAdd);
    f->window.ShowParameters(sampleBlock());
    // Must follow ShowParameters, which fills the NODE ID field from the block and would overwrite
    // the row's value.
    setNodeId(nodeId);
    // Collected before the click, since a successful SET may advance the field and the block would
    // then hold the next ID instead of the one sent.
    const TParamBlock sent = f->window.CollectParameters();
    // The ID lies in the block high byte first: "0009" is 00 at offset NodeId and 09 after it.
    QCOMPARE(QString::fromStdString(BytesToHex(&sent.bytes[TParamBlock::NodeId], 2)), nodeId);

    f->click("btnSet");
    QCOMPARE(f->module().received(), setFrame(sent));
    QCOMPARE(f->module().parameters(), sent);
    QCOMPARE(f->text("edtNodeID"), nextNodeId);
    QCOMPARE(f->modals.texts(), QStringList{"Successfully set!"});
    QVERIFY(f->button("btnSet")->isEnabled());
}

// Case does not matter in the answer, but the whole text before the trailer must match: one byte
// more, or nothing at all, is a failure.
void tst_Commands::setAnswers_data()
{
    QTest::addColumn<QByteArray>("delivery");
    QTest::addColumn<QString>("message");
    QTest::newRow("lower-case ok") << QByteArray("ok\r\n") << "Successfully set!";
    QTest::newRow("mixed-case Ok") << QByteArray("Ok\r\n") << "Successfully set!";
    QTest::newRow("OK plus a byte") << QByteArray("OK!\r\n") << "Operation failed!";
    QTest::newRow("ERR") << QByteArray("ERR\r\n") << "Operation failed!";
    QTest::newRow("trailer only") << QByteArray("\r\n") << "Operation failed!";
}

void tst_Commands::setAnswers()
{
    QFETCH(QByteArray, delivery);
    QFETCH(QString, message);
    const bool success = message == QStringLiteral("Successfully set!");
    setNodeId(QStringLiteral("0009"));
    f->module().setReplyOverride(delivery);
    f->click("btnSet");
    QCOMPARE(f->modals.texts(), QStringList{message});
    // The check box is left alone here, so 000A also shows that a fresh window has it checked. A
    // refused SET keeps 0009, ready for another try.
    QCOMPARE(f->text("edtNodeID"), success ? QStringLiteral("000A") : QStringLiteral("0009"));
    QVERIFY(f->button("btnSet")->isEnabled());
}

// Nothing is typed between the clicks, so each SET sends the ID its predecessor left in the field.
// Starting at 00FE, the module stores 00FE, 00FF and 0100 while the field runs one ahead and ends
// at 0101.
void tst_Commands::productionLineAdvancesOneByOne()
{
    setNodeId(QStringLiteral("00FE"));
    QList<int> stored;
    for (int module = 0; module < 3; ++module) {
        f->click("btnSet");
        // Fetched after every click, because the next SET replaces the block in the module.
        const TParamBlock block = f->module().parameters();
        stored << block.nodeId();
    }
    QCOMPARE(stored, (QList<int>{0x00FE, 0x00FF, 0x0100}));
    QCOMPARE(f->text("edtNodeID"), QStringLiteral("0101"));
}

void tst_Commands::defaultRestoresDefaultSet()
{
    f->window.ShowParameters(sampleBlock());
    f->module().setParameters(sampleBlock());
    f->click("btnDefault");
    QCOMPARE(f->module().received(), QByteArray::fromHex("AAFA02"));
    QCOMPARE(f->modals.texts(), QStringList{"Default parameters successfully!"});
    QCOMPARE(f->window.CollectParameters(), defaultParameters());
    // The block comparison covers only the collected bytes; this covers the texts a user sees, in
    // the same order as the expected list.
    const QStringList shown = {f->list("cbxChannel")->currentText(),
                               f->list("cbxBand")->currentText(),
                               f->list("cbxDataRate")->currentText(),
                               f->list("cbxPower")->currentText(),
                               f->list("cbxBaudRate")->currentText(),
                               f->list("cbxDataBit")->currentText(),
                               f->list("cbxStop")->currentText(),
                               f->list("cbxParity")->currentText(),
                               f->text("edtNetID"),
                               f->text("edtNodeID")};
    QCOMPARE(shown,
             (QStringList{"20", "433", "9600", "7", "9600", "8", "1", "None", "00000000", "0000"}));
    // Shown without reading back.
    QCOMPARE(f->module().received(), QByteArray::fromHex("AAFA02"));
    QVERIFY(f->button("btnDefault")->isEnabled());
}

void tst_Commands::defaultRefused()
{
    f->window.ShowParameters(sampleBlock());
    f->module().setReplyOverride(QByteArray("NO\r\n"));
    f->click("btnDefault");
    QCOMPARE(f->modals.texts(), QStringList{"Operation failed!"});
    // A refusal must not load the defaults: the sample block put in before the click is still
    // there.
    QCOMPARE(f->window.CollectParameters(), sampleBlock());
    QVERIFY(f->button("btnDefault")->isEnabled());
}

void tst_Commands::readShowsModuleBlock()
{
    // Only the module gets the sample block, after OPEN has already read the earlier one, so the
    // fields can match it only through this READ.
    f->module().setParameters(sampleBlock());
    f->click("btnRead");
    QCOMPARE(f->module().received(), QByteArray::fromHex("AAFA01"));
    QCOMPARE(f->window.CollectParameters(), sampleBlock());
    // Unlike SET and DEFAULT, a READ that succeeds opens no result window.
    QVERIFY(f->modals.seen.isEmpty());
    QVERIFY(f->button("btnRead")->isEnabled());
}

// None of these is exactly one block plus trailer. "short" has six bytes before its 0D 0A, "one
// byte" has no trailer, and "too long" has a full block with two bytes behind it, which must not
// be cut down to fit.
void tst_Commands::readFailures_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QByteArray>("delivery");
    QTest::newRow("no reply") << true << QByteArray();
    QTest::newRow("short") << false << QByteArray::fromHex("0502090004010D0A");
    QTest::newRow("empty") << false << QByteArray("\r\n");
    QTest::newRow("one byte") << false << QByteArray("\x05", 1);
    QTest::newRow("too long") << false << bytesOf(sampleBlock()) + "XY\r\n";
    QTest::newRow("identify reply") << false << QByteArray("NM433_abcV1.2\r\n");
}

void tst_Commands::readFailures()
{
    QFETCH(bool, silent);
    QFETCH(QByteArray, delivery);
    f->window.ShowParameters(sampleBlock());
    f->module().setSilent(silent);
    // An empty delivery means no override; the "no reply" row works through setSilent alone.
    if (!delivery.isEmpty())
        f->module().setReplyOverride(delivery);
    f->click("btnRead");
    QCOMPARE(f->modals.texts(), QStringList{"Operation failed!"});
    QCOMPARE(f->window.CollectParameters(), sampleBlock());
    QVERIFY(f->button("btnRead")->isEnabled());
}

void tst_Commands::secondCommandWhileOneWaitsDoesNothing()
{
    f->module().setReplyDelay(200);
    bool clicked = false;
    // The click on READ blocks until its answer comes after 200 ms, so the other clicks have to
    // come from a timer that fires at 50 ms, while READ still waits.
    QTimer::singleShot(50, &f->window, [&] {
        QVERIFY(f->window.linkBusy());
        QVERIFY(!f->button("btnRead")->isEnabled());
        for (const char* other : {"btnSet", "btnDefault"})
            f->click(other);
        clicked = true;
    });
    f->click("btnRead");
    // Guards against a callback that never ran or stopped at a failed check, which would leave the
    // checks below with nothing to prove.
    QVERIFY(clicked);
    QCOMPARE(f->module().received(), QByteArray::fromHex("AAFA01"));
    QVERIFY(f->modals.seen.isEmpty());
    for (const char* name : {"btnSet", "btnRead", "btnDefault"})
        QVERIFY(f->button(name)->isEnabled());
}

void tst_Commands::buttonsEnabledAgainAfterLoss()
{
    // The module vanishes while SET waits; the poll cannot run meanwhile, but
    // the command fails and its button comes back whatever the state.
    f->module().setReplyDelay(300);
    // At 50 ms the module is gone, long before its answer is due at 300 ms, so SET ends without
    // one.
    QTimer::singleShot(50, &f->window, [&] { f->module().vanish(); });
    f->click("btnSet");
    QCOMPARE(f->modals.texts(), QStringList{"Operation failed!"});
    QVERIFY(f->button("btnSet")->isEnabled());
    // The failed command does not close the port; the poll does when it next finds no module,
    // hence the wait. Only then are the buttons expected to be disabled.
    QTRY_VERIFY_WITH_TIMEOUT(!f->window.portOpen(), 4000);
    QCOMPARE(f->status(), QStringLiteral("Device Not Found!"));
    QVERIFY(!f->button("btnRead")->isEnabled());
}

void tst_Commands::lateReplyIsNoAnswer_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("late"); // came while no command waited
    QTest::addColumn<bool>("queued");     // already on its way to the window
    QTest::addColumn<bool>("moduleAnswers");
    QTest::addColumn<QStringList>("messages");
    TParamBlock other = sampleBlock();
    // A different NODE ID tells the late block from the one the module itself answers with.
    other.setNodeId(0x4242);
    const QByteArray lateBlock = bytesOf(other) + "\r\n";
    for (const bool queued : {false, true}) {
        const char* stage = queued ? "queued" : "unread";
        QTest::addRow("OK before SET, %s", stage)
            << QByteArray("btnSet") << QByteArray("OK\r\n") << queued << false
            << QStringList{"Operation failed!"};
        // With the module answering, READ must skip the late block and show the real one without a
        // message; in the silent rows below, the same late block must not save it from failing.
        QTest::addRow("block before READ, %s", stage)
            << QByteArray("btnRead") << lateBlock << queued << true << QStringList{};
        QTest::addRow("block before READ, silent, %s", stage)
            << QByteArray("btnRead") << lateBlock << queued << false
            << QStringList{"Operation failed!"};
    }
    QTest::newRow("OK before DEFAULT, queued") << QByteArray("btnDefault") << QByteArray("OK\r\n")
                                               << true << false << QStringList{"Operation failed!"};
}

// A late reply of an earlier command never passes as the answer to the next.
void tst_Commands::lateReplyIsNoAnswer()
{
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, late);
    QFETCH(bool, queued);
    QFETCH(bool, moduleAnswers);
    QFETCH(QStringList, messages);
    f->window.ShowParameters(defaultParameters());
    setNodeId(QStringLiteral("0009"));
    // What a failed command must leave in place. It includes NODE ID 0009, which a late OK taken
    // as the answer to SET would turn into 000A.
    const TParamBlock shown = f->window.CollectParameters();
    f->module().setParameters(sampleBlock());
    f->module().setSilent(!moduleAnswers);

    f->module().sendUnasked(late);
    // The window busy, not looking at events: within the quiet time the bytes
    // are still on the I/O side; long past it they wait in the window's queue.
    QThread::msleep(queued ? 10 * TSerialAdapter::QuietMs : TSerialAdapter::QuietMs / 2);
    f->click(button.constData());

    QCOMPARE(f->modals.texts(), messages);
    // Nothing shown from the late bytes: no other block, no defaults, no next NODE ID.
    QCOMPARE(f->window.CollectParameters(), moduleAnswers ? sampleBlock() : shown);
}

QTEST_MAIN(tst_Commands)
#include "tst_Commands.moc"
