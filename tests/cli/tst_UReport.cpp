// The report gathered from records alone, no ledger: what it counts, and how
// the text, JSON and page show it.
#include "UParamOutput.h"
#include "UReport.h"
#include "UReportHtml.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>

namespace {

// The record's id repeats its NODE ID and the NET ID is the same throughout, so two records clash
// in these tests exactly when they are given the same NODE ID.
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

// A day on two stations whose numbers are known: modules, ok, yield and
// every cause, per station and per local hour.
struct TPlanned
{
    const char* station;
    int hour;
    TLedgerResult result;
    int count;
};
// Adds up to 20 records. A has 8 modules at 08 and 4 at 09, B has 5 at 08 and none at 09; the 3
// already records stay outside those 17. Ten are ok. Any change here moves the numbers expected in
// yieldPerStationAndHour and waitingAndForeignComeFirst.
const TPlanned KnownDay[] = {
    {"A", 8, TLedgerResult::Ok, 5},         {"A", 8, TLedgerResult::Refused, 1},
    {"A", 8, TLedgerResult::WrongModel, 1}, {"A", 8, TLedgerResult::Foreign, 1},
    {"A", 8, TLedgerResult::Already, 2},    {"A", 9, TLedgerResult::Ok, 3},
    {"A", 9, TLedgerResult::Mismatch, 1},   {"B", 8, TLedgerResult::Ok, 2},
    {"B", 8, TLedgerResult::Unknown, 1},    {"B", 8, TLedgerResult::Released, 1},
    {"B", 8, TLedgerResult::Pending, 1},    {"B", 9, TLedgerResult::Already, 1},
};

QList<TLedgerRecord> knownDay()
{
    QList<TLedgerRecord> records;
    // Counts on across all rows, so no NODE ID occurs twice and the day has no duplicates. The
    // order of the rows decides who gets which ID: A's foreign record is the eighth and holds
    // 0107.
    quint16 nodeId = 0x0100;
    // Records of a row are 7 minutes apart. A row may hold up to 9, the last at minute 56; a tenth
    // would ask for minute 63, which is no valid time.
    for (const TPlanned& p : KnownDay)
        for (int i = 0; i < p.count; ++i)
            records << record(QString::fromLatin1(p.station), p.result, nodeId++,
                              QDateTime(QDate(2026, 6, 15), QTime(p.hour, 7 * i)));
    return records;
}

// Every cause of failure with its count, zeros included.
QJsonObject causes(const QMap<QString, int>& counts)
{
    QJsonObject object;
    // Walks the report's own list of causes, so the comparison of whole objects fails on a cause
    // left out as well as on one too many.
    for (const TLedgerResult cause : failureCauses())
        object.insert(ledgerResultName(cause), counts.value(ledgerResultName(cause)));
    return object;
}

// The group of a report's JSON array whose `key` and station are those given.
QJsonObject group(const QJsonArray& groups, const QString& key, const QString& value,
                  const QString& station)
{
    // With an empty key the station alone decides, as the per-station array needs. No match gives
    // an empty object, whose fields then read as the caller's fallback of -1.
    for (const QJsonValue g : groups)
        if ((key.isEmpty() || g[key].toString() == value) && g["station"].toString() == station)
            return g.toObject();
    return {};
}

// The cells of the row that starts with `keys` under a heading of the text,
// split at the spaces that pad them.
QStringList textRow(const QString& text, const QString& heading, const QString& keys)
{
    // The newlines on both sides make the heading match only as a whole line. The 2 added below
    // skips them both.
    const qsizetype section = text.indexOf(u'\n' + heading + u'\n');
    if (section < 0)
        return {QStringLiteral("no section ") + heading};
    const QString rest = text.mid(section + heading.size() + 2);
    // A section ends at its first blank line. If none follows, indexOf gives -1 and left(-1) keeps
    // the whole rest. The two spaces asked for after the keys stop station "A" from matching a row
    // of "AB". A miss comes back as a list with a message, which then shows up in the failed
    // comparison.
    for (const QString& line : rest.left(rest.indexOf(QStringLiteral("\n\n"))).split(u'\n'))
        if (line.startsWith(QStringLiteral("  ") + keys + QStringLiteral("  ")))
            return line.mid(keys.size() + 2).split(u' ', Qt::SkipEmptyParts);
    return {QStringLiteral("no row ") + keys};
}

// What a chart says about its scale and its bars, read back from the page.
struct TTick
{
    int value;
    double x;
};
struct TBar
{
    QString title;
    // Stays -1 until a rect is read, so a negative start marks a bar with nothing drawn.
    double start = -1, end = -1; // the pixels it covers, left to right
    double top = 0;
    QString label, station; // the texts after and before it
    double labelLeft = 0, stationRight = 0;
};
struct TChartRead
{
    QList<TTick> ticks; // in order, each once
    QList<TBar> bars;
    QString error;
};

// Walks the page once and keeps two flags, inside an svg and inside a bar's group, to decide what
// an element belongs to. The page has to be well-formed XML for this; a parser error ends the loop
// and is returned in error.
TChartRead readChart(const QByteArray& html)
{
    TChartRead chart;
    QXmlStreamReader xml(html);
    bool inSvg = false, inBar = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            // Each flag falls at the first closing tag of its name, so a bar's group must not hold
            // another g. Elements read with readElementText don't reach this branch, as that call
            // consumes their end tag.
            inSvg = inSvg && xml.name() != QLatin1String("svg");
            inBar = inBar && xml.name() != QLatin1String("g");
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        // A missing attribute reads as 0, not as an error.
        const auto at = [&a](const char* name) { return a.value(QLatin1String(name)).toDouble(); };
        const QStringView cls = a.value(QLatin1String("class"));
        if (xml.name() == QLatin1String("svg")) {
            inSvg = true;
        } else if (!inSvg) {
            continue;
        } else if (xml.name() == QLatin1String("g") && cls == QLatin1String("bar")) {
            inBar = true;
            chart.bars.append(TBar());
        } else if (inBar && xml.name() == QLatin1String("title") &&
                   chart.bars.last().title.isEmpty()) {
            // Only the first title in the group is the bar's own; later ones are passed over.
            chart.bars.last().title = xml.readElementText();
        } else if (inBar && xml.name() == QLatin1String("rect")) {
            TBar& bar = chart.bars.last();
            // A bar may be stacked from several rects, so its extent is their union: rects from
            // 100 to 150 and from 150 to 170 give a bar from 100 to 170. The first rect replaces
            // the -1 in start.
            const double start = at("x"), end = at("x") + at("width");
            bar.start = bar.start < 0 ? start : std::min(bar.start, start);
            bar.end = std::max(bar.end, end);
            bar.top = at("y");
        } else if (xml.name() == QLatin1String("text") && !chart.bars.isEmpty() &&
                   (cls == QLatin1String("total") || cls == QLatin1String("station"))) {
            // These texts go to the bar opened last, whether they stand inside its group or after
            // it. Each bar's texts must therefore come before the next bar's group.
            const double x = at("x");
            const QString text = xml.readElementText();
            if (cls == QLatin1String("total")) {
                chart.bars.last().label = text;
                chart.bars.last().labelLeft = x;
            } else {
                chart.bars.last().station = text;
                chart.bars.last().stationRight = x;
            }
        } else if (xml.name() == QLatin1String("text") && cls == QLatin1String("tick")) {
            const double x = at("x");
            // The scale may be drawn more than once. A value above the last one kept is a new
            // tick; any other must repeat a known tick at the same x. After 0, 20, 40 a second 0
            // is accepted at the first one's place and reported as an error anywhere else.
            const int value = xml.readElementText().toInt();
            if (chart.ticks.isEmpty() || chart.ticks.last().value < value)
                chart.ticks.append({value, x});
            else if (std::none_of(chart.ticks.begin(), chart.ticks.end(),
                                  [&](const TTick& t) { return t.value == value && t.x == x; }))
                chart.error = QStringLiteral("tick %1 drawn at two places").arg(value);
        }
    }
    // Comes last so that a parser error replaces a tick error, which may only follow from it.
    if (xml.hasError())
        chart.error = xml.errorString();
    return chart;
}

} // namespace

