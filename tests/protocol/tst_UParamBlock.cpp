// The parameter block, its tables, hex text and identity replies, without a window.
#include "protocol/UEscapeText.h"
#include "protocol/UHexText.h"
#include "protocol/UIdentity.h"
#include "protocol/UParamBlock.h"

#include <QTest>

#include <algorithm>

Q_DECLARE_METATYPE(TField)

class tst_UParamBlock : public QObject
{
    Q_OBJECT
private slots:
    void defaultBlockBytes();
    void frequency_data();
    void frequency();
    void codePositionMapping_data();
    void codePositionMapping();
    void hexRoundTrip();
    void idAccessors_data();
    void idAccessors();
    void hexRejectsNonDigits_data();
    void hexRejectsNonDigits();
    void identitySplit_data();
    void identitySplit();
    void okReply_data();
    void okReply();
    void identityForm_data();
    void identityForm();
    void moduleTextEscaped_data();
    void moduleTextEscaped();
};

void tst_UParamBlock::defaultBlockBytes()
{
    const TParamBlock expected{{0x14, 0x01, 0x03, 0x07, 0x03, 0x02, 0x01, 0x01, 0, 0, 0, 0, 0, 0}};
    QCOMPARE(defaultParameters(), expected);
}

void tst_UParamBlock::frequency_data()
{
    QTest::addColumn<int>("bandPosition");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("expected");
    struct Row
    {
        int band;
        const char* f1;
        const char* f20;
        const char* f40;
    };
    const Row rows[] = {{0, "414.92", "433.92", "453.92"},
                        {1, "470.92", "489.92", "509.92"},
                        {2, "849.92", "868.92", "888.92"},
                        {3, "895.92", "914.92", "934.92"}};
    for (const Row& r : rows) {
        const char* band = fieldTable(TField::Band).items[r.band];
        QTest::addRow("%s/1", band) << r.band << 1 << r.f1;
        QTest::addRow("%s/20", band) << r.band << 20 << r.f20;
        QTest::addRow("%s/40", band) << r.band << 40 << r.f40;
    }
}

void tst_UParamBlock::frequency()
{
    QFETCH(int, bandPosition);
    QFETCH(int, channel);
    QFETCH(QString, expected);
    const int mhz = std::atoi(fieldTable(TField::Band).items[bandPosition]);
    QCOMPARE(QString::number(carrierFrequency(bandPosition, mhz, channel), 'f', 2), expected);
}

void tst_UParamBlock::codePositionMapping_data()
{
    QTest::addColumn<TField>("field");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("itemText");
    // Fields counted from 1 and from 0, at both ends and one past them.
    QTest::newRow("channel 1") << TField::Channel << 1 << 0 << "01";
    QTest::newRow("channel 40") << TField::Channel << 40 << 39 << "40";
    QTest::newRow("channel 0") << TField::Channel << 0 << -1 << "";
    QTest::newRow("channel 41") << TField::Channel << 41 << -1 << "";
    QTest::newRow("band 4") << TField::Band << 4 << 3 << "915";
    QTest::newRow("band 5") << TField::Band << 5 << -1 << "";
    QTest::newRow("data rate 0") << TField::DataRate << 0 << 0 << "1200";
    QTest::newRow("data rate 9") << TField::DataRate << 9 << 9 << "115200";
    QTest::newRow("data rate 10") << TField::DataRate << 10 << -1 << "";
    QTest::newRow("power 7") << TField::Power << 7 << 7 << "7";
    QTest::newRow("power 8") << TField::Power << 8 << -1 << "";
    QTest::newRow("baud 4") << TField::BaudRate << 4 << 4 << "14400";
    QTest::newRow("data bits 1") << TField::DataBits << 1 << 0 << "7";
    QTest::newRow("data bits 0") << TField::DataBits << 0 << -1 << "";
    QTest::newRow("stop 2") << TField::StopBits << 2 << 1 << "2";
    QTest::newRow("stop 3") << TField::StopBits << 3 << -1 << "";
    QTest::newRow("parity 3") << TField::Parity << 3 << 2 << "Even";
    QTest::newRow("parity FF") << TField::Parity << 255 << -1 << "";
}

void tst_UParamBlock::codePositionMapping()
{
    QFETCH(TField, field);
    QFETCH(int, code);
    QFETCH(int, position);
    QFETCH(QString, itemText);
    QCOMPARE(positionForCode(field, std::uint8_t(code)), position);
    if (position >= 0) {
        QCOMPARE(QString::fromLatin1(fieldTable(field).items[position]), itemText);
        QCOMPARE(int(codeForPosition(field, position)), code);
    }
}

void tst_UParamBlock::hexRoundTrip()
{
    const std::uint8_t bytes[] = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF};
    QCOMPARE(BytesToHex(bytes, 6), std::string("1234ABCD00FF"));
    std::uint8_t back[6] = {};
    QVERIFY(HexToBytes("1234abcd00ff", back, 6));
    QVERIFY(std::equal(std::begin(bytes), std::end(bytes), back));
    // Only the first 2 * count characters count.
    std::uint8_t two[2] = {};
    QVERIFY(HexToBytes("12ABzz", two, 2));
    QCOMPARE(int(two[1]), 0xAB);
}

