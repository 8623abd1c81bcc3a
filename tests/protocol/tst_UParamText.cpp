// Parameter names, texts and parsing shared by the window and netmodctl, and
// the profile format: plain functions, no port.
#include "UProfile.h"
#include "protocol/UHexText.h"
#include "protocol/UParamText.h"

#include <QTest>

namespace {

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
    void profileAccepted();
    void profileRefused_data();
    void profileRefused();
    void profileDocumentReadsBack();
    void profileModelFits_data();
    void profileModelFits();
};

void tst_UParamText::formatsInSharedOrder()
{
    const auto values = formatParameters(defaultParameters());
    QCOMPARE(values.size(), ParamNames.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        QCOMPARE(values[i].name, ParamNames[i]);
}

void tst_UParamText::formatsBlock_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    const char* sample = "0502090004010203"
                         "1234ABCD"
                         "00FF";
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
    QCOMPARE(textOf(blockOf(block.toLatin1().constData()), name.toStdString()), expected);
}

void tst_UParamText::everyListItemRoundTrips()
{
    // Whatever the window can show, a user can type back and get the same block.
    for (int f = 0; f < FieldCount; ++f) {
        const TFieldTable& t = fieldTable(TField(f));
        for (int position = 0; position < t.itemCount; ++position) {
            TParamBlock shown = defaultParameters();
            shown.bytes[t.index] = codeForPosition(TField(f), position);
            shown.bytes[TParamBlock::NetId + 1] = std::uint8_t(0xA0 + position);
            shown.bytes[TParamBlock::NodeId] = std::uint8_t(position);
            TParamBlock typedBack{};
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
    QTest::addColumn<QString>("bytes"); // expected bytes from index on
    QTest::newRow("channel plain") << "channel"
                                   << "5" << int(TParamBlock::Channel) << "05";
    QTest::newRow("channel as listed") << "channel"
                                       << "05" << int(TParamBlock::Channel) << "05";
    QTest::newRow("channel 40") << "channel"
                                << "40" << int(TParamBlock::Channel) << "28";
    QTest::newRow("band 915") << "band"
                              << "915" << int(TParamBlock::Band) << "04";
    QTest::newRow("rate from 0") << "data_rate"
                                 << "1200" << int(TParamBlock::DataRate) << "00";
    QTest::newRow("baud 115200") << "baud_rate"
                                 << "115200" << int(TParamBlock::BaudRate) << "09";
    QTest::newRow("power 0") << "power"
                             << "0" << int(TParamBlock::Power) << "00";
    QTest::newRow("data bits 9") << "data_bits"
                                 << "9" << int(TParamBlock::DataBits) << "03";
    QTest::newRow("stop bits 2") << "stop_bits"
                                 << "2" << int(TParamBlock::StopBits) << "02";
    QTest::newRow("parity upper") << "parity"
                                  << "ODD" << int(TParamBlock::Parity) << "02";
    QTest::newRow("parity mixed") << "parity"
                                  << "eVeN" << int(TParamBlock::Parity) << "03";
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
    QVERIFY2(!error, error ? error->c_str() : "");
    const QString got = QString::fromStdString(
        BytesToHex(&block.bytes[std::size_t(index)], std::size_t(bytes.size() / 2)));
    QCOMPARE(got, bytes);
    // Nothing outside the named value moves.
    TParamBlock rest = block;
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
    QTest::newRow("channel space") << "channel"
                                   << " 5"
                                   << "1 to 40";
    QTest::newRow("channel fraction") << "channel"
                                      << "5.0"
                                      << "1 to 40";
    QTest::newRow("channel huge") << "channel"
                                  << "99999999999999999999"
                                  << "1 to 40";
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
    QTest::newRow("unknown name") << "colour"
                                  << "red"
                                  << "net_id, node_id, baud_rate";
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
    QVERIFY(error);
    QVERIFY2(QString::fromStdString(*error).contains(allowed), error->c_str());
    QCOMPARE(block, defaultParameters());
}

void tst_UParamText::profileAccepted()
{
    const TProfileResult r = parseProfile(R"({"channel": 5, "parity": "odd", "net_id": "ab",
                                             "baud_rate": "19200"})");
    QVERIFY2(r.profile, qPrintable(r.error));
    TParamBlock block = defaultParameters();
    applyProfile(*r.profile, block);
    TParamBlock expected = defaultParameters();
    expected.bytes[TParamBlock::Channel] = 5;
    expected.bytes[TParamBlock::Parity] = 2;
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
    QCOMPARE(named.profile->values.size(), 2);
}

void tst_UParamText::profileModelFits_data()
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

void tst_UParamText::profileModelFits()
{
    QFETCH(QString, profileModel);
    QFETCH(QString, moduleModel);
    QFETCH(bool, fits);
    // Through the document save writes and set reads.
    const TProfileResult r = parseProfile(profileDocument(defaultParameters(), profileModel));
    QVERIFY2(r.profile, qPrintable(r.error));
    QCOMPARE(r.profile->model, profileModel);
    QCOMPARE(fitsModel(*r.profile, moduleModel), fits);
}

void tst_UParamText::profileRefused_data()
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
    QTest::newRow("key that is an escape sequence")
        << QByteArray(R"({"\u001b[2J": 1})") << R"("\x1B[2J")";
    QTest::newRow("value that is an escape sequence")
        << QByteArray(R"({"parity": "\u001b]0;x\u0007"})") << R"("\x1B]0;x\x07")";
}

void tst_UParamText::profileRefused()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, named);
    const TProfileResult r = parseProfile(document);
    QVERIFY(!r.profile);
    QVERIFY2(r.error.contains(named), qPrintable(r.error));
    QVERIFY2(!r.unreadable, qPrintable(r.error));
    for (const QChar c : r.error)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7F, qPrintable(r.error));
}

void tst_UParamText::profileDocumentReadsBack()
{
    const TParamBlock block = blockOf("0502090004010203"
                                      "1234ABCD"
                                      "00FF");
    const TProfileResult r = parseProfile(profileDocument(block));
    QVERIFY2(r.profile, qPrintable(r.error));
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
    QCOMPARE(partial.profile->values.size(), 9);
}

QTEST_GUILESS_MAIN(tst_UParamText)
#include "tst_UParamText.moc"
