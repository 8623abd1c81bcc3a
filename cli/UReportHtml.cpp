#include "UReportHtml.h"

#include "ULocalTime.h"
#include "UParamOutput.h"
#include "URecordText.h"
#include "UTerminalText.h"

#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// Colours of the stacked results in the chart.
struct TResultColour
{
    TLedgerResult result;
    const char* colour;
};
const TResultColour ResultColours[] = {
    {TLedgerResult::Ok, "#2e7d32"},         {TLedgerResult::Already, "#81c784"},
    {TLedgerResult::Pending, "#9e9e9e"},    {TLedgerResult::Unknown, "#6a1b9a"},
    {TLedgerResult::Unverified, "#ef6c00"}, {TLedgerResult::Mismatch, "#c62828"},
    {TLedgerResult::Refused, "#1565c0"},    {TLedgerResult::Lost, "#795548"},
    {TLedgerResult::WrongModel, "#f9a825"}, {TLedgerResult::Released, "#607d8b"},
    {TLedgerResult::Foreign, "#d50000"},
};

// Bars of modules per hour for each station, results stacked; one SVG.
void writeChart(QXmlStreamWriter& w, const TReport& report)
{
    QStringList hours, stations;
    for (auto it = report.byHour.begin(); it != report.byHour.end(); ++it) {
        if (!hours.contains(it.key().first))
            hours << it.key().first;
        if (!stations.contains(it.key().second))
            stations << it.key().second;
    }
    hours.sort();
    int most = 1;
    for (const TResultCounts& counts : report.byHour) {
        int total = 0;
        for (const int n : counts)
            total += n;
        most = std::max(most, total);
    }
    const int bar = 14, gap = 4, group = int(stations.size()) * (bar + 2) + 3 * gap;
    const int plotHeight = 200, left = 40, top = 10, bottom = 40;
    QStringList stationLabels;
    for (int s = 0; s < stations.size(); ++s)
        stationLabels << QStringLiteral("bar %1: station %2").arg(s + 1).arg(escaped(stations[s]));
    // The legend sets the size where it is longer or wider than the bars: a
    // wide letter at the labels' size takes about 7 pixels.
    qsizetype longest = 20;
    for (const QString& text : stationLabels)
        longest = std::max(longest, text.size());
    const int legendX = left + int(hours.size()) * group + 10, legendRow = 14;
    const int legendRows = int(stationLabels.size() + std::size(ResultColours));
    const int width = legendX + 14 + int(longest) * 7;
    const int height = std::max(top + plotHeight + bottom, top + legendRows * legendRow + gap);
    w.writeStartElement(QStringLiteral("svg"));
    w.writeDefaultNamespace(QStringLiteral("http://www.w3.org/2000/svg"));
    w.writeAttribute(QStringLiteral("width"), QString::number(width));
    w.writeAttribute(QStringLiteral("height"), QString::number(height));
    w.writeAttribute(QStringLiteral("role"), QStringLiteral("img"));
    w.writeTextElement(QStringLiteral("title"),
                       QStringLiteral("Modules per hour and station, results stacked"));
    const auto rect = [&w](int x, int y, int rw, int rh, const QString& fill, const QString& tip) {
        w.writeStartElement(QStringLiteral("rect"));
        w.writeAttribute(QStringLiteral("x"), QString::number(x));
        w.writeAttribute(QStringLiteral("y"), QString::number(y));
        w.writeAttribute(QStringLiteral("width"), QString::number(rw));
        w.writeAttribute(QStringLiteral("height"), QString::number(rh));
        w.writeAttribute(QStringLiteral("fill"), fill);
        if (!tip.isEmpty())
            w.writeTextElement(QStringLiteral("title"), tip);
        w.writeEndElement();
    };
    const auto label = [&w](int x, int y, const QString& text) {
        w.writeStartElement(QStringLiteral("text"));
        w.writeAttribute(QStringLiteral("x"), QString::number(x));
        w.writeAttribute(QStringLiteral("y"), QString::number(y));
        w.writeAttribute(QStringLiteral("font-size"), QStringLiteral("10"));
        w.writeCharacters(text);
        w.writeEndElement();
    };
    label(2, top + 8, QString::number(most));
    label(2, top + plotHeight, QStringLiteral("0"));
    for (int h = 0; h < hours.size(); ++h) {
        const int x0 = left + h * group;
        for (int s = 0; s < stations.size(); ++s) {
            const TResultCounts counts = report.byHour.value({hours[h], stations[s]});
            int y = top + plotHeight;
            for (const TResultColour& c : ResultColours) {
                const int n = counts.value(c.result);
                if (n == 0)
                    continue;
                const int rh = std::max(1, n * plotHeight / most);
                y -= rh;
                rect(x0 + gap + s * (bar + 2), y, bar, rh, QLatin1String(c.colour),
                     QStringLiteral("%1 %2: %3 %4")
                         .arg(hours[h], escaped(stations[s]), ledgerResultName(c.result))
                         .arg(n));
            }
        }
        // The hour under each group, and the date where it changes.
        const int lx = x0 + gap, ly = top + plotHeight + 12;
        label(lx, ly, hours[h].mid(11));
        if (h == 0 || hours[h].left(10) != hours[h - 1].left(10))
            label(lx, ly + 12, hours[h].left(10));
    }
    int y = top;
    for (const QString& text : stationLabels) {
        label(legendX, y + 10, text);
        y += legendRow;
    }
    for (const TResultColour& c : ResultColours) {
        rect(legendX, y, 10, 10, QLatin1String(c.colour), {});
        label(legendX + 14, y + 9, ledgerResultName(c.result));
        y += legendRow;
    }
    w.writeEndElement();
}

} // namespace

