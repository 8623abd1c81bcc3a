// The commands on one module (identify, read, set, default, save) and ports, as
// a user runs them: the real netmodctl, through the real serial path, against a
// simulated module that lives in this test's event loop.
#include "TCsvReader.h"
#include "TNetmodctlOutput.h"
#include "TNetmodctlRun.h"
#include "link/UComm.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace netmodctlrun;
using namespace netmodctloutput;

// Runs the device commands against a simulated module and compares exit status, output, the exact
// frames received and the parameters the module ends up with. A test first prepares the module's
// block, identity or misbehaviour, then calls run(), then reads back what the module saw. Where
// something has to happen in the middle of a command, a handler on frameHandled changes the module
// or signals the process while run() waits. The set tests rest on one sequence: READ, SET with the
// complete changed block, then READ again to verify. File tests also check that a refused or
// failed save leaves the folder as it was.
class tst_UDeviceCommands : public TNetmodctlRun
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void identify();
    void readText();
    void readJson();
    void readUnknownCodes();
    void moduleFailures_data();
    void moduleFailures();
    void refusalQuotesReplySafely();
    void identifyRefusesMalformedReplies_data();
    void identifyRefusesMalformedReplies();

    void setChangesOnlyWhatIsNamed();
    void setRefusesBadValues_data();
    void setRefusesBadValues();
    void setProfileThenOptions();
    void setReadBackDiffers();
    void setAfterSetOutcomes_data();
    void setAfterSetOutcomes();
    void setInterruptedAfterSet_data();
    void setInterruptedAfterSet();
    void setChecksModel_data();
    void setChecksModel();

    void ctrlCStopsCommand_data();
    void ctrlCStopsCommand();
    void defaultRestores();
    void saveThenSetReproducesModule();
    void profileErrorsSendNothing_data();
    void profileErrorsSendNothing();
    void saveToUnwritablePlace();
    void profileFilesRefused_data();
    void profileFilesRefused();
    void saveRefusesSpecialTargets_data();
    void saveRefusesSpecialTargets();
    void saveFailureLeavesOldFile_data();
    void saveFailureLeavesOldFile();

    void portsListed();
    void staleInputAndNonIdentities();
};

void tst_UDeviceCommands::init()
{
    // Runs before each data row, so handlers, replies and parameters set by one row are not there
    // for the next. Qt Test skips the body if this fails.
    QVERIFY(startFixture());
}

void tst_UDeviceCommands::cleanup()
{
    stopFixture();
}

// ---- Help and usage ----

// ---- Identify and read ----

void tst_UDeviceCommands::identify()
{
    // The model is the part before the underscore and the version starts at the V. The "xyz"
    // between them appears in neither output line.
    sim->setIdentity("NM868_xyzV2.0b");
    const TRun text = run({QStringLiteral("identify"), QStringLiteral("-p"), SimPortName});
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(text.out, QByteArray("model NM868\nversion V2.0b\n"));
    // The exact comparison shows that identify sends its one command and does not read the
    // parameters as well.
    QCOMPARE(sim->received(), bytesOf(CmdIdentify));

    // Gives the port as a bare number in the joined form, which has to reach the same module as
    // the name used above.
    const TRun json =
        run({QStringLiteral("identify"), QStringLiteral("--json"), QStringLiteral("--port=9")});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(o.value("model").toString(), QStringLiteral("NM868"));
    QCOMPARE(o.value("version").toString(), QStringLiteral("V2.0b"));
}

void tst_UDeviceCommands::readText()
{
    sim->setParameters(blockOf(SampleHex));
    // Port names are matched without regard to case.
    const TRun r = run({QStringLiteral("read"), QStringLiteral("-p"), QStringLiteral("com9")});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray(SampleText));
    QCOMPARE(sim->received(), bytesOf(CmdRead));
}