// The tests build a TReport in two ways: through gatherReport from records, or by filling its maps
// by hand when only the chart matters. What is shown is then read back from the finished text,
// JSON or page.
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
    void yieldPerStationAndHour_data();
    void yieldPerStationAndHour();
    void waitingAndForeignComeFirst();
    void chartBarsEndAtTheirTicks_data();
    void chartBarsEndAtTheirTicks();
};

void tst_UReport::idRangesJoinNeighbours_data()
{
    QTest::addColumn<QList<quint16>>("ids");
    QTest::addColumn<QStringList>("ranges");
    QTest::newRow("none") << QList<quint16>{} << QStringList{};
    QTest::newRow("one") << QList<quint16>{0x0100} << QStringList{"0100"};
    QTest::newRow("a run and a single")
        << QList<quint16>{0x0100, 0x0101, 0x0102, 0x0105} << QStringList{"0100-0102", "0105"};
    // The run has to close at the highest 16-bit value, where adding one in 16 bits gives 0 and no
    // next ID exists.
    QTest::newRow("to the end") << QList<quint16>{0xFFFE, 0xFFFF} << QStringList{"FFFE-FFFF"};
}

// In every row the IDs come in ascending order without repeats.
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
    // One moment for all records and for gatherReport, so the age of a pending record doesn't
    // depend on how long the test takes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // NODE ID 0101 is refused on A and then ok on B, which must not count as a duplicate.
    const QList<TLedgerRecord> selected{
        record("A", TLedgerResult::Ok, 0x0100, now),
        record("A", TLedgerResult::Refused, 0x0101, now),
        record("B", TLedgerResult::Ok, 0x0101, now),
        record("B", TLedgerResult::Unknown, 0x0103, now.addDays(-1)),
    };
    QList<TLedgerRecord> all = selected;
    // Both lie outside the period. The unknown one must still be listed as waiting, and the ok one
    // must still clash with A's 0100, yet neither may enter the counts.
    all << record("C", TLedgerResult::Unknown, 0x0200, now.addDays(-30))
        << record("C", TLedgerResult::Ok, 0x0100, now.addDays(-30))
        // A station killed at SET left one; the other is being written now.
        << record("D", TLedgerResult::Pending, 0x0300, now.addSecs(-(StalePendingMinutes * 60 + 1)))
        << record("D", TLedgerResult::Pending, 0x0301, now.addSecs(-60));
    const TReport report = gatherReport(QStringLiteral("ledger.sqlite"), selected, all, now);
    // Only the four selected records count: with C's two there would be 3 ok and 2 unknown.
    QCOMPARE(report.modules.value(TLedgerResult::Ok), 2);
    QCOMPARE(report.modules.value(TLedgerResult::Refused), 1);
    QCOMPARE(report.modules.value(TLedgerResult::Unknown), 1);
    // Summed over all days and results rather than looked up by day, so the check doesn't depend
    // on where midnight falls.
    int byDay = 0;
    for (const TResultCounts& counts : report.byDay)
        for (const int n : counts)
            byDay += n;
    QCOMPARE(byDay, 4);
    QCOMPARE(report.byHour.size(), 3); // A now, B now, B a day ago
    // Refused frees its NODE ID: 0101 is held by B's ok record only.
    QCOMPARE(idRanges(report.held.value(0x000001E5)), (QStringList{"0100-0101", "0103"}));
    // The one group is NODE ID 0100: A's record of now and C's of 30 days ago.
    QCOMPARE(report.duplicates.size(), 1);
    QCOMPARE(report.duplicates.first().size(), 2);
    QStringList waiting;
    // D 0300 is one second past the limit and listed. D 0301 is a minute old, so its station may
    // still be at work on it, and it must be absent.
    for (const TLedgerRecord& r : report.reserved)
        waiting << r.station + u' ' + nodeIdText(r.nodeId);
    QCOMPARE(waiting, (QStringList{"B 0103", "C 0200", "D 0300"}));
}

