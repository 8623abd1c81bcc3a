// The profile format: a JSON object of parameter values, read, refused with the
// key or line named, written back, and matched to a module's model.
#include "UProfile.h"
#include "protocol/UHexText.h"

#include <QTest>

namespace {

// Two hex digits make one byte, in block order: text that starts "0502" gives the first byte 0x05
// and the second 0x02. The text has to cover all TParamBlock::Size bytes.
TParamBlock blockOf(const char* hex)
{
    TParamBlock block;
    HexToBytes(hex, block.bytes.data(), TParamBlock::Size);
    return block;
}

} // namespace

// Qt Test calls the private slots in the order declared. A slot ending in _data fills the table
// for the slot of the same name, which then runs once for each row.
class tst_UProfile : public QObject
{
    Q_OBJECT
private slots:
    void profileAccepted();
    void profileRefused_data();
    void profileRefused();
    void profileDocumentReadsBack();
    void profileModelFits_data();
    void profileModelFits();
};

void tst_UProfile::profileAccepted()
{
    const TProfileResult r = parseProfile(R"({"channel": 5, "parity": "odd", "net_id": "ab",
                                             "baud_rate": "19200"})");
    QVERIFY2(r.profile, qPrintable(r.error));
    // Both blocks start from the defaults and are compared whole, so a key that touched a byte
    // other than its own would fail here too.
    TParamBlock block = defaultParameters();
    applyProfile(*r.profile, block);
    TParamBlock expected = defaultParameters();
    expected.bytes[TParamBlock::Channel] = 5;
    // List values are stored as codes, not as the text's number: "odd" is code 2 and "19200" is
    // code 5.
    expected.bytes[TParamBlock::Parity] = 2;
    // The ID is right-aligned hex of four bytes, high byte first, so the short "ab" lands in the
    // last one.
    expected.bytes[TParamBlock::NetId + 3] = 0xAB;
    expected.bytes[TParamBlock::BaudRate] = 5;
    QCOMPARE(block, expected);
    QVERIFY(r.profile->model.isEmpty());
    // An empty profile is a valid profile that changes nothing.
    QVERIFY(parseProfile("{}").profile);
    // Equal keys inside a string value or a nested text are no duplicates.
    const TProfileResult named =
        parseProfile(R"({"model": "channel", "channel": 5, "parity": "odd"})");
    QVERIFY2(named.profile, qPrintable(named.error));
    QCOMPARE(named.profile->model, QStringLiteral("channel"));
    // The model is kept apart from the parameter values: three keys were read, two are counted.
    QCOMPARE(named.profile->values.size(), 2);
}

void tst_UProfile::profileModelFits_data()
{
    QTest::addColumn<QString>("profileModel"); // empty: the profile names none
    QTest::addColumn<QString>("moduleModel");
    QTest::addColumn<bool>("fits");
    QTest::newRow("same") << "NM433"
                          << "NM433" << true;
    QTest::newRow("other") << "NM433"
                           << "NM868" << false;
    QTest::newRow("letter case counts") << "NM433"
                                        << "nm433" << false;
    QTest::newRow("none named") << ""
                                << "NM868" << true;
    QTest::newRow("with a space, as an identity may have it") << "NM 433 Pro"
                                                              << "NM 433 Pro" << true;
}

void tst_UProfile::profileModelFits()
{
    QFETCH(QString, profileModel);
    QFETCH(QString, moduleModel);
    QFETCH(bool, fits);
    // Through the document save writes and set reads.
    const TProfileResult r = parseProfile(profileDocument(defaultParameters(), profileModel));
    QVERIFY2(r.profile, qPrintable(r.error));
    // The name must survive the round trip before its fit means anything. For the empty name the
    // writer has to leave the key out, since an empty "model" is refused when read.
    QCOMPARE(r.profile->model, profileModel);
    QCOMPARE(fitsModel(*r.profile, moduleModel), fits);
}