void tst_UDeviceCommands::readJson()
{
    sim->setParameters(blockOf(SampleHex));
    const TRun r =
        run({QStringLiteral("read"), QStringLiteral("--json"), QStringLiteral("-p"), SimPortName});
    QCOMPARE(r.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject o = doc.object();
    // Counts the keys checked below, so a field added to the output fails here until this test
    // names it.
    QCOMPARE(o.size(), 12);
    QCOMPARE(o.value("net_id"), QJsonValue("1234ABCD"));
    QCOMPARE(o.value("node_id"), QJsonValue("00FF"));
    QCOMPARE(o.value("baud_rate"), QJsonValue(14400));
    QCOMPARE(o.value("data_bits"), QJsonValue(7));
    QCOMPARE(o.value("parity"), QJsonValue("Even"));
    QCOMPARE(o.value("stop_bits"), QJsonValue(2));
    QCOMPARE(o.value("band"), QJsonValue(470));
    QCOMPARE(o.value("channel"), QJsonValue(5));
    // In the 470 band this is 469.92 MHz plus the channel number: channel 5 gives 474.92, and
    // channel 21 in the set test further down gives 490.92. The number is parsed from the same
    // decimal text as the literal, so an exact comparison holds.
    QCOMPARE(o.value("frequency_mhz"), QJsonValue(474.92));
    QCOMPARE(o.value("data_rate"), QJsonValue(115200));
    QCOMPARE(o.value("power"), QJsonValue(0));
    // The 14 bytes as 28 hex digits: channel 05 comes first, the NET ID 1234ABCD follows the eight
    // single-byte settings, and the NODE ID 00FF ends the block.
    QCOMPARE(o.value("raw"), QJsonValue("05020900040102031234ABCD00FF"));
}

void tst_UDeviceCommands::readUnknownCodes()
{
    // Band 5 and power 9 name no list item: null / "?", the frequency with them.
    sim->setParameters(blockOf("1405030903020101"
                               "00000000"
                               "0001"));
    const TRun json =
        run({QStringLiteral("read"), QStringLiteral("--json"), QStringLiteral("-p"), SimPortName});
    QCOMPARE(json.exitCode, 0);
    // An unknown code is no failure: the command still ends with 0 and reports the fields it can
    // name.
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    QVERIFY(o.value("band").isNull());
    QVERIFY(o.value("power").isNull());
    QVERIFY(o.value("frequency_mhz").isNull());
    // The first byte, 0x14, is channel 20. It stays readable although the frequency, which also
    // needs the band, does not.
    QCOMPARE(o.value("channel"), QJsonValue(20));
    // The raw block keeps the codes 05 and 09 that are null above, so nothing the module sent is
    // lost.
    QCOMPARE(o.value("raw"), QJsonValue("1405030903020101000000000001"));

    const TRun text = run({QStringLiteral("read"), QStringLiteral("-p"), SimPortName});
    // The newlines on both sides make this match a whole line, not a part of a longer value.
    QVERIFY(text.out.contains("\nband ?\n"));
    QVERIFY(text.out.contains("\nfrequency_mhz ?\n"));
    QVERIFY(text.out.contains("\npower ?\n"));
    QVERIFY(text.out.contains("\nraw 1405030903020101000000000001\n"));
}

void tst_UDeviceCommands::moduleFailures_data()
{
    QTest::addColumn<QString>("command");
    // Selects what the simulated module does wrong; the test body turns the word into a setting.
    QTest::addColumn<QString>("misbehaviour");
    // 3 when no module answered, 4 when one answered with something that cannot be accepted.
    QTest::addColumn<int>("exitCode");
    QTest::newRow("identify, silent") << "identify"
                                      << "silent" << 3;
    QTest::newRow("read, silent") << "read"
                                  << "silent" << 3;
    QTest::newRow("read, short reply") << "read"
                                       << "short" << 4;
    QTest::newRow("read, long reply") << "read"
                                      << "long" << 4;
    QTest::newRow("default, silent") << "default"
                                     << "silent" << 3;
    QTest::newRow("default, refused") << "default"
                                      << "refuse" << 4;
    QTest::newRow("save, short reply") << "save"
                                       << "short" << 4;
    QTest::newRow("set, silent") << "set"
                                 << "silent" << 3;
    // set begins by reading the block it is going to change, so a short reply ends it before any
    // SET.
    QTest::newRow("set, short first read") << "set"
                                           << "short" << 4;
    // Only SET is refused here. The READ before it has to succeed, or the command would never come
    // to send SET.
    QTest::newRow("set, refused") << "set"
                                  << "refuseSet" << 4;
}

void tst_UDeviceCommands::moduleFailures()
{
    QFETCH(QString, command);
    QFETCH(QString, misbehaviour);
    QFETCH(int, exitCode);
    // A block has 14 bytes: "short" sends 4 and "long" 15, each with a proper line end, so the
    // length alone is wrong. The override is not tied to a command, which is why refusing SET
    // needs a setting of its own.
    if (misbehaviour == "silent")
        sim->setSilent(true);
    else if (misbehaviour == "short")
        sim->setReplyOverride(QByteArray("\x14\x01\x03\x07\r\n", 6));
    else if (misbehaviour == "long")
        sim->setReplyOverride(QByteArray(15, '\x01') + "\r\n");
    else if (misbehaviour == "refuse")
        sim->setReplyOverride(QByteArray("ER\r\n"));
    else if (misbehaviour == "refuseSet")
        sim->setRefusingSet(true);
    // Completes each command with the least it needs to pass argument checking; otherwise the run
    // would end with 2 and never meet the misbehaving module.
    QStringList arguments{command, QStringLiteral("-p"), SimPortName};
    if (command == "set")
        arguments << QStringLiteral("--channel") << QStringLiteral("21");
    if (command == "save")
        arguments << dir->filePath(QStringLiteral("profile.json"));
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    // Nothing partial may appear as a result. These runs do not ask for JSON, so the failure is
    // told on stderr alone.
    QVERIFY(r.out.isEmpty());
    QVERIFY(!r.err.isEmpty());
    // The save row could create this file; a bad reply must not leave a profile of bytes that were
    // not understood.
    QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("profile.json"))));
}

void tst_UDeviceCommands::refusalQuotesReplySafely()
{
    // A reply that would clear the user's terminal is shown, not obeyed.
    sim->setReplyOverride(QByteArray("\x1b[2JNO\\\r\n"));
    const TRun r = run({QStringLiteral("default"), QStringLiteral("-p"), SimPortName});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 4);
    // The backslash in the reply is doubled, so an escape made by netmodctl cannot be confused
    // with the same characters sent by the module.
    QVERIFY2(r.err.contains(R"(reply "\x1B[2JNO\\")"), qPrintable(r.err));
    QVERIFY(!r.err.contains('\x1b'));
}

