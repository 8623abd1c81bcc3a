// The report gathered from records alone, no ledger: what it counts, and how
// the text, JSON and page show it.
#include "UReport.h"
#include "UReportHtml.h"
#include "UParamOutput.h"

#include <QJsonArray>
#include <QTest>
#include <QXmlStreamReader>

namespace {

TLedgerRecord record(const QString& station, TLedgerResult result, quint16 nodeId,
                     const QDateTime& started)
{
    TLedgerRecord r;
    r.id = nodeId;
    r.started = started;
    r.station = station;
    r.netId = 0x000001E5;
    r.nodeId = nodeId;
    r.result = result;
    return r;
}

} // namespace

class tst_UReport : public QObject
{
    Q_OBJECT
private slots:
    void idRangesJoinNeighbours_data();
    void idRangesJoinNeighbours();
    void gathersOnce();
    void textAndJsonShowTheSame();
    void chartFitsEveryStation_data();
    void chartFitsEveryStation();
};

void tst_UReport::idRangesJoinNeighbours_data()
{
    QTest::addColumn<QList<quint16>>("ids");
    QTest::addColumn<QStringList>("ranges");
    QTest::newRow("none") << QList<quint16>{} << QStringList{};
    QTest::newRow("one") << QList<quint16>{0x0100} << QStringList{"0100"};
    QTest::newRow("a run and a single")
        << QList<quint16>{0x0100, 0x0101, 0x0102, 0x0105} << QStringList{"0100-0102", "0105"};
    QTest::newRow("to the end") << QList<quint16>{0xFFFE, 0xFFFF} << QStringList{"FFFE-FFFF"};
}

void tst_UReport::idRangesJoinNeighbours()
{
    QFETCH(QList<quint16>, ids);
    QFETCH(QStringList, ranges);
    QCOMPARE(idRanges(ids), ranges);
}

// The period's records are counted; duplicates and records waiting for a
// person are the whole ledger's.
void tst_UReport::gathersOnce()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<TLedgerRecord> selected{
        record("A", TLedgerResult::Ok, 0x0100, now),
        record("A", TLedgerResult::Refused, 0x0101, now),
        record("B", TLedgerResult::Ok, 0x0101, now),
        record("B", TLedgerResult::Unknown, 0x0103, now.addDays(-1)),
    };
    QList<TLedgerRecord> all = selected;
    all << record("C", TLedgerResult::Unknown, 0x0200, now.addDays(-30))
        << record("C", TLedgerResult::Ok, 0x0100, now.addDays(-30))
        // A station killed at SET left one; the other is being written now.
        << record("D", TLedgerResult::Pending, 0x0300, now.addSecs(-(StalePendingMinutes * 60 + 1)))
        << record("D", TLedgerResult::Pending, 0x0301, now.addSecs(-60));
    const TReport report = gatherReport(QStringLiteral("ledger.sqlite"), selected, all, now);
    QCOMPARE(report.modules.value(TLedgerResult::Ok), 2);
    QCOMPARE(report.modules.value(TLedgerResult::Refused), 1);
    QCOMPARE(report.modules.value(TLedgerResult::Unknown), 1);
    int byDay = 0;
    for (const TResultCounts& counts : report.byDay)
        for (const int n : counts)
            byDay += n;
    QCOMPARE(byDay, 4);
    QCOMPARE(report.byHour.size(), 3); // A now, B now, B a day ago
    // Refused frees its NODE ID: 0101 is held by B's ok record only.
    QCOMPARE(idRanges(report.held.value(0x000001E5)), (QStringList{"0100-0101", "0103"}));
    QCOMPARE(report.duplicates.size(), 1);
    QCOMPARE(report.duplicates.first().size(), 2);
    QStringList waiting;
    for (const TLedgerRecord& r : report.reserved)
        waiting << r.station + u' ' + nodeIdText(r.nodeId);
    QCOMPARE(waiting, (QStringList{"B 0103", "C 0200", "D 0300"}));
}

// A station's name reaches the text escaped and the JSON as it is.
void tst_UReport::textAndJsonShowTheSame()
{
    const QString station = QStringLiteral("S\x1b[2J");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<TLedgerRecord> records{record(station, TLedgerResult::Ok, 0x0100, now),
                                       record(station, TLedgerResult::Ok, 0x0100, now)};
    const TReport report = gatherReport(QStringLiteral("ledger.sqlite"), records, records);
    const QString text = reportText(report);
    QVERIFY2(text.contains(QStringLiteral("  S\\x1B[2J  2 (ok 2)")), qPrintable(text));
    QVERIFY(!text.contains(QChar(0x1b)));
    QVERIFY2(text.contains(QStringLiteral("!!! NODE ID 0100 of NET ID 000001E5 is held by 2 ok")),
             qPrintable(text));
    const QJsonObject json = reportJson(report);
    QCOMPARE(json.value("modules").toObject().value("ok").toInt(), 2);
    QCOMPARE(json.value("by_day").toArray().first().toObject().value("station").toString(),
             station);
    QCOMPARE(json.value("duplicates").toArray().size(), 1);
}

void tst_UReport::chartFitsEveryStation_data()
{
    QTest::addColumn<int>("stations");
    QTest::addColumn<int>("nameLength");
    QTest::newRow("one station") << 1 << 1;
    QTest::newRow("eight stations") << 8 << 6;
    QTest::newRow("forty stations") << 40 << 6;
    QTest::newRow("a long station name") << 2 << 80;
}

// Every bar, label and legend entry lies inside the chart's own size. A label
// is taken as 6 pixels a letter, as wide as a 10-pixel sans font sets text.
void tst_UReport::chartFitsEveryStation()
{
    QFETCH(int, stations);
    QFETCH(int, nameLength);
    TReport report;
    for (int s = 0; s < stations; ++s) {
        const QString station = QString::number(s).rightJustified(nameLength, u'S');
        report.byHour[{QStringLiteral("2026-12-16 08"), station}][TLedgerResult::Ok] = 3;
        report.byHour[{QStringLiteral("2026-12-16 09"), station}][TLedgerResult::Refused] = 1;
    }
    QXmlStreamReader xml(reportHtml(report, QDateTime::currentDateTime()));
    double width = -1, height = -1;
    int legendStations = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const auto at = [&a](const char* name) { return a.value(QLatin1String(name)).toDouble(); };
        const QString name = xml.name().toString();
        if (name == QLatin1String("svg")) {
            width = at("width");
            height = at("height");
        } else if (name == QLatin1String("rect")) {
            QVERIFY(width > 0 && height > 0);
            QVERIFY(at("x") >= 0 && at("x") + at("width") <= width);
            QVERIFY(at("y") >= 0 && at("y") + at("height") <= height);
        } else if (name == QLatin1String("text")) {
            QVERIFY(width > 0 && height > 0);
            const double x = at("x"), y = at("y"), size = at("font-size");
            const QString text = xml.readElementText();
            legendStations += text.startsWith(QLatin1String("bar ")) ? 1 : 0;
            QVERIFY2(x >= 0 && x + 6 * text.size() <= width, qPrintable(text));
            QVERIFY2(y - size >= 0 && y <= height, qPrintable(text));
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(legendStations, stations);
}

QTEST_GUILESS_MAIN(tst_UReport)
#include "tst_UReport.moc"