QByteArray reportHtml(const TReport& report, const QDateTime& made)
{
    QByteArray html;
    QXmlStreamWriter w(&html);
    w.setAutoFormatting(true);
    w.writeDTD(QStringLiteral("<!DOCTYPE html>"));
    w.writeStartElement(QStringLiteral("html"));
    w.writeDefaultNamespace(QStringLiteral("http://www.w3.org/1999/xhtml"));
    w.writeStartElement(QStringLiteral("head"));
    w.writeEmptyElement(QStringLiteral("meta"));
    w.writeAttribute(QStringLiteral("charset"), QStringLiteral("utf-8"));
    w.writeTextElement(QStringLiteral("title"), QStringLiteral("Production ledger report"));
    w.writeTextElement(QStringLiteral("style"),
                       QStringLiteral("body{font-family:sans-serif}table{border-collapse:collapse}"
                                      "td,th{border:1px solid #999;padding:2px 6px}"
                                      ".loud{color:#b71c1c;font-weight:bold;font-size:1.3em}"));
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("body"));
    w.writeTextElement(QStringLiteral("h1"), QStringLiteral("Production ledger report"));
    w.writeTextElement(
        QStringLiteral("p"),
        QStringLiteral("Ledger %1, made %2").arg(escaped(report.ledger), localTimeShown(made)));
    const auto table = [&w](const QStringList& head, const QList<QStringList>& rows) {
        w.writeStartElement(QStringLiteral("table"));
        w.writeStartElement(QStringLiteral("tr"));
        for (const QString& h : head)
            w.writeTextElement(QStringLiteral("th"), h);
        w.writeEndElement();
        for (const QStringList& row : rows) {
            w.writeStartElement(QStringLiteral("tr"));
            for (const QString& cell : row)
                w.writeTextElement(QStringLiteral("td"), cell);
            w.writeEndElement();
        }
        w.writeEndElement();
    };
    w.writeTextElement(QStringLiteral("h2"), QStringLiteral("Modules"));
    w.writeTextElement(QStringLiteral("p"), countsText(report.modules));
    w.writeTextElement(QStringLiteral("h2"), QStringLiteral("Modules per hour and station"));
    writeChart(w, report);
    QList<QStringList> rows;
    for (auto it = report.byDay.begin(); it != report.byDay.end(); ++it)
        rows << QStringList{it.key().first, escaped(it.key().second), countsText(it.value())};
    w.writeTextElement(QStringLiteral("h2"), QStringLiteral("By day and station"));
    table({QStringLiteral("Day"), QStringLiteral("Station"), QStringLiteral("Modules")}, rows);
    rows.clear();
    for (auto it = report.held.begin(); it != report.held.end(); ++it)
        rows << QStringList{netIdText(it.key()), idRanges(it.value()).join(QStringLiteral(", "))};
    w.writeTextElement(QStringLiteral("h2"), QStringLiteral("NODE IDs held, per NET ID"));
    table({QStringLiteral("NET ID"), QStringLiteral("NODE IDs")}, rows);
    w.writeTextElement(QStringLiteral("h2"),
                       QStringLiteral("NODE IDs held by more than one ok record"));
    if (report.duplicates.isEmpty())
        w.writeTextElement(QStringLiteral("p"), QStringLiteral("None."));
    for (const QList<TLedgerRecord>& records : report.duplicates) {
        w.writeStartElement(QStringLiteral("p"));
        w.writeAttribute(QStringLiteral("class"), QStringLiteral("loud"));
        w.writeCharacters(duplicateText(records));
        w.writeEndElement();
    }
    w.writeTextElement(QStringLiteral("h2"), foreignHeading());
    if (report.foreign.isEmpty())
        w.writeTextElement(QStringLiteral("p"), QStringLiteral("None."));
    for (const TLedgerRecord& r : report.foreign) {
        w.writeStartElement(QStringLiteral("p"));
        w.writeAttribute(QStringLiteral("class"), QStringLiteral("loud"));
        w.writeCharacters(recordLine(r).trimmed());
        w.writeEndElement();
    }
    rows.clear();
    for (const TLedgerRecord& r : report.reserved)
        rows << QStringList{netIdText(r.netId),        nodeIdText(r.nodeId), QString::number(r.id),
                            localTimeShown(r.started), escaped(r.station),   escaped(r.port),
                            escaped(r.message)};
    w.writeTextElement(QStringLiteral("h2"), waitingHeading());
    table({QStringLiteral("NET ID"), QStringLiteral("NODE ID"), QStringLiteral("Record"),
           QStringLiteral("Started"), QStringLiteral("Station"), QStringLiteral("Port"),
           QStringLiteral("Message")},
          rows);
    rows.clear();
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
    w.writeTextElement(QStringLiteral("h2"), QStringLiteral("Released by a person"));
    table({QStringLiteral("NET ID"), QStringLiteral("NODE ID"), QStringLiteral("Record"),
           QStringLiteral("Unit"), QStringLiteral("Released"), QStringLiteral("By"),
           QStringLiteral("How"), QStringLiteral("Was"), QStringLiteral("Reason")},
          rows);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return html;
}