// A station's name reaches the text escaped and the JSON as it is.
void tst_UReport::textAndJsonShowTheSame()
{
    // ESC followed by [2J clears a terminal's screen if it is printed raw.
    const QString station = QStringLiteral("S\x1b[2J");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Two ok records on one NODE ID, so that the duplicate warning is shown as well.
    const QList<TLedgerRecord> records{record(station, TLedgerResult::Ok, 0x0100, now),
                                       record(station, TLedgerResult::Ok, 0x0100, now)};
    const TReport report = gatherReport(QStringLiteral("ledger.sqlite"), records, records);
    const QString text = reportText(report);
    // The column is as wide as the escaped name, 8 characters, not the 5 of the raw one. Measured
    // on the raw name, the numbers would no longer stand under their headings.
    QVERIFY2(text.contains(QStringLiteral("\nPer station:\n"
                                          "  station   modules  ok   yield\n"
                                          "  S\\x1B[2J        2   2  100.0%\n")),
             qPrintable(text));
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
    // At 6 pixels a letter this name alone takes 480 pixels, so the chart has to make room for its
    // names.
    QTest::newRow("a long station name") << 2 << 80;
}

// Every bar, label and legend entry lies inside the chart's own size. A label
// is taken as 6 pixels a letter, as wide as a 10-pixel sans font sets text.
void tst_UReport::chartFitsEveryStation()
{
    QFETCH(int, stations);
    QFETCH(int, nameLength);
    // Filled by hand, without gatherReport: each station gets a bar in two hours, one ok and one
    // refused.
    TReport report;
    for (int s = 0; s < stations; ++s) {
        // Padded on the left with S, so that all names have the wanted length and still differ:
        // station 7 at length 6 is "SSSSS7".
        const QString station = QString::number(s).rightJustified(nameLength, u'S');
        report.byHour[{QStringLiteral("2026-12-16 08"), station}][TLedgerResult::Ok] = 3;
        report.byHour[{QStringLiteral("2026-12-16 09"), station}][TLedgerResult::Refused] = 1;
    }
    QXmlStreamReader xml(reportHtml(report, QDateTime::currentDateTime()));
    double width = -1, height = -1;
    QMap<QString, int> named; // each station's name beside a bar, how often
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const auto at = [&a](const char* name) { return a.value(QLatin1String(name)).toDouble(); };
        const QString name = xml.name().toString();
        // Every svg sets the size anew, so what follows is measured against the chart opened last.
        // A rect or text before any svg fails on the -1.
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
            const QStringView anchor = a.value(QLatin1String("text-anchor"));
            const QString text = xml.readElementText();
            if (a.value(QLatin1String("class")) == QLatin1String("station"))
                ++named[text];
            // In SVG the anchor says which point of the text x is. For 8 letters, 48 pixels wide,
            // at x = 100 the left edge is 52 with "end", 76 with "middle" and 100 otherwise.
            const double left = anchor == QLatin1String("end")      ? x - 6 * text.size()
                                : anchor == QLatin1String("middle") ? x - 3 * text.size()
                                                                    : x;
            QVERIFY2(left >= 0 && left + 6 * text.size() <= width, qPrintable(text));
            // y is the baseline, so the text reaches its font size upwards from there.
            QVERIFY2(y - size >= 0 && y <= height, qPrintable(text));
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // Every station is named beside its bar in both hours.
    QMap<QString, int> expected;
    for (int s = 0; s < stations; ++s)
        expected[QString::number(s).rightJustified(nameLength, u'S')] = 2;
    // Whole maps are compared, so a name that was shortened, left out or drawn a third time fails.
    QCOMPARE(named, expected);
}

