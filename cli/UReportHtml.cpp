/*
 * Builds the whole report page in memory as one XML stream. `reportHtml` opens the page, hands the
 * same `TPage` to `writeAlarms`, `writeYield` and `writeRecordsKept` in that order, then closes
 * it. `TPage` wraps a single stream writer, which the chart writes to as well, so the page follows
 * the order of the calls, and a section has to close what it opens before the next one starts.
 * Free text such as a station or a message passes through `escaped` first; the writer then turns
 * markup characters into entities.
 */
#include "UReportHtml.h"

#include "ULocalTime.h"
#include "UParamOutput.h"
#include "URecordText.h"
#include "UReportChart.h"
#include "UTerminalText.h"

#include <QXmlStreamWriter>

namespace {

// The writer keeps a pointer to the byte array given to the constructor, so that array must
// outlive the page.
class TPage
{
public:
    explicit TPage(QByteArray& html) : FW(&html) { FW.setAutoFormatting(true); }
    QXmlStreamWriter& writer() { return FW; }
    void heading(const QString& text, bool loud = false) { element("h2", text, loud); }
    void paragraph(const QString& text, bool loud = false) { element("p", text, loud); }
    // Cells from column `numbersFrom` on are numbers, set to the right.
    void table(const QStringList& head, const QList<QStringList>& rows, qsizetype numbersFrom = -1);
    void table(const TYieldTable& table);

private:
    void element(const char* name, const QString& text, bool loud);

    QXmlStreamWriter FW;
};

void TPage::element(const char* name, const QString& text, bool loud)
{
    FW.writeStartElement(QLatin1String(name));
    // The attribute must come before the text: the writer ends the start tag as soon as characters
    // follow.
    if (loud)
        FW.writeAttribute(QStringLiteral("class"), QStringLiteral("loud"));
    FW.writeCharacters(text);
    FW.writeEndElement();
}

void TPage::table(const QStringList& head, const QList<QStringList>& rows, qsizetype numbersFrom)
{
    FW.writeStartElement(QStringLiteral("table"));
    FW.writeStartElement(QStringLiteral("tr"));
    for (const QString& h : head)
        FW.writeTextElement(QStringLiteral("th"), h);
    FW.writeEndElement();
    for (const QStringList& row : rows) {
        FW.writeStartElement(QStringLiteral("tr"));
        for (qsizetype c = 0; c < row.size(); ++c) {
            FW.writeStartElement(QStringLiteral("td"));
            // The first test is needed: with the default of -1 the second alone would hold for
            // every column. With `numbersFrom` 2 and a row of five, cells 2, 3 and 4 get the
            // class; header cells never do.
            if (numbersFrom >= 0 && c >= numbersFrom)
                FW.writeAttribute(QStringLiteral("class"), QStringLiteral("n"));
            FW.writeCharacters(row[c]);
            FW.writeEndElement();
        }
        FW.writeEndElement();
    }
    FW.writeEndElement();
}

void TPage::table(const TYieldTable& t)
{
    // Key columns stand first, so their count is also the index of the first number column.
    table(t.head, t.rows, t.keyColumns);
}

// Listed loudly when there is any; one quiet line when not.
void writeAlarms(TPage& page, const TReport& report)
{
    page.heading(foreignHeading(), !report.foreign.isEmpty());
    if (report.foreign.isEmpty())
        page.paragraph(QStringLiteral("None."));
    for (const TLedgerRecord& r : report.foreign)
        page.paragraph(recordLine(r).trimmed(), true);
    page.heading(duplicatesHeading(), !report.duplicates.isEmpty());
    if (report.duplicates.isEmpty())
        page.paragraph(QStringLiteral("None."));
    for (const QList<TLedgerRecord>& records : report.duplicates)
        page.paragraph(duplicateText(records), true);
    page.heading(waitingHeading(), !report.reserved.isEmpty());
    // This branch leaves the function, so a section added below the table would be skipped
    // whenever nothing is waiting.
    if (report.reserved.isEmpty()) {
        page.paragraph(QStringLiteral("None."));
        return;
    }
    page.paragraph(waitingHint());
    QList<QStringList> rows;
    // The cells must keep the order of the head given below; `table` writes both as they come and
    // compares neither length nor meaning.
    for (const TLedgerRecord& r : report.reserved)
        rows << QStringList{netIdText(r.netId),        nodeIdText(r.nodeId),
                            QString::number(r.id),     ledgerResultName(r.result),
                            localTimeShown(r.started), escaped(r.station),
                            escaped(r.port),           escaped(r.message)};
    page.table({QStringLiteral("NET ID"), QStringLiteral("NODE ID"), QStringLiteral("Record"),
                QStringLiteral("Result"), QStringLiteral("Started"), QStringLiteral("Station"),
                QStringLiteral("Port"), QStringLiteral("Message")},
               rows);
}

void writeYield(TPage& page, const TReport& report)
{
    page.heading(QStringLiteral("Modules and yield"));
    page.paragraph(QStringLiteral("Records: %1").arg(countsText(report.modules)));
    page.paragraph(QStringLiteral("Yield: %1").arg(yieldLine(report.modules)));
    page.heading(QStringLiteral("Per station"));
    page.table(stationTable(report));
    page.heading(QStringLiteral("Modules per hour and station"));
    if (report.byHour.isEmpty())
        page.paragraph(QStringLiteral("No modules in the period."));
    // Called even when the line above was written, since the chart adds nothing for a report
    // without modules. It shares the page's writer, so the SVG lands inside the open body, between
    // this heading and the next.
    writeChart(page.writer(), report);
    page.heading(QStringLiteral("Per hour and station"));
    page.table(hourTable(report));
    page.heading(QStringLiteral("Per day and station"));
    page.table(dayTable(report));
}

void writeRecordsKept(TPage& page, const TReport& report)
{
    QList<QStringList> rows;
    for (auto it = report.held.begin(); it != report.held.end(); ++it)
        rows << QStringList{netIdText(it.key()), idRanges(it.value()).join(QStringLiteral(", "))};
    page.heading(QStringLiteral("NODE IDs held, per NET ID"));
    page.table({QStringLiteral("NET ID"), QStringLiteral("NODE IDs")}, rows);
    // The same list serves both tables; without clearing it the held ranges would show up again as
    // the first release rows.
    rows.clear();
    // Each record in `releases` must carry its release: it is dereferenced here without a test.
    for (const TLedgerRecord& r : report.releases)
        rows << QStringList{netIdText(r.netId),
                            nodeIdText(r.nodeId),
                            QString::number(r.id),
                            escaped(r.unitId),
                            localTimeShown(r.release->at),
                            escaped(r.release->by),
                            releaseHowName(r.release->how),
                            ledgerResultName(r.release->was),
                            escaped(r.release->reason)};
    page.heading(QStringLiteral("Released by a person"));
    page.table({QStringLiteral("NET ID"), QStringLiteral("NODE ID"), QStringLiteral("Record"),
                QStringLiteral("Unit"), QStringLiteral("Released"), QStringLiteral("By"),
                QStringLiteral("How"), QStringLiteral("Was"), QStringLiteral("Reason")},
               rows);
}

} // namespace