void tst_UDeviceCommands::identifyRefusesMalformedReplies_data()
{
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<QString>("shown");
    // The first three rows would act on a terminal if printed as they are: set its title, write to
    // its clipboard, or overwrite the start of a line.
    QTest::newRow("retitles the terminal")
        << QByteArray("NM\x1b]0;owned\x07_abcV1.2") << R"(NM\x1B]0;owned\x07_abcV1.2)";
    QTest::newRow("writes the clipboard")
        << QByteArray("NM433_abcV\x1b]52;c;aGk=\x07") << R"(NM433_abcV\x1B]52;c;aGk=\x07)";
    // A lone carriage return does not end the reply: the quoted text goes on after \x0D.
    QTest::newRow("forges a line")
        << QByteArray("NM433\r0100 ok FAKE_abcV1") << R"(NM433\x0D0100 ok FAKE_abcV1)";
    // The length is given because the bytes hold a NUL, at which a plain literal would be cut: 9
    // characters, the NUL and "V1" make 12.
    QTest::newRow("NUL") << QByteArray("NM433_abc\0V1", 12) << R"(NM433_abc\x00V1)";
    QTest::newRow("C1 byte") << QByteArray("NM433_abc\x9bV1") << R"(NM433_abc\x9BV1)";
    // The remaining rows are printable but lack one of the three things an identity needs: the
    // underscore, the version or the model.
    QTest::newRow("no underscore") << QByteArray("NM433abcV1.2") << "NM433abcV1.2";
    QTest::newRow("no version") << QByteArray("NM433_abc") << "NM433_abc";
    QTest::newRow("no model") << QByteArray("_abcV1.2") << "_abcV1.2";
}

void tst_UDeviceCommands::identifyRefusesMalformedReplies()
{
    QFETCH(QByteArray, identity);
    QFETCH(QString, shown);
    sim->setIdentity(identity);
    const TRun r = run({QStringLiteral("identify"), QStringLiteral("-p"), SimPortName});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 4);
    QVERIFY(r.out.isEmpty());
    // The quotes belong to the match, so the identity has to be shown in full, with nothing cut
    // from either end.
    QVERIFY2(r.err.contains('"' + shown.toLatin1() + '"'), r.err.constData());
    QVERIFY2(!hasRawControlBytes(r.err), r.err.toPercentEncoding().constData());
}

// ---- Set ----

void tst_UDeviceCommands::setChangesOnlyWhatIsNamed()
{
    // All fields of this block are compared afterwards, so a set that reset an unnamed field to
    // its default would be noticed.
    const TParamBlock before = blockOf(SampleHex);
    sim->setParameters(before);
    const TRun r =
        run({QStringLiteral("set"), QStringLiteral("-p"), SimPortName, QStringLiteral("--channel"),
             QStringLiteral("21"), QStringLiteral("--parity"), QStringLiteral("oDd"),
             QStringLiteral("--node-id"), QStringLiteral("a"), QStringLiteral("--json")});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    TParamBlock expected = before;
    expected.bytes[TParamBlock::Channel] = 21;
    // The code for Odd. The value was typed as "oDd", so names are matched without regard to case.
    expected.bytes[TParamBlock::Parity] = 2;
    // A short NODE ID is filled with zeros on the left and stored high byte first: "a" becomes
    // 000A, that is 00 and then 0A.
    expected.bytes[TParamBlock::NodeId] = 0x00;
    expected.bytes[TParamBlock::NodeId + 1] = 0x0A;
    QCOMPARE(sim->parameters(), expected);
    // The whole conversation in order. The first READ supplies the fields the user did not name,
    // SET carries the complete block, and the last READ supplies the values printed.
    QCOMPARE(sim->received(), bytesOf(CmdRead) + setFrame(expected) + bytesOf(CmdRead));
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(o.value("channel"), QJsonValue(21));
    QCOMPARE(o.value("parity"), QJsonValue("Odd"));
    QCOMPARE(o.value("node_id"), QJsonValue("000A"));
    QCOMPARE(o.value("frequency_mhz"), QJsonValue(490.92));
}

void tst_UDeviceCommands::setRefusesBadValues_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("allowed");
    // One above the highest channel.
    QTest::newRow("channel 41") << QStringList{"--channel", "41"} << "1 to 40";
    QTest::newRow("parity mark") << QStringList{"--parity", "mark"} << "None, Odd, Even";
    QTest::newRow("node id 12G4") << QStringList{"--node-id", "12G4"} << "hex, 1 to 4 digits";
    QTest::newRow("node id 5 digits") << QStringList{"--node-id", "12345"} << "hex, 1 to 4 digits";
    QTest::newRow("net id 9 digits")
        << QStringList{"--net-id", "123456789"} << "hex, 1 to 8 digits";
    QTest::newRow("band 434") << QStringList{"--band", "434"} << "433, 470, 868, 915";
    QTest::newRow("data rate 300") << QStringList{"--data-rate", "300"} << "1200, 2400";
    // A valid option beside a bad one must not be written by itself; the command takes all of its
    // values or none.
    QTest::newRow("one good, one bad") << QStringList{"--channel", "3", "--power", "8"} << "0 to 7";
}

void tst_UDeviceCommands::setRefusesBadValues()
{
    QFETCH(QStringList, options);
    QFETCH(QString, allowed);
    const TRun r = run(QStringList{"set", "-p", SimPortName} + options);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(allowed.toUtf8()), r.err.constData());
    // Values are checked before the port is used, so not even the first READ goes out.
    QVERIFY(sim->received().isEmpty());
    QCOMPARE(sim->parameters(), defaultParameters());
}

