// The module's commands and what counts as their answer, against a simulated
// module on a pseudo-terminal.
#include "TSimOnPort.h"
#include "link/UComm.h"
#include "link/UModuleCommands.h"
#include "link/USerialAdapter.h"

#include <QTest>

#include <memory>

namespace {

// Both TSimOnPort and link->Open() in init() take this number. The two must agree, or the link
// would look for its module on another port.
const std::uint8_t SimPort = 6;

QByteArray bytesOf(const std::string& s)
{
    // The length is passed along, so a zero byte does not end the copy. Held has one at index 3,
    // where a conversion from a plain C string would stop after three bytes.
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Zeros and values above 0x7F are among the 14 bytes, so a read that treats the block as text
// would change it.
const TParamBlock Held{{5, 2, 9, 0, 4, 1, 2, 3, 0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF}};

QByteArray heldBytes()
{
    return QByteArray(reinterpret_cast<const char*>(Held.bytes.data()), TParamBlock::Size);
}

} // namespace

Q_DECLARE_METATYPE(TCommandResult)

class tst_UModuleCommands : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void answers_data();
    void answers();

private:
    std::unique_ptr<TSimOnPort> sim;
    std::unique_ptr<TKVComm> link;
};

// Runs before every data row, so the override, silence or delay one row sets on the module is gone
// for the next.
void tst_UModuleCommands::init()
{
    sim = std::make_unique<TSimOnPort>(SimPort);
    QVERIFY(sim->module.isValid());
    sim->module.setParameters(Held);
    link = std::make_unique<TKVComm>();
    QVERIFY(link->Open(SimPort));
}

void tst_UModuleCommands::cleanup()
{
    // The link goes first, so that it closes its port while the simulated module behind it still
    // exists.
    link.reset();
    sim.reset();
}

void tst_UModuleCommands::answers_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("delivery"); // instead of the module's own reply; empty: its own
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QByteArray>("late"); // arrives first, as the module takes the frame
    QTest::addColumn<TCommandResult>("result");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("split"); // IDENTIFY: model|version, shown also for a bad one

    // Means something different in each column: in delivery the module's own reply stands, in late
    // nothing is sent ahead, in reply no bytes came.
    const QByteArray none;
    QTest::newRow("identify") << "identify" << none << false << none << TCommandResult::Ok
                              << QByteArray("NM433_abcV1.2") << "NM433|V1.2";
    QTest::newRow("identify, silent")
        << "identify" << none << true << none << TCommandResult::NoAnswer << none << "|";
    QTest::newRow("identify, control bytes")
        << "identify" << QByteArray("NM\x1b]0;x\x07_abcV1\r\n") << false << none
        << TCommandResult::BadReply << QByteArray("NM\x1b]0;x\x07_abcV1") << "NM\x1b]0;x\x07|V1";
    // Only the last CR LF is cut off. The inner one stays in the reply and so in the model, and
    // the result is BadReply although a good identity follows the OK.
    QTest::newRow("identify, queued replies together")
        << "identify" << QByteArray("OK\r\nNM433_abcV1.2\r\n") << false << none
        << TCommandResult::BadReply << QByteArray("OK\r\nNM433_abcV1.2") << "OK\r\nNM433|V1.2";
    QTest::newRow("identify, Latin-1")
        << "identify" << QByteArray("NM433_abcV1\xe9\r\n") << false << none
        << TCommandResult::BadReply << QByteArray("NM433_abcV1\xe9")
        << QString::fromLatin1("NM433|V1\xe9");
    // The version starts four characters after the underscore: in NM433_abcV1.2 that is 5 + 4 = 9,
    // giving V1.2. With no underscore the expected split is what position -1 would give: no model,
    // and a version from index 3, 33abcV1.2.
    QTest::newRow("identify, no underscore")
        << "identify" << QByteArray("NM433abcV1.2\r\n") << false << none << TCommandResult::BadReply
        << QByteArray("NM433abcV1.2") << "|33abcV1.2";
    QTest::newRow("identify, no version")
        << "identify" << QByteArray("NM433_abc\r\n") << false << none << TCommandResult::BadReply
        << QByteArray("NM433_abc") << "NM433|";
    QTest::newRow("identify, trailer only") << "identify" << QByteArray("\r\n") << false << none
                                            << TCommandResult::BadReply << none << "|";
    // The first delivery ends the command: the module's real identity, which comes later, is not
    // waited for.
    QTest::newRow("identify, late OK first") << "identify" << none << false << QByteArray("OK\r\n")
                                             << TCommandResult::BadReply << QByteArray("OK") << "|";

    QTest::newRow("read") << "read" << none << false << none << TCommandResult::Ok << heldBytes()
                          << "";
    QTest::newRow("read, silent") << "read" << none << true << none << TCommandResult::NoAnswer
                                  << none << "";
    // One byte short of the block's 14. The bytes that came are still handed back in the reply, as
    // they are for the 15-byte row.
    QTest::newRow("read, 13 bytes")
        << "read" << heldBytes().left(13) + "\r\n"
        << false << none << TCommandResult::BadReply << heldBytes().left(13) << "";
    QTest::newRow("read, 15 bytes")
        << "read" << heldBytes() + "X\r\n"
        << false << none << TCommandResult::BadReply << heldBytes() + "X"
        << "";
    QTest::newRow("read, late identity first")
        << "read" << none << false << QByteArray("NM433_abcV1.2\r\n") << TCommandResult::BadReply
        << QByteArray("NM433_abcV1.2") << "";

    // Both commands share one rule: OK in either case is success, and other bytes are Refused,
    // where identify and read would say BadReply.
    for (const char* command : {"set", "default"}) {
        const QString c = QString::fromLatin1(command);
        QTest::addRow("%s", command)
            << c << none << false << none << TCommandResult::Ok << QByteArray("OK") << "";
        QTest::addRow("%s, lower-case ok", command) << c << QByteArray("ok\r\n") << false << none
                                                    << TCommandResult::Ok << QByteArray("ok") << "";
        QTest::addRow("%s, silent", command)
            << c << none << true << none << TCommandResult::NoAnswer << none << "";
        QTest::addRow("%s, ER", command) << c << QByteArray("ER\r\n") << false << none
                                         << TCommandResult::Refused << QByteArray("ER") << "";
        // The whole reply must match; one that only begins with OK does not count.
        QTest::addRow("%s, OK plus a byte", command)
            << c << QByteArray("OK!\r\n") << false << none << TCommandResult::Refused
            << QByteArray("OK!") << "";
        QTest::addRow("%s, late block first", command)
            << c << none << false << heldBytes() + "\r\n"
            << TCommandResult::Refused << heldBytes() << "";
    }
}

