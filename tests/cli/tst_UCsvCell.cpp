// The one CSV cell policy: what a spreadsheet would change keeps its text,
// formulas stay inert, plain text stays plain. Checked through Gnumeric.
#include "TCsvReader.h"
#include "UCsvCell.h"

#include <QTemporaryDir>
#include <QTest>

class tst_UCsvCell : public QObject
{
    Q_OBJECT
private slots:
    void spreadsheetKeepsTheText_data();
    void spreadsheetKeepsTheText();
    void plainTextStaysPlain_data();
    void plainTextStaysPlain();
    void valuesStayValues();
};

void tst_UCsvCell::spreadsheetKeepsTheText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("kept"); // written as a formula that gives the text
    const auto row = [](const char* text, bool kept) { QTest::newRow(text) << text << kept; };
    row("0100", true);     // a NODE ID with a leading zero
    row("000001E5", true); // a NET ID that reads as 1 × 10^5
    row("01E5", true);
    row("1E10", true);
    row("1401030703020101000000000000", true); // a block of digits only
    row("1.50", true);                         // a version
    row("2026-12-15", true);                   // dates and times
    row("12:30", true);
    row("1-Jan", true);
    row("Dec 2026", true);
    row("3 1/2", true);
    row("5%", true);
    row("(5)", true);
    row("+01:00", true); // an offset
    row("TRUE", true);
    row("false", true);
    row("#N/A", true);
    row("=HYPERLINK(\"http://x\",\"y\")", true); // formulas, a quote inside
    row("=1+1", true);
    row("+cmd|' /C calc'!A0", true);
    row("-2+3", true);
    row("@SUM(A1)", true);
    row("Station, \"B\"", false); // RFC 4180 quoting alone
    row("00C0FFEE", false);       // hex with letters stays text by itself
    row("V1.2", false);
    row("S\\x1B[2J", false); // escaped text
}

// Written as a cell, opened in Gnumeric, written back out by it: the same text.
void tst_UCsvCell::spreadsheetKeepsTheText()
{
    QFETCH(QString, text);
    QFETCH(bool, kept);
    QCOMPARE(spreadsheetWouldChange(text), kept);
    const QString cell = csvTextCell(text);
    QCOMPARE(cell.contains(QStringLiteral("=\"\"")), kept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString csv = dir.filePath(QStringLiteral("in.csv"));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(("head,tail\r\n" + cell + ",end\r\n").toUtf8());
    file.close();
    const auto shown = csvreader::throughGnumeric(csv);
    QVERIFY2(shown, "ssconvert failed");
    const auto& rows = *shown;
    QCOMPARE(rows.size(), 2);
    QCOMPARE(QString::fromUtf8(rows[1].value(0)), text);
    QCOMPARE(rows[1].value(1), QByteArray("end"));
}

void tst_UCsvCell::plainTextStaysPlain_data()
{
    QTest::addColumn<QString>("text");
    for (const char* text : {"A", "Station 3", "ok", "NM433", "wrong-model", "/dev/ttyUSB0",
                             "Ann Lee", "base.json", "Jan", "e"})
        QTest::newRow(text) << text;
}

void tst_UCsvCell::plainTextStaysPlain()
{
    QFETCH(QString, text);
    QCOMPARE(csvTextCell(text), text);
}

// Numbers and date-times meant as such are only quoted where RFC 4180 needs it.
void tst_UCsvCell::valuesStayValues()
{
    QCOMPARE(csvValueCell(QStringLiteral("433.92")), QStringLiteral("433.92"));
    QCOMPARE(csvValueCell(QStringLiteral("2026-12-15 08:00:00")),
             QStringLiteral("2026-12-15 08:00:00"));
    QCOMPARE(csvValueCell(QStringLiteral("1,5")), QStringLiteral("\"1,5\""));
    QCOMPARE(csvValueCell(QString()), QString());
}

QTEST_GUILESS_MAIN(tst_UCsvCell)
#include "tst_UCsvCell.moc"
