// Parameter names, texts and parsing shared by the window and netmodctl: plain
// functions, no port.
#include "protocol/UHexText.h"
#include "protocol/UParamText.h"

#include <QTest>

namespace {

// Takes parameters from block to text with formatParameters and from typed text to block with
// setParameter. The format rows build a block from 28 hex digits with blockOf and pick one named
// value with textOf. The parse rows check the bytes that were set and that the others stayed as
// they were; the refusal rows check the message and that the block is unchanged. The round trip
// joins both directions by feeding the formatted values back in as typed text.
TParamBlock blockOf(const char* hex)
{
    TParamBlock block;
    HexToBytes(hex, block.bytes.data(), TParamBlock::Size);
    return block;
}

QString textOf(const TParamBlock& block, std::string_view name)
{
    for (const TParamValue& v : formatParameters(block))
        if (v.name == name)
            return v.text ? QString::fromStdString(*v.text) : QStringLiteral("<none>");
    return QStringLiteral("<missing>");
}

} // namespace

class tst_UParamText : public QObject
{
    Q_OBJECT
private slots:
    void formatsInSharedOrder();
    void formatsBlock_data();
    void formatsBlock();
    void everyListItemRoundTrips();
    void parsesValues_data();
    void parsesValues();
    void refusesValues_data();
    void refusesValues();
};

void tst_UParamText::formatsInSharedOrder()
{
    const auto values = formatParameters(defaultParameters());
    // A failed QCOMPARE returns from the test, so this check also keeps the loop from indexing
    // past the end of ParamNames.
    QCOMPARE(values.size(), ParamNames.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        QCOMPARE(values[i].name, ParamNames[i]);
}

void tst_UParamText::formatsBlock_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // Each field code differs from the default one, so a value taken from the defaults by mistake
    // would show. In order the codes are channel 5, band 2, data rate 9, power 0, baud rate 4,
    // data bits 1, stop bits 2 and parity 3, followed by both IDs.
    const char* sample = "0502090004010203"
                         "1234ABCD"
                         "00FF";
    // The frequency depends on channel and band together. The sample's channel 5 in band 470 gives
    // 470.92 + 4 = 474.92, and hex 14 is channel 20, which gives 914.92 in band 915. Hex 29 is
    // channel 41, one past the list, so both the channel and the frequency lose their text; band
    // code 5 costs the frequency in the same way.
    const struct
    {
        const char* tag;
        const char* block;
        const char* name;
        const char* expected;
    } rows[] = {
        {"channel item text", sample, "channel", "05"},
        {"band", sample, "band", "470"},
        {"data rate", sample, "data_rate", "115200"},
        {"power counts from 0", sample, "power", "0"},
        {"baud rate", sample, "baud_rate", "14400"},
        {"data bits count from 1", sample, "data_bits", "7"},
        {"stop bits", sample, "stop_bits", "2"},
        {"parity", sample, "parity", "Even"},
        {"net id", sample, "net_id", "1234ABCD"},
        {"node id", sample, "node_id", "00FF"},
        {"frequency 470 rule", sample, "frequency_mhz", "474.92"},
        {"frequency 915 rule",
         "1404030703020101"
         "00000000"
         "0000",
         "frequency_mhz", "914.92"},
        {"raw", sample, "raw",
         "0502090004010203"
         "1234ABCD"
         "00FF"},
        {"unknown channel",
         "2901030703020101"
         "00000000"
         "0000",
         "channel", "<none>"},
        {"no frequency without channel",
         "2901030703020101"
         "00000000"
         "0000",
         "frequency_mhz", "<none>"},
        {"no frequency without band",
         "1405030703020101"
         "00000000"
         "0000",
         "frequency_mhz", "<none>"},
        {"parity code 0",
         "1401030703020100"
         "00000000"
         "0000",
         "parity", "<none>"},
        {"power past the list",
         "1401030803020101"
         "00000000"
         "0000",
         "power", "<none>"},
    };
    for (const auto& r : rows)
        QTest::newRow(r.tag) << r.block << r.name << r.expected;
}

