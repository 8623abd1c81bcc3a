// The parameter block: its bytes, IDs, value tables and frequencies.
#include "protocol/UHexText.h"
#include "protocol/UParamBlock.h"

#include <QTest>

#include <algorithm>

// Checks the 14-byte parameter block and the tables that give its codes a meaning. A field is
// stored as a code, the tables are indexed by position from 0, and positionForCode and
// codeForPosition translate between the two, with -1 for a code outside the list. The frequency
// tests take their band from the same tables, and the ID tests look at the raw bytes as well as
// the accessors.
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
    void idAccessors_data();
    void idAccessors();
};

void tst_UParamBlock::defaultBlockBytes()
{
    // In order: channel 20, then the codes for band, data rate, power, baud rate, data bits, stop
    // bits and parity, then four NET ID and two node ID bytes, all zero.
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
    // Channels are 1 MHz apart, but the bands are anchored differently. Bands 433 and 868 have
    // their own number plus 0.92 at channel 20, so channel 1 of 433 is 433.92 - 19 = 414.92. Band
    // 470 has it at channel 1, and 915 has 914.92 at channel 20.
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
    // The band's MHz number is read from its table text, so the test follows the table instead of
    // repeating its values.
    const int mhz = std::atoi(fieldTable(TField::Band).items[bandPosition]);
    // Comparing text with two decimals avoids an exact comparison of floating-point results.
    QCOMPARE(QString::number(carrierFrequency(bandPosition, mhz, channel), 'f', 2), expected);
}

void tst_UParamBlock::codePositionMapping_data()
{
    // TField is declared as a metatype at the top of the file so that QtTest can carry it as
    // column data.
    QTest::addColumn<TField>("field");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("itemText");
    // Fields counted from 1 and from 0, at both ends and one past them.
    QTest::newRow("channel 1") << TField::Channel << 1 << 0 << "01";
    QTest::newRow("channel 40") << TField::Channel << 40 << 39 << "40";
    // Channel codes start at 1, so 0 is refused here, while the same code is the first entry of
    // the data rates below.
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
    // The largest value a byte can hold, far past the three parity codes.
    QTest::newRow("parity FF") << TField::Parity << 255 << -1 << "";
}

void tst_UParamBlock::codePositionMapping()
{
    QFETCH(TField, field);
    QFETCH(int, code);
    QFETCH(int, position);
    QFETCH(QString, itemText);
    QCOMPARE(positionForCode(field, std::uint8_t(code)), position);
    // A position of -1 must not reach the table, where it would index before the first item. For a
    // listed code the way back is checked too: channel 40 gives position 39, which must give 40
    // again.
    if (position >= 0) {
        QCOMPARE(QString::fromLatin1(fieldTable(field).items[position]), itemText);
        QCOMPARE(int(codeForPosition(field, position)), code);
    }
}

void tst_UParamBlock::idAccessors_data()
{
    QTest::addColumn<quint32>("netId");
    QTest::addColumn<quint16>("nodeId");
    QTest::addColumn<QString>("idBytes"); // bytes 8 to 13 as hex
    QTest::newRow("zero") << quint32(0) << quint16(0) << "000000000000";
    QTest::newRow("first byte first") << quint32(0x1234ABCD) << quint16(0x00FF) << "1234ABCD00FF";
    // Bytes with the top bit set would come back wrong if they were sign-extended while the IDs
    // are put together.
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
    // One read of six bytes from the NET ID's offset spans both IDs, so it proves their order and
    // that they are adjacent, most significant byte first. The accessors alone would agree with
    // each other in any byte order.
    QCOMPARE(QString::fromStdString(BytesToHex(&block.bytes[TParamBlock::NetId], 6)), idBytes);
    QCOMPARE(quint32(block.netId()), netId);
    QCOMPARE(quint16(block.nodeId()), nodeId);
    // The other fields are left alone.
    const TParamBlock defaults = defaultParameters();
    // Compares the eight field bytes in front of the NET ID with untouched defaults.
    QVERIFY(std::equal(defaults.bytes.begin(), defaults.bytes.begin() + TParamBlock::NetId,
                       block.bytes.begin()));
}

QTEST_GUILESS_MAIN(tst_UParamBlock)
#include "tst_UParamBlock.moc"