void tst_UReport::yieldPerStationAndHour_data()
{
    QTest::addColumn<QString>("period"); // "hour", or empty for the whole period
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("modules");
    QTest::addColumn<int>("ok");
    QTest::addColumn<double>("yield");         // negative: none
    QTest::addColumn<QStringList>("failures"); // "cause count", the others 0
    QTest::addColumn<int>("already");
    const QString hour = QStringLiteral("hour");
    // 5 ok of 8 modules is 62.5%. The 2 already records stand in their own column and lower
    // nothing.
    QTest::newRow("A at 08, every other cause")
        << hour << "2026-06-15 08:00"
        << "A" << 8 << 5 << 62.5 << QStringList{"refused 1", "wrong-model 1", "foreign 1"} << 2;
    QTest::newRow("A at 09") << hour << "2026-06-15 09:00"
                             << "A" << 4 << 3 << 75.0 << QStringList{"mismatch 1"} << 0;
    QTest::newRow("B at 08, released and pending count")
        << hour << "2026-06-15 08:00"
        << "B" << 5 << 2 << 40.0 << QStringList{"unknown 1", "released 1", "pending 1"} << 0;
    // With no modules there is nothing to divide by. The yield is then absent, null in JSON and
    // "-" in the text, and not 0%.
    QTest::newRow("B at 09, already alone: no yield")
        << hour << "2026-06-15 09:00"
        << "B" << 0 << 0 << -1.0 << QStringList{} << 1;
    // The hours added up: 8 + 4 modules, 5 + 3 ok. 8 of 12 is 66.67, and the JSON is expected to
    // hold it rounded to one decimal, as the text shows it.
    QTest::newRow("station A") << QString() << QString() << "A" << 12 << 8 << 66.7
                               << QStringList{"refused 1", "wrong-model 1", "foreign 1",
                                              "mismatch 1"}
                               << 2;
    QTest::newRow("station B") << QString() << QString() << "B" << 5 << 2 << 40.0
                               << QStringList{"unknown 1", "released 1", "pending 1"} << 1;
}