void tst_UParamText::formatsBlock()
{
    QFETCH(QString, block);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // The temporary byte array and string live until the whole expression ends, so the pointer and
    // the view into them stay valid during both calls.
    QCOMPARE(textOf(blockOf(block.toLatin1().constData()), name.toStdString()), expected);
}

void tst_UParamText::everyListItemRoundTrips()
{
    // Whatever the window can show, a user can type back and get the same block.
    for (int f = 0; f < FieldCount; ++f) {
        // The table knows which byte of the block its field occupies, so one loop can cover the
        // fields without a case for each.
        const TFieldTable& t = fieldTable(TField(f));
        for (int position = 0; position < t.itemCount; ++position) {
            TParamBlock shown = defaultParameters();
            shown.bytes[t.index] = codeForPosition(TField(f), position);
            // The IDs change with the position so that their text makes the trip as well. Position
            // 5 gives NET ID 00A50000 and node ID 0500, which also tests leading and trailing
            // zeros.
            shown.bytes[TParamBlock::NetId + 1] = std::uint8_t(0xA0 + position);
            shown.bytes[TParamBlock::NodeId] = std::uint8_t(position);
            // Starts from zeros, not from the defaults, so a field that setParameter failed to
            // store can't match by already holding its default code.
            TParamBlock typedBack{};
            // Values that are only shown, such as the frequency and the raw block, are skipped
            // because setParameter refuses them. The text may be dereferenced because each field
            // holds a code from its own table.
            for (const TParamValue& v : formatParameters(shown))
                if (isSettableName(v.name))
                    QVERIFY2(!setParameter(typedBack, v.name, *v.text), v.text->c_str());
            QCOMPARE(typedBack, shown);
        }
    }
}

void tst_UParamText::parsesValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("index");
    // The length of this text also sets how many bytes are compared: one for a listed field, two
    // for a node ID, four for a NET ID.
    QTest::addColumn<QString>("bytes"); // expected bytes from index on
    QTest::newRow("channel plain") << "channel"
                                   << "5" << int(TParamBlock::Channel) << "05";
    QTest::newRow("channel as listed") << "channel"
                                       << "05" << int(TParamBlock::Channel) << "05";
    // The channel code is the channel number itself, and 40 is hex 28.
    QTest::newRow("channel 40") << "channel"
                                << "40" << int(TParamBlock::Channel) << "28";
    QTest::newRow("band 915") << "band"
                              << "915" << int(TParamBlock::Band) << "04";
    QTest::newRow("rate from 0") << "data_rate"
                                 << "1200" << int(TParamBlock::DataRate) << "00";
    // Baud rates count from 0, so the tenth entry has code 9.
    QTest::newRow("baud 115200") << "baud_rate"
                                 << "115200" << int(TParamBlock::BaudRate) << "09";
    QTest::newRow("power 0") << "power"
                             << "0" << int(TParamBlock::Power) << "00";
    // Data bits count from 1, so 7, 8 and 9 have the codes 1, 2 and 3.
    QTest::newRow("data bits 9") << "data_bits"
                                 << "9" << int(TParamBlock::DataBits) << "03";
    QTest::newRow("stop bits 2") << "stop_bits"
                                 << "2" << int(TParamBlock::StopBits) << "02";
    // Parity names are matched without regard to case.
    QTest::newRow("parity upper") << "parity"
                                  << "ODD" << int(TParamBlock::Parity) << "02";
    QTest::newRow("parity mixed") << "parity"
                                  << "eVeN" << int(TParamBlock::Parity) << "03";
    // Short IDs are filled with zeros on the left, so abc ends up in the last two of the four
    // bytes.
    QTest::newRow("net id short") << "net_id"
                                  << "abc" << int(TParamBlock::NetId) << "00000ABC";
    QTest::newRow("net id full") << "net_id"
                                 << "DEADBEEF" << int(TParamBlock::NetId) << "DEADBEEF";
    QTest::newRow("node id one digit") << "node_id"
                                       << "7" << int(TParamBlock::NodeId) << "0007";
    QTest::newRow("node id full") << "node_id"
                                  << "ffff" << int(TParamBlock::NodeId) << "FFFF";
}