// What needs a person comes first, then the yield, then what people did.
QByteArray reportHtml(const TReport& report, const QDateTime& made)
{
    QByteArray html;
    TPage page(html);
    QXmlStreamWriter& w = page.writer();
    // No XML declaration is written, so the doctype is the first thing in the page.
    w.writeDTD(QStringLiteral("<!DOCTYPE html>"));
    w.writeStartElement(QStringLiteral("html"));
    w.writeDefaultNamespace(QStringLiteral("http://www.w3.org/1999/xhtml"));
    w.writeStartElement(QStringLiteral("head"));
    // An empty element still takes attributes until the next element or text is written, so the
    // charset has to follow directly.
    w.writeEmptyElement(QStringLiteral("meta"));
    w.writeAttribute(QStringLiteral("charset"), QStringLiteral("utf-8"));
    w.writeTextElement(QStringLiteral("title"), QStringLiteral("Production ledger report"));
    // The writer escapes this text like any other, but an HTML parser does not decode entities
    // inside a style element. Keep the rules free of <, >, & and double quotes, or they reach the
    // browser changed.
    w.writeTextElement(QStringLiteral("style"),
                       QStringLiteral("body{font-family:sans-serif}table{border-collapse:collapse}"
                                      "td,th{border:1px solid #999;padding:2px 6px}"
                                      ".n{text-align:right}"
                                      ".loud{color:#b71c1c;font-weight:bold;font-size:1.3em}"));
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("body"));
    w.writeTextElement(QStringLiteral("h1"), QStringLiteral("Production ledger report"));
    page.paragraph(
        QStringLiteral("Ledger %1, made %2").arg(escaped(report.ledger), localTimeShown(made)));
    writeAlarms(page, report);
    writeYield(page, report);
    writeRecordsKept(page, report);
    // Closes the body, then the html element; the sections have closed everything of their own by
    // now.
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return html;
}