void tst_UDeviceCommands::setProfileThenOptions()
{
    // The profile names three fields in lower-case hex and plain numbers. Fields it leaves out
    // keep what the module holds.
    const QString profile =
        writeFile(QStringLiteral("p.json"), R"({"channel": 3, "power": 2, "net_id": "beef"})");
    const TRun r =
        run({QStringLiteral("set"), QStringLiteral("-p"), SimPortName, QStringLiteral("--profile"),
             profile, QStringLiteral("--channel"), QStringLiteral("7")});
    QCOMPARE(r.exitCode, 0);
    TParamBlock expected = defaultParameters();
    expected.bytes[TParamBlock::Channel] = 7; // the option wins over the profile
    expected.bytes[TParamBlock::Power] = 2;
    // Four digits fill the low half of the eight-digit NET ID, so "beef" changes the last two
    // bytes only.
    expected.bytes[TParamBlock::NetId + 2] = 0xBE;
    expected.bytes[TParamBlock::NetId + 3] = 0xEF;
    QCOMPARE(sim->parameters(), expected);
    // The text output pads the channel to two digits.
    QVERIFY(r.out.contains("\nchannel 07\n"));
}

void tst_UDeviceCommands::setReadBackDiffers()
{
    // A module that answers OK but keeps another power level.
    connect(sim.get(), &TSimModule::frameHandled, this, [this](const QByteArray& frame) {
        // The block is changed once SET has been handled, so the module reports success and the
        // difference first shows in the read-back.
        if (frame.startsWith(bytesOf(CmdSet))) {
            TParamBlock kept = sim->parameters();
            kept.bytes[TParamBlock::Power] = 1;
            sim->setParameters(kept);
        }
    });
    const TRun r = run({QStringLiteral("set"), QStringLiteral("-p"), SimPortName,
                        QStringLiteral("--power"), QStringLiteral("5")});
    QVERIFY(r.finished);
    // 5 is the status for a module that answers the read-back with other values than those
    // written.
    QCOMPARE(r.exitCode, 5);
    QVERIFY2(r.err.contains("power"), r.err.constData());
    QVERIFY(r.out.contains("\npower 1\n")); // what the module holds
}

void tst_UDeviceCommands::setAfterSetOutcomes_data()
{
    // ok, none, ER (the block kept), ER stored or garbled (the block stored, an
    // ER or a noisy OK sent back)
    QTest::addColumn<QString>("setReply");
    // same, other (NODE ID 0001), otherValues (NODE ID kept, channel changed), or none
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<QString>("result"); // empty for success
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("heldNodeId");  // node_id in the JSON; empty for none
    QTest::addColumn<QStringList>("differs"); // empty: no "differs" in the JSON
    // When the outcome is open, the message has to name the NODE ID, because it may now be in use
    // by a module nobody has confirmed.
    const QString mayHold = "written, not verified: the module may hold NODE ID 0400";
    QTest::newRow("OK, read back the same")
        << "ok"
        << "same"
        << "" << 0 << "Verified: the module holds the values written."
        << "0400" << QStringList();
    QTest::newRow("OK, no read-back") << "ok"
                                      << "none"
                                      << "unverified" << 6 << mayHold << "" << QStringList();
    // After an OK, another block is a mismatch even if the NODE ID differs; after no reply the
    // same read-back means the write was lost.
    QTest::newRow("OK, read back another") << "ok"
                                           << "other"
                                           << "mismatch" << 5 << "other values than written"
                                           << "0001" << QStringList{"node_id"};
    QTest::newRow("no reply, read back the same") << "none"
                                                  << "same"
                                                  << "" << 0 << "although no module answered SET"
                                                  << "0400" << QStringList();
    // Without a reply to SET, a different NODE ID shows that the block did not arrive, so the
    // status is 3, as for a module that never answered.
    QTest::newRow("no reply, read back another NODE ID")
        << "none"
        << "other"
        << "lost" << 3 << "does not hold what was written (NODE ID 0001, not 0400)"
        << "0001" << QStringList{"node_id"};
    // The NODE ID did arrive, so this is not a lost write: the module holds it and only the
    // channel differs.
    QTest::newRow("no reply, read back the NODE ID with other values")
        << "none"
        << "otherValues"
        << "mismatch" << 5 << "other values than written: channel"
        << "0400" << QStringList{"channel"};
    QTest::newRow("no reply, no read-back") << "none"
                                            << "none"
                                            << "unverified" << 6 << mayHold << "" << QStringList();
    QTest::newRow("refused, the block kept") << "ER"
                                             << "same"
                                             << "refused" << 4 << "refused SET"
                                             << "" << QStringList();
    // The answer says refused, but the read-back shows the block in place, and the read-back
    // decides: the command succeeds and merely mentions the answer.
    QTest::newRow("ER, the block stored")
        << "ER stored"
        << "same"
        << "" << 0 << "although the module refused SET (reply \"ER\")"
        << "0400" << QStringList();
    QTest::newRow("OK garbled, the block stored")
        << "garbled stored"
        << "same"
        << "" << 0 << "although the module refused SET (reply \"\\x8FK\")"
        << "0400" << QStringList();
    // The module holds neither the block it had before nor the one written, so the refusal cannot
    // be believed and the result stays open.
    QTest::newRow("ER, read back another")
        << "ER"
        << "other"
        << "unverified" << 6 << mayHold + " (the module refused SET (reply \"ER\"); it answers READ"
        << "" << QStringList();
    QTest::newRow("ER, no read-back") << "ER stored"
                                      << "none"
                                      << "unverified" << 6 << mayHold << "" << QStringList();
}