void tst_UParamText::parsesValues()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(int, index);
    QFETCH(QString, bytes);
    TParamBlock block{};
    const auto error = setParameter(block, name.toStdString(), value.toStdString());
    // The message may be evaluated even when the check passes, so an empty error must not be
    // dereferenced there.
    QVERIFY2(!error, error ? error->c_str() : "");
    const QString got = QString::fromStdString(
        BytesToHex(&block.bytes[std::size_t(index)], std::size_t(bytes.size() / 2)));
    QCOMPARE(got, bytes);
    // Nothing outside the named value moves.
    TParamBlock rest = block;
    // Clears the bytes that were meant to change. As the block started at zero, anything still set
    // afterwards was written in the wrong place. For a node ID this clears bytes 12 and 13.
    for (qsizetype i = 0; i < bytes.size() / 2; ++i)
        rest.bytes[std::size_t(index + i)] = 0;
    QCOMPARE(rest, TParamBlock{});
}

void tst_UParamText::refusesValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("allowed"); // part of the message
    QTest::newRow("channel 41") << "channel"
                                << "41"
                                << "1 to 40";
    QTest::newRow("channel 0") << "channel"
                               << "0"
                               << "1 to 40";
    QTest::newRow("channel sign") << "channel"
                                  << "+5"
                                  << "1 to 40";
    // Spaces aren't trimmed: the value has to match as typed.
    QTest::newRow("channel space") << "channel"
                                   << " 5"
                                   << "1 to 40";
    QTest::newRow("channel fraction") << "channel"
                                      << "5.0"
                                      << "1 to 40";
    // Too large even for 64 bits, so the number must be refused rather than wrap round into the
    // range.
    QTest::newRow("channel huge") << "channel"
                                  << "99999999999999999999"
                                  << "1 to 40";
    // One off a listed band: values must be in the list, and the nearest one isn't taken instead.
    QTest::newRow("band 434") << "band"
                              << "434"
                              << "433, 470, 868, 915";
    QTest::newRow("baud 9601") << "baud_rate"
                               << "9601"
                               << "1200, 2400";
    QTest::newRow("power 8") << "power"
                             << "8"
                             << "0 to 7";
    QTest::newRow("parity mark") << "parity"
                                 << "mark"
                                 << "None, Odd, Even";
    QTest::newRow("parity empty") << "parity"
                                  << ""
                                  << "None, Odd, Even";
    // The valid digits in front of the G must not be taken as a shorter ID.
    QTest::newRow("node id letter") << "node_id"
                                    << "12G4"
                                    << "hex, 1 to 4 digits";
    QTest::newRow("node id too long") << "node_id"
                                      << "12345"
                                      << "hex, 1 to 4 digits";
    QTest::newRow("node id empty") << "node_id"
                                   << ""
                                   << "hex, 1 to 4 digits";
    QTest::newRow("net id too long") << "net_id"
                                     << "123456789"
                                     << "hex, 1 to 8 digits";
    QTest::newRow("net id sign") << "net_id"
                                 << "-1"
                                 << "hex, 1 to 8 digits";
    // For an unknown name the message lists the names that can be set, in place of a range of
    // values.
    QTest::newRow("unknown name") << "colour"
                                  << "red"
                                  << "net_id, node_id, baud_rate";
    // A name that formatParameters does show gets the same answer as an unknown one, because it is
    // derived from other fields.
    QTest::newRow("frequency is not settable") << "frequency_mhz"
                                               << "433.92"
                                               << "known:";
    QTest::newRow("raw is not settable") << "raw"
                                         << "00"
                                         << "known:";
}

void tst_UParamText::refusesValues()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, allowed);
    TParamBlock block = defaultParameters();
    const auto error = setParameter(block, name.toStdString(), value.toStdString());
    // Ends the test if there is no error, so the message below can be dereferenced.
    QVERIFY(error);
    QVERIFY2(QString::fromStdString(*error).contains(allowed), error->c_str());
    // A refusal must leave the block as it was. Comparing with the defaults reveals a write even
    // if it only cleared a field, as their eight field codes are all non-zero.
    QCOMPARE(block, defaultParameters());
}

// Needs no window, so the test runs under QCoreApplication and works without a display.
QTEST_GUILESS_MAIN(tst_UParamText)
#include "tst_UParamText.moc"
