// Text from a module or a person, made safe for a terminal, a log or a CSV cell.
#include "protocol/UEscapeText.h"

#include <QTest>

// Runs escapeText over raw byte rows and compares each result, converted to QString, with the
// exact text the row expects.
class tst_UEscapeText : public QObject
{
    Q_OBJECT
private slots:
    void moduleTextEscaped_data();
    void moduleTextEscaped();
};

void tst_UEscapeText::moduleTextEscaped_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("printable") << QByteArray("NM433 V1.2") << "NM433 V1.2";
    QTest::newRow("controls") << QByteArray("a\r\n\x1b\x07") << "a\\x0D\\x0A\\x1B\\x07";
    // The length 3 is needed: the first byte is NUL, and without a length QByteArray would stop
    // there and hold nothing.
    QTest::newRow("NUL and high bytes") << QByteArray("\0\x9b\xff", 3) << "\\x00\\x9B\\xFF";
    // Text that only looks like an escape; doubling its backslash tells it apart from a byte that
    // was escaped.
    QTest::newRow("backslash doubled") << QByteArray("a\\x41") << "a\\\\x41";
    QTest::newRow("DEL") << QByteArray("\x7f") << "\\x7F";
}

void tst_UEscapeText::moduleTextEscaped()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(
                 escapeText(std::string_view(bytes.constData(), std::size_t(bytes.size())))),
             text);
}

QTEST_GUILESS_MAIN(tst_UEscapeText)
#include "tst_UEscapeText.moc"