// Number by number, in JSON and in the text's table, from one gathered report.
void tst_UReport::yieldPerStationAndHour()
{
    QFETCH(QString, period);
    QFETCH(QString, when);
    QFETCH(QString, station);
    QFETCH(int, modules);
    QFETCH(int, ok);
    QFETCH(double, yield);
    QFETCH(QStringList, failures);
    QFETCH(int, already);
    const QList<TLedgerRecord> records = knownDay();
    const TReport report = gatherReport(QStringLiteral("ledger.sqlite"), records, records);
    // "refused 1" becomes refused → 1. Causes the row doesn't list read as 0 from the map later.
    QMap<QString, int> counts;
    for (const QString& f : failures)
        counts[f.section(u' ', 0, 0)] = f.section(u' ', 1).toInt();

    // period has two uses: empty or not, it picks the array and the table, and its text "hour" is
    // also the JSON field and the first column's heading.
    const QJsonObject json = reportJson(report);
    const QJsonObject g =
        group(json[period.isEmpty() ? "by_station" : "by_hour"].toArray(), period, when, station);
    // The fallback of -1 tells a missing field from a real 0, which B at 09 expects.
    QCOMPARE(g["modules"].toInt(-1), modules);
    QCOMPARE(g["ok"].toInt(-1), ok);
    // A missing key is undefined and not null, so this also demands that yield_percent is present.
    if (yield < 0)
        QVERIFY2(g["yield_percent"].isNull(),
                 qPrintable(g["yield_percent"].toVariant().toString()));
    else
        QCOMPARE(g["yield_percent"].toDouble(), yield);
    QCOMPARE(g["failures"].toObject(), causes(counts));
    QCOMPARE(g["already"].toInt(-1), already);

    // The text: the causes the day has, in report order, zeros shown.
    const QString text = reportText(report);
    const QString heading =
        period.isEmpty() ? QStringLiteral("Per station:") : QStringLiteral("Per hour and station:");
    const QStringList columns{"modules",  "ok",      "yield",   "pending",
                              "mismatch", "unknown", "refused", "wrong-model",
                              "released", "foreign", "already"};
    // The header row is found like any other, by its first word. In the hourly table that word is
    // "hour", which leaves "station" as the first cell.
    QCOMPARE(textRow(text, heading, period.isEmpty() ? QStringLiteral("station") : period),
             (period.isEmpty() ? QStringList() : QStringList{"station"}) + columns);
    QStringList cells{QString::number(modules), QString::number(ok),
                      yield < 0 ? QStringLiteral("-") : QString::number(yield, 'f', 1) + u'%'};
    // Starts after modules, ok and yield and stops before already, which is no cause of failure
    // and is added on its own.
    for (qsizetype c = 3; c < columns.size() - 1; ++c)
        cells << QString::number(counts.value(columns[c]));
    cells << QString::number(already);
    // Two spaces part the columns, while the time itself holds a single one: "2026-06-15 08:00
    // A".
    const QString keys = period.isEmpty() ? station : when + QStringLiteral("  ") + station;
    QCOMPARE(textRow(text, heading, keys), cells);
    // The whole day: 10 ok of 17 modules, the 3 already configured aside.
    QVERIFY2(text.contains(QStringLiteral("\nYield: 10 ok of 17 modules, yield 58.8% (3 already "
                                          "configured, not counted)\n")),
             qPrintable(text));
}