// Once SET has gone out, only a module answering with the block it had after a
// refusal, or with another NODE ID after no reply, shows that it does not hold
// the NODE ID.
void tst_UDeviceCommands::setAfterSetOutcomes()
{
    QFETCH(QString, setReply);
    QFETCH(QString, readBack);
    QFETCH(QString, result);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QString, heldNodeId);
    QFETCH(QStringList, differs);
    // Two different settings: refusing keeps the old block in the module, while the storing answer
    // takes the new block and replies with the given bytes instead of a clean OK.
    sim->setRefusingSet(setReply == "ER");
    if (setReply == "ER stored")
        sim->setStoringSetAnswer(QByteArray("ER"));
    if (setReply == "garbled stored")
        sim->setStoringSetAnswer(QByteArray("\x8FK"));
    // Separates the READ before SET, which has to be answered normally, from the READ after it,
    // which the row may spoil. The handler refers to this function's locals, so it must not run
    // once the function has returned.
    bool setSeen = false;
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        if (frame.startsWith(bytesOf(CmdSet))) {
            setSeen = true;
            // Silence is set anew for each frame: here for the answer to SET, in the branch below
            // for the read-back. A row can therefore lose one of them and still receive the other.
            sim->setSilent(setReply == "none");
            // Starts from what the module holds after SET, so "same" puts the block back unchanged
            // while the other two words alter one field of it.
            TParamBlock kept = sim->parameters();
            if (readBack == "other")
                kept.setNodeId(0x0001);
            if (readBack == "otherValues")
                kept.bytes[TParamBlock::Channel] = 9;
            sim->setParameters(kept);
        } else if (setSeen) {
            sim->setSilent(readBack == "none");
        }
    });
    const TRun r =
        run({QStringLiteral("set"), QStringLiteral("-p"), SimPortName, QStringLiteral("--node-id"),
             QStringLiteral("400"), QStringLiteral("--json")});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY(setSeen);
    // The read-back is asked whatever SET's answer was.
    QVERIFY(sim->received().endsWith(bytesOf(CmdRead)));
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(r.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // On success the object has no result field, and a missing value converts to the empty string
    // that the success rows give.
    QCOMPARE(o.value("result").toString(), result);
    if (!result.isEmpty())
        QVERIFY2(r.err.contains(o.value("error").toString().toUtf8()), r.out.constData());
    // An empty expected value likewise stands for a missing node_id: the output names none when
    // the module's state is not known.
    QCOMPARE(o.value("node_id").toString(), heldNodeId);
    // Absence is checked by itself, because an empty "differs" list would wrongly suggest that a
    // comparison had found no difference.
    if (differs.isEmpty())
        QVERIFY(!o.contains("differs"));
    else
        QCOMPARE(o.value("differs"), QJsonValue(QJsonArray::fromStringList(differs)));
}

void tst_UDeviceCommands::setInterruptedAfterSet_data()
{
    QTest::addColumn<int>("signal");
    // 128 plus the signal number: 2 for SIGINT gives 130, 15 for SIGTERM 143 and 1 for SIGHUP 129.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("json");
    QTest::newRow("Ctrl+C") << SIGINT << 130 << "Ctrl+C" << false;
    QTest::newRow("SIGTERM, JSON") << SIGTERM << 143 << "SIGTERM" << true;
    QTest::newRow("SIGHUP") << SIGHUP << 129 << "SIGHUP" << false;
}

// The module changed: the signal ends the command only after the read-back
// says what the module now holds.
void tst_UDeviceCommands::setInterruptedAfterSet()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    QFETCH(bool, json);
    // The signal is sent while SET is being handled, the one moment at which stopping at once
    // would leave the module changed and the user uninformed.
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        if (running && frame.startsWith(bytesOf(CmdSet)))
            ::kill(pid_t(running->processId()), signal);
    });
    QStringList arguments{QStringLiteral("set"), QStringLiteral("-p"), SimPortName,
                          QStringLiteral("--power"), QStringLiteral("3")};
    if (json)
        arguments << QStringLiteral("--json");
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    TParamBlock written = defaultParameters();
    written.bytes[TParamBlock::Power] = 3;
    // The trailing READ is the point of this test: the signal arrived before it, and it is still
    // sent.
    QCOMPARE(sim->received(), bytesOf(CmdRead) + setFrame(written) + bytesOf(CmdRead));
    QVERIFY2(r.err.contains("stopped by " + reason.toUtf8() + " after SET; the module changed"),
             r.err.constData());
    if (json) {
        // The object carries the interruption and the values read back together, so a script
        // learns both from one document.
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o.value("result"), QJsonValue("interrupted"));
        QCOMPARE(o.value("power"), QJsonValue(3));
    } else {
        QVERIFY2(r.out.contains("\npower 3\n"), r.out.constData());
    }
}

void tst_UDeviceCommands::setChecksModel_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<bool>("anyModel");
    QTest::addColumn<int>("exitCode");
    // True only where the profile names a model and the check is not switched off; otherwise no
    // IDENTIFY is spent.
    QTest::addColumn<bool>("asked"); // IDENTIFY sent first
    QTest::addColumn<bool>("written");
    QTest::newRow("the module's model")
        << QByteArray(R"({"model": "NM433", "power": 3})") << false << 0 << true << true;
    // The simulated module answers as NM433, so this profile is refused after IDENTIFY and before
    // SET.
    QTest::newRow("another model")
        << QByteArray(R"({"model": "NM868", "power": 3})") << false << 4 << true << false;
    QTest::newRow("another model, --any-model")
        << QByteArray(R"({"model": "NM868", "power": 3})") << true << 0 << false << true;
    QTest::newRow("no model") << QByteArray(R"({"power": 3})") << false << 0 << false << true;
}