void tst_UParamBlock::idAccessors_data()
{
    QTest::addColumn<quint32>("netId");
    QTest::addColumn<quint16>("nodeId");
    QTest::addColumn<QString>("idBytes"); // bytes 8 to 13 as hex
    QTest::newRow("zero") << quint32(0) << quint16(0) << "000000000000";
    QTest::newRow("first byte first") << quint32(0x1234ABCD) << quint16(0x00FF) << "1234ABCD00FF";
    QTest::newRow("high bytes") << quint32(0xFF000001) << quint16(0x8001) << "FF0000018001";
    QTest::newRow("all ones") << quint32(0xFFFFFFFF) << quint16(0xFFFF) << "FFFFFFFFFFFF";
}

void tst_UParamBlock::idAccessors()
{
    QFETCH(quint32, netId);
    QFETCH(quint16, nodeId);
    QFETCH(QString, idBytes);
    TParamBlock block = defaultParameters();
    block.setNetId(netId);
    block.setNodeId(nodeId);
    QCOMPARE(QString::fromStdString(BytesToHex(&block.bytes[TParamBlock::NetId], 6)), idBytes);
    QCOMPARE(quint32(block.netId()), netId);
    QCOMPARE(quint16(block.nodeId()), nodeId);
    // The other fields are left alone.
    const TParamBlock defaults = defaultParameters();
    QVERIFY(std::equal(defaults.bytes.begin(), defaults.bytes.begin() + TParamBlock::NetId,
                       block.bytes.begin()));
}

void tst_UParamBlock::hexRejectsNonDigits_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("letter past F") << "12G4";
    QTest::newRow("space") << "12 4";
    QTest::newRow("sign") << "-123";
    QTest::newRow("too short") << "123";
}

void tst_UParamBlock::hexRejectsNonDigits()
{
    QFETCH(QString, text);
    std::uint8_t bytes[2] = {0x55, 0x66};
    QVERIFY(!HexToBytes(text.toStdString(), bytes, 2));
    QCOMPARE(int(bytes[0]), 0x55);
    QCOMPARE(int(bytes[1]), 0x66);
}

void tst_UParamBlock::identitySplit_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("version");
    QTest::newRow("model and version") << "NM433_abcV1.2"
                                       << "NM433"
                                       << "V1.2";
    QTest::newRow("no underscore") << "ABCDEFG"
                                   << ""
                                   << "DEFG";
    QTest::newRow("starts with underscore") << "_xyzV2"
                                            << ""
                                            << "V2";
    QTest::newRow("nothing after") << "NM_ab"
                                   << "NM"
                                   << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void tst_UParamBlock::identitySplit()
{
    QFETCH(QString, reply);
    QFETCH(QString, model);
    QFETCH(QString, version);
    const TIdentity id = splitIdentity(reply.toStdString());
    QCOMPARE(QString::fromStdString(id.model), model);
    QCOMPARE(QString::fromStdString(id.version), version);
}

void tst_UParamBlock::okReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << QByteArray("OK") << true;
    QTest::newRow("ok") << QByteArray("ok") << true;
    QTest::newRow("Ok") << QByteArray("Ok") << true;
    QTest::newRow("OK plus byte") << QByteArray("OK!") << false;
    QTest::newRow("ERR") << QByteArray("ERR") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("O NUL") << QByteArray("O\0", 2) << false;
}

void tst_UParamBlock::okReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QCOMPARE(isOkReply(std::string_view(reply.constData(), std::size_t(reply.size()))), ok);
}

void tst_UParamBlock::identityForm_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("wellFormed");
    QTest::newRow("model and version") << QByteArray("NM433_abcV1.2") << true;
    QTest::newRow("one-character version") << QByteArray("X_abcV") << true;
    QTest::newRow("no version") << QByteArray("NM433_abc") << false;
    QTest::newRow("no model") << QByteArray("_abcV1.2") << false;
    QTest::newRow("no underscore") << QByteArray("NM433V1.2") << false;
    QTest::newRow("CR LF inside") << QByteArray("NM433_abcV1.2\r\nNM433_abcV1.2") << false;
    QTest::newRow("NUL") << QByteArray("NM\0" "433_abcV1.2", 14) << false;
    QTest::newRow("ESC title") << QByteArray("NM\x1b]0;owned\x07_abcV1") << false;
    QTest::newRow("Latin-1") << QByteArray("NM\xe9_abcV1") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void tst_UParamBlock::identityForm()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, wellFormed);
    QCOMPARE(isWellFormedIdentity(std::string_view(reply.constData(), std::size_t(reply.size()))), wellFormed);
}

void tst_UParamBlock::moduleTextEscaped_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("printable") << QByteArray("NM433 V1.2") << "NM433 V1.2";
    QTest::newRow("controls") << QByteArray("a\r\n\x1b\x07") << "a\\x0D\\x0A\\x1B\\x07";
    QTest::newRow("NUL and high bytes") << QByteArray("\0\x9b\xff", 3) << "\\x00\\x9B\\xFF";
    QTest::newRow("backslash doubled") << QByteArray("a\\x41") << "a\\\\x41";
    QTest::newRow("DEL") << QByteArray("\x7f") << "\\x7F";
}

void tst_UParamBlock::moduleTextEscaped()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(escapeText(std::string_view(bytes.constData(), std::size_t(bytes.size())))),
             text);
}

QTEST_GUILESS_MAIN(tst_UParamBlock)
#include "tst_UParamBlock.moc"