void tst_UReport::waitingAndForeignComeFirst()
{
    QList<TLedgerRecord> records = knownDay();
    // Hours after the pending record of 08, which is thus old enough to be waiting.
    const QDateTime later(QDate(2026, 6, 15), QTime(12, 0));
    // The pass with alarms has to come first, because the second one removes the records that
    // raise them from the same list.
    for (const bool alarms : {true, false}) {
        if (!alarms)
            records.removeIf([](const TLedgerRecord& r) {
                return r.result == TLedgerResult::Foreign || r.result == TLedgerResult::Unknown ||
                       r.result == TLedgerResult::Pending;
            });
        const TReport report =
            gatherReport(QStringLiteral("ledger.sqlite"), records, records, later);
        QCOMPARE(report.foreign.size(), alarms ? 1 : 0);
        // B's unknown and B's pending record.
        QCOMPARE(report.reserved.size(), alarms ? 2 : 0);
        const QString text = reportText(report);
        // Each part runs from a heading into the line below it, to show that the list follows at
        // once. The foreign record is 0107, which "010" matches; the waiting ones are 0110 and
        // 0112, for which only "01" is common to both.
        const QStringList inOrder =
            alarms ? QStringList{"\n!!! MODULES FOUND HOLDING ANOTHER UNIT'S NODE ID: 1 !!!\n!!! "
                                 "000001E5 010",
                                 "\nNODE IDs held by more than one ok record: none\n",
                                 "\n!!! WAITING FOR A PERSON (UNKNOWN, OR PENDING FOR MORE THAN 5 "
                                 "MINUTES): 2 !!!\n!!! 000001E5 01",
                                 "netmodctl release.\n\nRecords: ",
                                 "\nPer station:\n",
                                 "\nPer hour and station:\n",
                                 "\nReleased by a person: 0\n"}
                   : QStringList{"\nModules found holding another unit's NODE ID: none\n",
                                 "\nWaiting for a person (unknown, or pending for more than 5 "
                                 "minutes): none\n\nRecords: ",
                                 "\nPer station:\n"};
        // Stays at the start of the last match, not its end, so that two neighbouring parts may
        // share a newline.
        qsizetype at = 0;
        for (const QString& part : inOrder) {
            at = text.indexOf(part, at);
            QVERIFY2(at >= 0, qPrintable(part + QStringLiteral(" not in order in\n") + text));
        }
        // The page: the same headings in the same order, loud only when they list something.
        QXmlStreamReader xml(reportHtml(report, later));
        QStringList headings;
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement &&
                xml.name() == QLatin1String("h2")) {
                const bool loud =
                    xml.attributes().value(QLatin1String("class")) == QLatin1String("loud");
                // A loud heading is marked with "!", so one list checks the wording, the order and
                // the emphasis.
                headings << (loud ? QStringLiteral("!") : QString()) + xml.readElementText();
            }
        const QString mark = alarms ? QStringLiteral("!") : QString();
        // The duplicates heading carries no mark in either pass, since knownDay gives every record
        // its own NODE ID.
        QCOMPARE(headings.mid(0, 4),
                 (QStringList{mark + foreignHeading(), duplicatesHeading(), mark + waitingHeading(),
                              QStringLiteral("Modules and yield")}));
        QCOMPARE(headings.last(), QStringLiteral("Released by a person"));
    }
}