void tst_UDeviceCommands::setChecksModel()
{
    QFETCH(QByteArray, profile);
    QFETCH(bool, anyModel);
    QFETCH(int, exitCode);
    QFETCH(bool, asked);
    QFETCH(bool, written);
    QStringList arguments{QStringLiteral("set"),
                          QStringLiteral("-p"),
                          SimPortName,
                          QStringLiteral("--json"),
                          QStringLiteral("--profile"),
                          writeFile(QStringLiteral("p.json"), profile)};
    if (anyModel)
        arguments << QStringLiteral("--any-model");
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(sim->received().startsWith(bytesOf(CmdIdentify)), asked);
    QCOMPARE(sim->received().contains(bytesOf(CmdSet)), written);
    // 7 is the power the module starts with, so it also shows that a refused profile left the
    // block alone.
    QCOMPARE(sim->parameters().bytes[TParamBlock::Power], written ? 3 : 7);
    if (exitCode == 4) {
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o.value("result"), QJsonValue("wrong-model"));
        QCOMPARE(o.value("model"), QJsonValue("NM433"));
        // Both models have to be named: the one the profile asks for and the one that answered.
        QVERIFY2(r.err.contains("NM868") && r.err.contains("NM433"), r.err.constData());
    }
}

void tst_UDeviceCommands::ctrlCStopsCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("silent");
    QTest::newRow("read, no answer yet") << "read" << true;
    // The module answers READ here, so the command has what it needs to go on. The signal must
    // still keep it from sending SET.
    QTest::newRow("set, before SET") << "set" << false;
}

void tst_UDeviceCommands::ctrlCStopsCommand()
{
    QFETCH(QString, command);
    QFETCH(bool, silent);
    sim->setSilent(silent);
    // Compares the complete frame, so the signal is tied to READ and to no other command.
    connect(sim.get(), &TSimModule::frameHandled, this, [this](const QByteArray& frame) {
        if (running && frame == bytesOf(CmdRead))
            ::kill(pid_t(running->processId()), SIGINT);
    });
    QStringList arguments{command, QStringLiteral("-p"), SimPortName};
    if (command == "set")
        arguments << QStringLiteral("--power") << QStringLiteral("1");
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 130);
    QVERIFY2(r.err.contains("stopped by Ctrl+C"), r.err.constData());
    QCOMPARE(sim->received(), bytesOf(CmdRead)); // the exchange finished, nothing after it
    QCOMPARE(sim->parameters(), defaultParameters());
}

// ---- Default, save and profiles ----

void tst_UDeviceCommands::defaultRestores()
{
    // Starts from a block that is not the default; otherwise a command that did nothing would pass
    // as well.
    sim->setParameters(blockOf(SampleHex));
    const TRun r = run({QStringLiteral("default"), QStringLiteral("-p"), SimPortName});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray(DefaultText));
    // DEFAULT is followed by a READ, and the values printed come from that and not from a table in
    // the program.
    QCOMPARE(sim->received(), bytesOf(CmdDefault) + bytesOf(CmdRead));
    QCOMPARE(sim->parameters(), defaultParameters());
}

void tst_UDeviceCommands::saveThenSetReproducesModule()
{
    const TParamBlock original = blockOf(SampleHex);
    sim->setParameters(original);
    const QString path = dir->filePath(QStringLiteral("module.json"));
    const TRun save = run({QStringLiteral("save"), QStringLiteral("-p"), SimPortName, path});
    QCOMPARE(save.exitCode, 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    // keys() returns the names sorted, hence the alphabetical list. The raw block and the
    // frequency are left out: a profile holds settings, and the frequency follows from band and
    // channel.
    QCOMPARE(saved.keys(),
             (QStringList{"band", "baud_rate", "channel", "data_bits", "data_rate", "model",
                          "net_id", "node_id", "parity", "power", "stop_bits"}));
    // The saved model is checked when the profile is applied below; it matches because the same
    // simulated module answers.
    QCOMPARE(saved.value("model"), QJsonValue("NM433"));
    QCOMPARE(saved.value("parity"), QJsonValue("Even"));
    QCOMPARE(saved.value("baud_rate"), QJsonValue(14400));

    // Puts the module back to its defaults, so the final comparison can only pass if set wrote
    // each saved value.
    sim->setParameters(defaultParameters());
    const TRun set = run({QStringLiteral("set"), QStringLiteral("-p"), SimPortName,
                          QStringLiteral("--profile"), path});
    QCOMPARE(set.exitCode, 0);
    QCOMPARE(sim->parameters(), original);
}

void tst_UDeviceCommands::profileErrorsSendNothing_data()
{
    QTest::addColumn<QString>("command");
    // An empty document means that no file is created at all.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("named");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("set, not JSON") << "set" << QByteArray("{\n\"channel\": 5,\n}") << "line 3" << 2;
    QTest::newRow("set, unknown key") << "set" << QByteArray(R"({"chanel": 5})") << "chanel" << 2;
    QTest::newRow("set, bad value")
        << "set" << QByteArray(R"({"parity": "mark"})") << "parity" << 2;
    QTest::newRow("line, bad value") << "line" << QByteArray(R"({"band": 900})") << "band" << 2;
    QTest::newRow("line, not JSON") << "line" << QByteArray("channel=5") << "line 1" << 2;
    // A file that cannot be opened is 1, as everywhere; only wrong content is 2.
    QTest::newRow("set, missing file") << "set" << QByteArray() << "nowhere.json" << 1;
    QTest::newRow("line, missing file") << "line" << QByteArray() << "nowhere.json" << 1;
}

void tst_UDeviceCommands::profileErrorsSendNothing()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, document);
    QFETCH(QString, named);
    QFETCH(int, exitCode);
    const QString path = document.isEmpty() ? dir->filePath(QStringLiteral("nowhere.json"))
                                            : writeFile(QStringLiteral("p.json"), document);
    QStringList arguments{command, QStringLiteral("-p"), SimPortName, QStringLiteral("--profile"),
                          path};
    // line also demands a first NODE ID. Without it the run would stop on the missing option and
    // never open the profile.
    if (command == "line")
        arguments << QStringLiteral("--first-node-id") << QStringLiteral("1");
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(named.toUtf8()), r.err.constData());
    // The profile is read and checked before the first frame, for set and line alike.
    QVERIFY(sim->received().isEmpty());
}

