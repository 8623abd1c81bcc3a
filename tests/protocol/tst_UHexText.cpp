// Hex text: bytes, the IDs and the block as every output shows them, and IDs
// as a user types them.
#include "protocol/UHexText.h"
#include "protocol/UParamBlock.h"

#include <QTest>

#include <algorithm>

// Checks hex conversion in both directions: raw bytes to text and back, IDs and the whole block to
// fixed-width upper-case text, and typed IDs to numbers. Output keeps leading zeros, while typed
// IDs may be shorter than full width. Refusals show up as false from HexToBytes and as an empty
// optional from the ID parsers.
class tst_UHexText : public QObject
{
    Q_OBJECT
private slots:
    void hexRoundTrip();
    void hexRejectsNonDigits_data();
    void hexRejectsNonDigits();
    void idsAsText_data();
    void idsAsText();
    void idsFromText_data();
    void idsFromText();
};

void tst_UHexText::hexRoundTrip()
{
    const std::uint8_t bytes[] = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF};
    QCOMPARE(BytesToHex(bytes, 6), std::string("1234ABCD00FF"));
    std::uint8_t back[6] = {};
    QVERIFY(HexToBytes("1234abcd00ff", back, 6));
    QVERIFY(std::equal(std::begin(bytes), std::end(bytes), back));
    // Only the first 2 * count characters count.
    std::uint8_t two[2] = {};
    // Two bytes need four characters, so only 12AB is read and the zz behind it must not cause a
    // refusal.
    QVERIFY(HexToBytes("12ABzz", two, 2));
    QCOMPARE(int(two[1]), 0xAB);
}

void tst_UHexText::hexRejectsNonDigits_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("letter past F") << "12G4";
    QTest::newRow("space") << "12 4";
    QTest::newRow("sign") << "-123";
    QTest::newRow("too short") << "123";
}

void tst_UHexText::hexRejectsNonDigits()
{
    QFETCH(QString, text);
    // Recognisable start values show that a refused call writes nothing, not even the first byte
    // of 12G4, whose own pair 12 is valid.
    std::uint8_t bytes[2] = {0x55, 0x66};
    QVERIFY(!HexToBytes(text.toStdString(), bytes, 2));
    QCOMPARE(int(bytes[0]), 0x55);
    QCOMPARE(int(bytes[1]), 0x66);
}

void tst_UHexText::idsAsText_data()
{
    QTest::addColumn<quint32>("netId");
    QTest::addColumn<quint16>("nodeId");
    QTest::addColumn<QString>("netText");
    QTest::addColumn<QString>("nodeText");
    QTest::newRow("zero") << quint32(0) << quint16(0) << "00000000"
                          << "0000";
    QTest::newRow("leading zeros kept") << quint32(0x1E5) << quint16(0x100) << "000001E5"
                                        << "0100";
    QTest::newRow("all digits") << quint32(0xFFFFFFFF) << quint16(0xFFFF) << "FFFFFFFF"
                                << "FFFF";
}

// Every digit, upper case: the text a log, a report and the window show.
void tst_UHexText::idsAsText()
{
    QFETCH(quint32, netId);
    QFETCH(quint16, nodeId);
    QFETCH(QString, netText);
    QFETCH(QString, nodeText);
    QCOMPARE(QString::fromStdString(netIdHex(netId)), netText);
    QCOMPARE(QString::fromStdString(nodeIdHex(nodeId)), nodeText);
    TParamBlock block = defaultParameters();
    block.setNetId(netId);
    block.setNodeId(nodeId);
    // The first eight bytes are the default field codes, then come four NET ID bytes and two node
    // ID bytes, 28 digits in all. With NET ID 0x1E5 and node ID 0x100 the text ends in
    // 000001E50100.
    QCOMPARE(QString::fromStdString(blockHex(block)),
             QStringLiteral("1401030703020101") + netText + nodeText);
}

void tst_UHexText::idsFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("netId");  // -1: not one
    QTest::addColumn<qint64>("nodeId"); // -1: not one
    QTest::newRow("right-aligned") << "12" << qint64(0x12) << qint64(0x12);
    // Eight digits fill a NET ID but exceed the four a node ID may have, so the same text is good
    // for one and refused for the other.
    QTest::newRow("all digits, either case") << "00c0FFee" << qint64(0x00C0FFEE) << qint64(-1);
    QTest::newRow("four digits") << "ffff" << qint64(0xFFFF) << qint64(0xFFFF);
    QTest::newRow("too long for a NET ID") << "123456789" << qint64(-1) << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1) << qint64(-1);
    QTest::newRow("not a digit") << "1g" << qint64(-1) << qint64(-1);
    QTest::newRow("sign") << "+1" << qint64(-1) << qint64(-1);
    // The x is not a hex digit here, unlike in strtoul with base 16, which would skip the prefix
    // and also take a sign.
    QTest::newRow("base prefix") << "0x12" << qint64(-1) << qint64(-1);
}

void tst_UHexText::idsFromText()
{
    QFETCH(QString, text);
    QFETCH(qint64, netId);
    QFETCH(qint64, nodeId);
    const std::optional<std::uint32_t> net = netIdFromHex(text.toStdString());
    const std::optional<std::uint16_t> node = nodeIdFromHex(text.toStdString());
    // Widening to qint64 first keeps a NET ID of FFFFFFFF at 4294967295, apart from the -1 that
    // stands for a refusal.
    QCOMPARE(net ? qint64(*net) : -1, netId);
    QCOMPARE(node ? qint64(*node) : -1, nodeId);
}

QTEST_GUILESS_MAIN(tst_UHexText)
#include "tst_UHexText.moc"