void tst_UReport::chartBarsEndAtTheirTicks_data()
{
    // Each bar: "station hour result count [result count ...]".
    QTest::addColumn<QStringList>("bars");
    // 53 + 2 makes 55 against 50, a difference that must be visible in where the bars end.
    QTest::newRow("55 beside 50, as on the floor")
        << QStringList{"A 08 ok 53 refused 2", "B 08 ok 50"};
    QTest::newRow("one module") << QStringList{"A 08 ok 1"};
    QTest::newRow("the longest bar on a tick")
        << QStringList{"A 08 ok 60", "A 09 ok 20 foreign 10"};
    // The length covers the whole stack: 3 + 2 + 2 is 7 for A. For B already is part of it, 1 + 1
    // is 2, although the tables keep already out of the modules.
    QTest::newRow("causes stacked")
        << QStringList{"A 08 ok 3 wrong-model 2 foreign 2", "B 08 already 1 released 1"};
    QTest::newRow("thousands") << QStringList{"A 08 ok 1234 foreign 3", "B 09 ok 999"};
    // Two stations and two hours make four bars, two of them empty: A at 09 and B at 08.
    QTest::newRow("a station idle for an hour") << QStringList{"A 08 ok 4", "B 09 ok 5"};
}

// Parsed from the page: round ticks at equal distances, and each bar ends
// exactly where the axis puts its total, named before it and numbered after.
void tst_UReport::chartBarsEndAtTheirTicks()
{
    QFETCH(QStringList, bars);
    TReport report;
    QMap<QString, int> totals; // "station, hour" → modules
    QStringList stations, hours;
    for (const QString& bar : bars) {
        const QStringList parts = bar.split(u' ');
        const QString station = parts[0], hour = QStringLiteral("2026-12-16 %1:00").arg(parts[1]);
        // From the third word on, results and counts alternate. The names must be ones that
        // ledgerResultFromName knows, as its answer is used directly.
        for (qsizetype i = 2; i + 1 < parts.size(); i += 2) {
            const int n = parts[i + 1].toInt();
            report.byHour[{hour, station}][*ledgerResultFromName(parts[i])] += n;
            report.modules[*ledgerResultFromName(parts[i])] += n;
            // Station first, as in the bar's title, while byHour has the hour first.
            totals[station + QStringLiteral(", ") + hour] += n;
        }
        if (!stations.contains(station))
            stations << station;
        if (!hours.contains(hour))
            hours << hour;
    }
    // Needs at least one bar in the row; with an empty map there would be no element to read.
    const int most = *std::max_element(totals.begin(), totals.end());
    const TChartRead chart = readChart(reportHtml(report, QDateTime::currentDateTime()));
    QVERIFY2(chart.error.isEmpty(), qPrintable(chart.error));

    // The axis: 0 first, then steps of 1, 2 or 5 times a power of ten, the
    // last at or above the longest bar with no empty step beyond it.
    QVERIFY(chart.ticks.size() >= 2);
    QCOMPARE(chart.ticks.first().value, 0);
    const int step = chart.ticks[1].value;
    // Trailing zeros are cut off to leave the leading digit: 20 gives "2" and passes, 25 stays
    // "25" and fails. The copy is needed because remove changes the string itself.
    QString digits = QString::number(step);
    QVERIFY2(QStringList({"1", "2", "5"}).contains(digits.remove(QRegularExpression("0+$"))),
             qPrintable(QString::number(step)));
    for (qsizetype i = 1; i < chart.ticks.size(); ++i)
        QCOMPARE(chart.ticks[i].value - chart.ticks[i - 1].value, step);
    const TTick zero = chart.ticks.first(), top = chart.ticks.last();
    // For a longest bar of 55 and steps of 10, a top of 60 passes. 50 would be too short, and 70
    // would leave the step from 60 empty.
    QVERIFY2(top.value >= most && top.value - step < most,
             qPrintable(QStringLiteral("top tick %1 for %2").arg(top.value).arg(most)));
    // A straight line through the first and last tick. With 0 at pixel 100 and 60 at pixel 700, 55
    // modules belong at 650. Ticks and bars are both held to it, so neither can be off on its own.
    const auto xOf = [&](double modules) {
        return zero.x + modules * (top.x - zero.x) / top.value;
    };
    for (const TTick& t : chart.ticks)
        QVERIFY2(std::abs(t.x - xOf(t.value)) < 0.001, qPrintable(QString::number(t.value)));

    // Every station in every hour, idle ones as empty bars.
    QCOMPARE(chart.bars.size(), stations.size() * hours.size());
    for (const TBar& bar : chart.bars) {
        // The title starts with "station, hour". It is cut at a colon followed by a space, because
        // the hour has a colon of its own in "08:00".
        const QString key = bar.title.section(QStringLiteral(": "), 0, 0);
        const int n = totals.value(key);
        const QString where = key + QStringLiteral(", ") + QString::number(n);
        QCOMPARE(bar.station, key.section(QStringLiteral(", "), 0, 0));
        QVERIFY2(bar.label.startsWith(QString::number(n) + QStringLiteral(" \u00b7 yield ")),
                 qPrintable(where + QStringLiteral(": ") + bar.label));
        // An idle station has no rect, so start is still -1 and the checks of its ends don't
        // apply. Its label must still stand to the right of the axis.
        if (n == 0) {
            QVERIFY2(bar.start < 0, qPrintable(where));
            QVERIFY2(bar.labelLeft > zero.x, qPrintable(where));
            continue;
        }
        QVERIFY2(std::abs(bar.start - zero.x) < 0.001, qPrintable(where));
        QVERIFY2(
            std::abs(bar.end - xOf(n)) < 0.001,
            qPrintable(where + QStringLiteral(" ends at %1, not %2").arg(bar.end).arg(xOf(n))));
        QVERIFY2(bar.end <= top.x + 0.001, qPrintable(where));
        // When a bar's count is itself a tick, the two must agree to a hundredth of a pixel.
        for (const TTick& t : chart.ticks)
            if (t.value == n)
                QCOMPARE(qRound(bar.end * 100), qRound(t.x * 100));
        // The name ends before the bar and the number begins after it, so neither text covers the
        // bar.
        QVERIFY2(bar.stationRight <= bar.start && bar.labelLeft > bar.end, qPrintable(where));
    }
}

// The page is only built and parsed as text, so QCoreApplication is enough and no display is
// needed.
QTEST_GUILESS_MAIN(tst_UReport)
#include "tst_UReport.moc"