void tst_UProfile::profileRefused_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("named"); // the key or line the message names
    QTest::newRow("not JSON") << QByteArray("{\n  \"channel\": 5\n  \"band\": 433\n}") << "line 3";
    QTest::newRow("cut short") << QByteArray("{\n\"channel\": ") << "line 2";
    QTest::newRow("empty file") << QByteArray() << "line 1";
    QTest::newRow("array") << QByteArray("[1, 2]") << "one JSON object";
    QTest::newRow("unknown key") << QByteArray(R"({"chanel": 5})") << "\"chanel\"";
    QTest::newRow("read-only key") << QByteArray(R"({"raw": "00"})") << "\"raw\"";
    QTest::newRow("bad value") << QByteArray(R"({"channel": 41})") << "\"channel\"";
    QTest::newRow("fraction") << QByteArray(R"({"power": 2.5})") << "\"power\"";
    QTest::newRow("boolean") << QByteArray(R"({"power": true})") << "\"power\"";
    QTest::newRow("null") << QByteArray(R"({"parity": null})") << "\"parity\"";
    QTest::newRow("negative") << QByteArray(R"({"power": -1})") << "\"power\"";
    // Five hex digits: 0x10000 is one more than 16 bits hold.
    QTest::newRow("id too long") << QByteArray(R"({"node_id": "10000"})") << "\"node_id\"";
    // 10 would be read as the hex digits 0010: IDs are strings.
    QTest::newRow("number for NODE ID") << QByteArray(R"({"node_id": 10})") << "\"node_id\"";
    QTest::newRow("number for NET ID") << QByteArray(R"({"net_id": 10})") << "\"net_id\"";
    QTest::newRow("duplicate key")
        << QByteArray(R"({"channel": 3, "power": 1, "channel": 4})") << "\"channel\" appears twice";
    QTest::newRow("duplicate key, one spelled with an escape")
        << QByteArray(R"({"channel": 3, "\u0063hannel": 4})") << "\"channel\" appears twice";
    QTest::newRow("duplicate model")
        << QByteArray(R"({"model": "NM433", "model": "NM868"})") << "\"model\" appears twice";
    QTest::newRow("model not a string") << QByteArray(R"({"model": 433})") << "\"model\"";
    QTest::newRow("model empty") << QByteArray(R"({"model": ""})") << "\"model\"";
    QTest::newRow("model with an underscore")
        << QByteArray(R"({"model": "NM433_abc"})") << "\"model\"";
    QTest::newRow("model with a control byte")
        << QByteArray(R"({"model": "NM\u001b433"})") << "\"model\"";
    // Printed raw, this key would clear a terminal's screen. The expected text holds a literal
    // backslash, x, 1 and B.
    QTest::newRow("key that is an escape sequence")
        << QByteArray(R"({"\u001b[2J": 1})") << R"("\x1B[2J")";
    QTest::newRow("value that is an escape sequence")
        << QByteArray(R"({"parity": "\u001b]0;x\u0007"})") << R"("\x1B]0;x\x07")";
}

void tst_UProfile::profileRefused()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, named);
    const TProfileResult r = parseProfile(document);
    QVERIFY(!r.profile);
    QVERIFY2(r.error.contains(named), qPrintable(r.error));
    // Refused content leaves this flag false, even when the document is empty or no JSON at all.
    QVERIFY2(!r.unreadable, qPrintable(r.error));
    // Checked for every row: the message is printable ASCII on one line, so a newline fails as
    // much as an escape byte.
    for (const QChar c : r.error)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7F, qPrintable(r.error));
}

void tst_UProfile::profileDocumentReadsBack()
{
    // The three literals join into 28 digits, 14 bytes.
    const TParamBlock block = blockOf("0502090004010203"
                                      "1234ABCD"
                                      "00FF");
    const TProfileResult r = parseProfile(profileDocument(block));
    QVERIFY2(r.profile, qPrintable(r.error));
    // Zeros rather than the defaults: a non-zero byte can only match if the document carried it.
    TParamBlock back{};
    applyProfile(*r.profile, back);
    QCOMPARE(back, block);
    // Codes no list names are left out rather than written as something else.
    TParamBlock odd = block;
    odd.bytes[TParamBlock::Power] = 0x30;
    const TProfileResult partial = parseProfile(profileDocument(odd));
    QVERIFY(partial.profile);
    for (const auto& [name, value] : partial.profile->values)
        QVERIFY2(name != QStringLiteral("power"), qPrintable(value));
    // One code without a name costs its own key, not the document: nine other values still come
    // through.
    QCOMPARE(partial.profile->values.size(), 9);
}

// Runs on QCoreApplication, without a display. The .moc include below is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_UProfile)
#include "tst_UProfile.moc"