void tst_UDeviceCommands::saveToUnwritablePlace()
{
    const QString path = dir->filePath(QStringLiteral("no/such/dir/p.json"));
    const TRun r = run({QStringLiteral("save"), QStringLiteral("-p"), SimPortName, path});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(path.toUtf8()), r.err.constData());
}

void tst_UDeviceCommands::profileFilesRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // Opening a FIFO for reading normally waits until a writer comes, so a plain open would hang
    // here. The check that the run finished covers this.
    QTest::newRow("FIFO without a writer") << "fifo" << 1 << "not a regular file";
    // A device that never reaches its end; reading it to the end would not stop.
    QTest::newRow("endless device") << "/dev/zero" << 1 << "not a regular file";
    QTest::newRow("directory") << "directory" << 1 << "not a regular file";
    // The limit itself is allowed: 1048576 bytes pass, 1048577 do not. Too much content counts as
    // wrong content, hence 2 instead of 1.
    QTest::newRow("one byte over 1 MiB") << "over" << 2 << "larger than 1048576 bytes";
    QTest::newRow("exactly 1 MiB") << "exact" << 0 << "Verified";
}

void tst_UDeviceCommands::profileFilesRefused()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QString path = kind;
    if (kind == "fifo") {
        path = dir->filePath(QStringLiteral("fifo.json"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "directory") {
        path = dir->path();
    } else if (kind == "over" || kind == "exact") {
        // The power value, padded with spaces to the size the row names.
        QByteArray document = R"({"power": 3})";
        // The document has 12 bytes, so 1048564 spaces after the brace make exactly 1 MiB. In the
        // "over" row the comparison yields 1 and adds one space more. Spaces are valid there, so
        // only the size can be objected to.
        document.insert(1, QByteArray(1024 * 1024 - document.size() + (kind == "over"), ' '));
        path = writeFile(QStringLiteral("big.json"), document);
    }
    const TRun r = run({QStringLiteral("set"), QStringLiteral("-p"), SimPortName,
                        QStringLiteral("--profile"), path});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    // Only the accepted file may lead to any exchange with the module.
    QCOMPARE(sim->received().isEmpty(), exitCode != 0);
}

void tst_UDeviceCommands::saveRefusesSpecialTargets_data()
{
    QTest::addColumn<bool>("fifo"); // else a directory
    QTest::newRow("FIFO") << true;
    QTest::newRow("directory") << false;
}

void tst_UDeviceCommands::saveRefusesSpecialTargets()
{
    QFETCH(bool, fifo);
    const QString path = dir->filePath(QStringLiteral("target"));
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(path));
    const TRun r = run({QStringLiteral("save"), QStringLiteral("-p"), SimPortName, path});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("not a regular file"), r.err.constData());
    // The target is examined before the module is asked, so an unusable name costs no exchange.
    QVERIFY(sim->received().isEmpty());
    struct stat info
    {
    };
    // lstat looks at the name itself and follows no link, so this proves that the FIFO or
    // directory is still there and was not replaced by a regular file.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(fifo ? S_ISFIFO(info.st_mode) : S_ISDIR(info.st_mode));
}

void tst_UDeviceCommands::saveFailureLeavesOldFile_data()
{
    QTest::addColumn<QByteArray>("old"); // empty: no file before
    QTest::newRow("over an existing profile") << QByteArray(R"({"power": 1})");
    QTest::newRow("a new file") << QByteArray();
}

// A full disk, as a file size limit: the write fails with the system's reason
// instead of leaving an empty or cut profile.
void tst_UDeviceCommands::saveFailureLeavesOldFile()
{
    QFETCH(QByteArray, old);
    const QString path = old.isEmpty() ? dir->filePath(QStringLiteral("module.json"))
                                       : writeFile(QStringLiteral("module.json"), old);
    childSetup = [] {
        // Passing the size limit raises SIGXFSZ, which ends a process by default. Ignored, it
        // turns into a write that fails with EFBIG, which the command can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // 100 bytes are less than a profile with its eleven keys needs, so the write cannot
        // complete.
        const rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    const TRun r = run({QStringLiteral("save"), QStringLiteral("-p"), SimPortName, path});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(std::strerror(EFBIG)), r.err.constData());
    QVERIFY2(!r.err.contains("Profile saved"), r.err.constData());
    // Both answers had arrived, so the failure lies in writing the file and not in talking to the
    // module.
    QCOMPARE(sim->received(), bytesOf(CmdIdentify) + bytesOf(CmdRead));
    // Hidden files are listed too, so a temporary file left beside the target would be found. For
    // a new file the folder has to stay empty.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden),
             old.isEmpty() ? QStringList{} : QStringList{QStringLiteral("module.json")});
    if (!old.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The old profile has to survive byte for byte, so it may not be cut short before the new
        // content is written.
        QCOMPARE(file.readAll(), old);
    }
}