void tst_UModuleCommands::answers()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, delivery);
    QFETCH(bool, silent);
    QFETCH(QByteArray, late);
    QFETCH(TCommandResult, result);
    QFETCH(QByteArray, reply);
    QFETCH(QString, split);
    // An empty delivery leaves the module's reply alone, so a row cannot override it with nothing:
    // "trailer only" sends a bare CR LF, and no answer at all is what silent is for.
    if (!delivery.isEmpty())
        sim->module.setReplyOverride(delivery);
    sim->module.setSilent(silent);
    if (!late.isEmpty()) {
        // The module's own reply comes well after the late bytes are a delivery.
        sim->module.setReplyDelay(4 * TSerialAdapter::QuietMs);
        // Single shot, so the late bytes go out once. The lambda holds late by reference, so the
        // signal has to come before this function returns.
        connect(
            &sim->module, &TSimModule::frameHandled, this, [&] { sim->module.sendUnasked(late); },
            Qt::SingleShotConnection);
    }
    const TParamBlock written = defaultParameters();

    TCommandReply answer;
    if (command == "identify") {
        // The split is checked whatever the result, since a bad identity must still show the parts
        // that could be told apart.
        const TIdentifyReply identify = identifyModule(*link);
        QCOMPARE(
            QString::fromLatin1(bytesOf(identify.identity.model + '|' + identify.identity.version)),
            split);
        // Only the part shared by all replies is kept, which is enough for the two checks at the
        // end.
        answer = identify;
    } else if (command == "read") {
        const TReadReply read = readParameters(*link);
        // The block is compared only after Ok; for a failed read the rows say nothing about its
        // contents.
        if (read.result == TCommandResult::Ok)
            QCOMPARE(read.block, Held);
        answer = read;
    } else if (command == "set") {
        answer = writeParameters(*link, written);
    } else {
        answer = restoreDefaultParameters(*link);
    }
    QCOMPARE(answer.result, result);
    QCOMPARE(bytesOf(answer.reply), reply);
}

QTEST_GUILESS_MAIN(tst_UModuleCommands)
#include "tst_UModuleCommands.moc"