// ---- Ports ----

// ---- Production line ----

void tst_UDeviceCommands::portsListed()
{
    // Whatever ports this machine has, the two forms list the same ones.
    const TRun json = run({QStringLiteral("ports"), QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 0);
    QJsonParseError error;
    const QJsonArray ports = QJsonDocument::fromJson(json.out, &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);
    const TRun text = run({QStringLiteral("ports")});
    QCOMPARE(text.exitCode, 0);
    // Splitting empty output would give one empty line, not none, and the counts would differ on a
    // machine without ports.
    const QList<QByteArray> lines =
        text.out.isEmpty() ? QList<QByteArray>() : text.out.trimmed().split('\n');
    QCOMPARE(lines.size(), ports.size());
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const QJsonObject port = ports[i].toObject();
        // The keys come sorted. They have to be present for every port, also where the machine
        // knows no value.
        QCOMPARE(port.keys(), (QStringList{"by_id", "com", "description", "device", "manufacturer",
                                           "serial_number", "vid_pid"}));
        for (const QString& key : port.keys())
            QVERIFY2(port.value(key) != QJsonValue(QString()), qPrintable(key)); // null instead
        // Seven fields to match the seven keys, separated by tabs because a description may
        // contain spaces.
        const QList<QByteArray> fields = lines[i].split('\t');
        QCOMPARE(fields.size(), 7);
        QCOMPARE(QString::fromUtf8(fields[0]), port.value("device").toString());
        const QJsonValue com = port.value("com");
        // JSON gives the COM number alone and text the full name: 3 becomes COM3. A port without a
        // number is null in one and a dash in the other.
        QCOMPARE(QString::fromUtf8(fields[1]),
                 com.isNull() ? QStringLiteral("-") : QStringLiteral("COM%1").arg(com.toInt()));
    }
}

void tst_UDeviceCommands::staleInputAndNonIdentities()
{
    // An answer to IDENTIFY that is no identity is a bad reply, quoted escaped.
    sim->setIdentity("NM\x1b]0;owned\x07_abcV1");
    const TRun identify = run({QStringLiteral("identify"), QStringLiteral("-p"), SimPortName});
    QVERIFY(identify.finished);
    QCOMPARE(identify.exitCode, 4);
    QVERIFY(identify.out.isEmpty());
    QVERIFY2(identify.err.contains(R"("NM\x1B]0;owned\x07_abcV1")"), identify.err.constData());
    QVERIFY(!identify.err.contains('\x1b') && !identify.err.contains('\x07'));

    // The first module's identity is longer than one delivery: its tail is still
    // on its way when READ goes out, and must not be taken into READ's answer.
    sim->setIdentity("NM433_abcV1.2");
    // 13 identity bytes, 200 of filler and the line end make 215 bytes, and the start still looks
    // like a proper identity.
    sim->setReplyOverride(QByteArray("NM433_abcV1.2") + QByteArray(200, 'x') + "\r\n");
    // Drops the override at the first frame and then disconnects itself, so the exchanges after it
    // get ordinary replies.
    connect(
        sim.get(), &TSimModule::frameHandled, this,
        [this](const QByteArray&) { sim->setReplyOverride(std::nullopt); },
        Qt::SingleShotConnection);
    const QString profile = writeFile(QStringLiteral("p.json"), R"({"channel": 3})");
    const QString log = dir->filePath(QStringLiteral("line.csv"));
    // A module that fails stays plugged in here: no need to wait for the next.
    const TRun line = run(lineArguments(SimPortName, profile, QStringLiteral("0400")) +
                              QStringList{QStringLiteral("--count"), QStringLiteral("1"),
                                          QStringLiteral("--log"), log},
                          [](QProcess& process, const QByteArray& err) {
                              if (err.contains("Module failed"))
                                  process.kill();
                          });
    QVERIFY2(line.finished, line.err.constData());
    QCOMPARE(line.exitCode, 0);
    // The one module counts as good, and the next NODE ID is the one written plus one: 0400 gives
    // 0401.
    QVERIFY2(line.out.endsWith("good 1\nfailed 0\nnext_node_id 0401\n"), line.out.constData());
    // Exactly one SET: a leftover tail taken for READ's answer must not cause a second attempt.
    QCOMPARE(sim->received().count(bytesOf(CmdSet)), 1);
    QCOMPARE(sim->parameters().nodeId(), std::uint16_t(0x0400));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QList<QByteArray>> rows = csvreader::csvRows(file.readAll());
    // The heading and one row for the one module.
    QCOMPARE(rows.size(), 2);
    // The logged block starts with channel 03 from the profile and ends with the NODE ID 0400; the
    // commas around the text tie each value to a whole cell.
    QVERIFY2(rows[1].join(',').contains(",0400,ok,0301030703020101000000000400,"),
             rows[1].join(',').constData());
}

// ---- Results that do not reach stdout ----

QTEST_GUILESS_MAIN(tst_UDeviceCommands)
#include "tst_UDeviceCommands.moc"
