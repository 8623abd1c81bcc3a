/*
 * Boils ledger records down to one TReport and writes it out as plain text or as JSON.
 * gatherReport comes first: it counts the records of the chosen period and picks from the whole
 * ledger those that need a person or were released. The writers then only read that struct. The
 * text side turns counts into a TYieldTable of finished strings and pads it afterwards, so the
 * table itself knows nothing of its layout. Station names stay raw in TReport and in the JSON and
 * are escaped only where text is built.
 */
#include "UReport.h"

#include "ULocalTime.h"
#include "UParamOutput.h"
#include "URecordText.h"
#include "UTerminalText.h"

#include <QJsonArray>

#include <algorithm>

namespace {

using TGroups = QMap<std::pair<QString, QString>, TResultCounts>;

// With zeros, each result gets a key even when no record has it, as in the report's "modules".
// Without, only the results that occur appear, as in the "results" of a group.
QJsonObject countsJson(const TResultCounts& counts, bool withZeros)
{
    QJsonObject object;
    for (const TLedgerResult result : allLedgerResults())
        if (withZeros || counts.value(result))
            object.insert(ledgerResultName(result), counts.value(result));
    return object;
}

// Modules, ok and yield, and every cause with its count, zeros included: a
// program reads the same keys for every group.
QJsonObject yieldJson(const TResultCounts& counts)
{
    const TYield yield = yieldOf(counts);
    QJsonObject failures;
    for (const TLedgerResult cause : failureCauses())
        failures.insert(ledgerResultName(cause), counts.value(cause));
    // The yield may have no value; it is then written as JSON null, so the key is there in either
    // case and null can't be mistaken for a yield of 0.
    const std::optional<double> percent = yield.percent();
    return QJsonObject{{"modules", yield.modules},
                       {"ok", yield.ok},
                       {"yield_percent", percent ? QJsonValue(*percent) : QJsonValue()},
                       {"failures", failures},
                       {"already", counts.value(TLedgerResult::Already)},
                       {"results", countsJson(counts, false)}};
}

QJsonArray groupsJson(const TGroups& groups, const char* key)
{
    QJsonArray array;
    // QMap walks its keys in order, so the array is sorted by day or hour first and by station
    // within it.
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        QJsonObject group = yieldJson(it.value());
        group.insert(QLatin1String(key), it.key().first);
        group.insert(QStringLiteral("station"), it.key().second);
        array.append(group);
    }
    return array;
}

// The columns a table needs: a cause no record of the period has would only
// be a column of zeros.
QList<TLedgerResult> causeColumns(const TReport& report)
{
    // The choice rests on the counts of the whole period, not on one group's, so the station, day
    // and hour tables all get the same columns. A group without a given cause shows 0 there.
    QList<TLedgerResult> columns;
    for (const TLedgerResult cause : failureCauses())
        if (report.modules.value(cause))
            columns << cause;
    if (report.modules.value(TLedgerResult::Already))
        columns << TLedgerResult::Already;
    return columns;
}

// Each group must bring as many keys as keyHead has entries: the numbers are appended right after
// the keys, and a missing key would shift them under the wrong heading. Causes go into head and
// rows from the same list, which keeps the two in step.
TYieldTable yieldTable(const TReport& report, const QStringList& keyHead,
                       const QList<std::pair<QStringList, TResultCounts>>& groups)
{
    const QList<TLedgerResult> causes = causeColumns(report);
    TYieldTable table;
    table.keyColumns = int(keyHead.size());
    table.head = keyHead + QStringList{QStringLiteral("modules"), QStringLiteral("ok"),
                                       QStringLiteral("yield")};
    for (const TLedgerResult cause : causes)
        table.head << ledgerResultName(cause);
    for (const auto& [keys, counts] : groups) {
        const TYield yield = yieldOf(counts);
        QStringList row = keys;
        row << QString::number(yield.modules) << QString::number(yield.ok) << yieldText(yield);
        for (const TLedgerResult cause : causes)
            row << QString::number(counts.value(cause));
        table.rows << row;
    }
    return table;
}

TYieldTable periodTable(const TReport& report, const QString& period, const TGroups& groups)
{
    // The station is escaped here, before the table is built, so tableText measures the text that
    // is really printed. The day or hour is passed on as it is.
    QList<std::pair<QStringList, TResultCounts>> rows;
    for (auto it = groups.begin(); it != groups.end(); ++it)
        rows.append({{it.key().first, escaped(it.key().second)}, it.value()});
    return yieldTable(report, {period, QStringLiteral("station")}, rows);
}

// Columns padded to their widest cell: keys to the left, numbers to the right,
// so that the last column never ends in spaces.
QString tableText(const TYieldTable& table)
{
    // One width per heading cell, so no row may have more cells than the head. A column headed
    // "ok" with the cells "6" and "120" becomes 3 wide, and its heading is then padded to " ok".
    QList<qsizetype> widths;
    for (const QString& cell : table.head)
        widths << cell.size();
    for (const QStringList& row : table.rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    const auto line = [&](const QStringList& cells) {
        QStringList padded;
        for (qsizetype c = 0; c < cells.size(); ++c)
            padded << (c < table.keyColumns ? cells[c].leftJustified(widths[c])
                                            : cells[c].rightJustified(widths[c]));
        return QStringLiteral("  ") + padded.join(QStringLiteral("  ")) + u'\n';
    };
    QString text = line(table.head);
    for (const QStringList& row : table.rows)
        text += line(row);
    return text;
}

// A heading that is quiet when nothing is listed under it and shouts otherwise.
QString alarmText(const QString& heading, const QStringList& lines)
{
    // Each line must end in its own newline, since none is added here. That is why reportText
    // appends one to duplicateText.
    if (lines.isEmpty())
        return QStringLiteral("%1: none\n").arg(heading);
    QString text = QStringLiteral("!!! %1: %2 !!!\n").arg(heading.toUpper()).arg(lines.size());
    for (const QString& line : lines)
        text += QStringLiteral("!!! ") + line;
    return text;
}

} // namespace

TReport gatherReport(const QString& ledger, const QList<TLedgerRecord>& selected,
                     const QList<TLedgerRecord>& all, const QDateTime& now)
{
    // One cut-off for the whole run, so that all records are judged at the same moment: with now
    // at 12:00 and 5 minutes allowed, it is 11:55.
    const QDateTime stale = now.addSecs(-60 * StalePendingMinutes);
    TReport report;
    report.ledger = ledger;
    // Each chosen record is counted once in each of the four groupings under the same result, so
    // the stations, days or hours add up to the period's total.
    for (const TLedgerRecord& r : selected) {
        ++report.modules[r.result];
        ++report.byStation[r.station][r.result];
        ++report.byDay[{localDay(r.started), r.station}][r.result];
        ++report.byHour[{localHour(r.started), r.station}][r.result];
        if (holdsNodeId(r.result))
            report.held[r.netId] << r.nodeId;
    }
    // idRanges needs ascending IDs without repeats. Sorting comes first because std::unique drops
    // only neighbours that are equal; an ID left in twice would break a run and be listed twice.
    for (QList<quint16>& ids : report.held) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    // The key is the pair of NET ID and NODE ID: the same NODE ID in two networks is no duplicate.
    QMap<std::pair<quint32, quint16>, QList<TLedgerRecord>> ok;
    // This pass reads the whole ledger, so an old clash or a forgotten pending record still shows
    // in a report on a single day. The tests don't exclude one another, and a record goes into
    // every list it fits.
    for (const TLedgerRecord& r : all) {
        if (r.result == TLedgerResult::Ok)
            ok[{r.netId, r.nodeId}] << r;
        if (waitsForAPerson(r, stale))
            report.reserved << r;
        if (r.result == TLedgerResult::Foreign)
            report.foreign << r;
        if (r.release)
            report.releases << r;
    }
    // A single ok record is the normal case. Only groups of two or more are kept, so duplicateText
    // can rely on a first record.
    for (const QList<TLedgerRecord>& records : ok)
        if (records.size() > 1)
            report.duplicates << records;
    return report;
}

// The minutes come from the same constant as the cut-off in gatherReport, so the heading can't
// drift from the rule.
QString waitingHeading()
{
    return QStringLiteral("Waiting for a person (unknown, or pending for more than %1 minutes)")
        .arg(StalePendingMinutes);
}

QString waitingHint()
{
    return QStringLiteral("Check each module, then free its NODE ID with netmodctl release.");
}

QString foreignHeading()
{
    return QStringLiteral("Modules found holding another unit's NODE ID");
}

QString duplicatesHeading()
{
    return QStringLiteral("NODE IDs held by more than one ok record");
}

// The already configured modules are named apart, and only when there are some, because they are
// not part of the module count the yield is taken from.
QString yieldLine(const TResultCounts& counts)
{
    const TYield yield = yieldOf(counts);
    QString text = QStringLiteral("%1 ok of %2 modules, yield %3")
                       .arg(yield.ok)
                       .arg(yield.modules)
                       .arg(yieldText(yield));
    if (const int already = counts.value(TLedgerResult::Already))
        text += QStringLiteral(" (%1 already configured, not counted)").arg(already);
    return text;
}

TYieldTable stationTable(const TReport& report)
{
    QList<std::pair<QStringList, TResultCounts>> rows;
    for (auto it = report.byStation.begin(); it != report.byStation.end(); ++it)
        rows.append({{escaped(it.key())}, it.value()});
    return yieldTable(report, {QStringLiteral("station")}, rows);
}

TYieldTable dayTable(const TReport& report)
{
    return periodTable(report, QStringLiteral("day"), report.byDay);
}

TYieldTable hourTable(const TReport& report)
{
    return periodTable(report, QStringLiteral("hour"), report.byHour);
}

QStringList idRanges(const QList<quint16>& ids)
{
    QStringList ranges;
    // j runs ahead while the next ID is exactly one higher. For 256, 257, 258, 512 it stops at the
    // third, which gives one range, and i then continues at 512, which stands alone. The sum is
    // taken as int, so 65535 + 1 doesn't wrap to 0. An empty list gives no ranges.
    for (qsizetype i = 0; i < ids.size();) {
        qsizetype j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1)
            ++j;
        ranges << (i == j ? nodeIdText(ids[i])
                          : QStringLiteral("%1-%2").arg(nodeIdText(ids[i]), nodeIdText(ids[j])));
        i = j + 1;
    }
    return ranges;
}

QString countsText(const TResultCounts& counts)
{
    // The total is summed from the same counts that are listed, so the number in front always
    // matches the parts in the brackets.
    QStringList parts;
    int total = 0;
    for (const TLedgerResult result : allLedgerResults())
        if (const int n = counts.value(result)) {
            parts << QStringLiteral("%1 %2").arg(ledgerResultName(result)).arg(n);
            total += n;
        }
    if (parts.isEmpty())
        return QStringLiteral("0");
    return QStringLiteral("%1 (%2)").arg(total).arg(parts.join(QStringLiteral(", ")));
}

// The list must not be empty: both IDs are read from the first record, which speaks for all since
// they share them.
QString duplicateText(const QList<TLedgerRecord>& records)
{
    QStringList ids;
    for (const TLedgerRecord& r : records)
        ids << QString::number(r.id);
    return QStringLiteral("NODE ID %1 of NET ID %2 is held by %3 ok records: %4")
        .arg(nodeIdText(records.first().nodeId), netIdText(records.first().netId))
        .arg(records.size())
        .arg(ids.join(QStringLiteral(", ")));
}

// Names and the ledger text go in unescaped, as Qt does the quoting JSON needs. QJsonObject keeps
// its keys sorted, so the order of the entries below has no effect on the output.
QJsonObject reportJson(const TReport& report)
{
    QJsonArray ranges;
    for (auto it = report.held.begin(); it != report.held.end(); ++it)
        ranges.append(QJsonObject{{"net_id", netIdText(it.key())},
                                  {"node_ids", QJsonArray::fromStringList(idRanges(it.value()))}});
    QJsonArray duplicates;
    for (const QList<TLedgerRecord>& records : report.duplicates) {
        QJsonArray ids;
        for (const TLedgerRecord& r : records)
            ids.append(r.id);
        duplicates.append(QJsonObject{{"net_id", netIdText(records.first().netId)},
                                      {"node_id", nodeIdText(records.first().nodeId)},
                                      {"records", ids}});
    }
    QJsonArray reserved;
    for (const TLedgerRecord& r : report.reserved)
        reserved.append(recordJson(r));
    QJsonArray foreign;
    for (const TLedgerRecord& r : report.foreign)
        foreign.append(recordJson(r));
    // A release is listed with just the IDs that identify its record and the details of the
    // release, not as a full record like the two lists before it.
    QJsonArray releases;
    for (const TLedgerRecord& r : report.releases)
        releases.append(QJsonObject{{"id", r.id},
                                    {"net_id", netIdText(r.netId)},
                                    {"node_id", nodeIdText(r.nodeId)},
                                    {"unit_id", r.unitId},
                                    {"release", releaseJson(r)}});
    QJsonArray stations;
    // Stations have a single key, not a pair, so groupsJson doesn't fit; the shape of each entry
    // is otherwise the same.
    for (auto it = report.byStation.begin(); it != report.byStation.end(); ++it) {
        QJsonObject station = yieldJson(it.value());
        station.insert(QStringLiteral("station"), it.key());
        stations.append(station);
    }
    return QJsonObject{{"ledger", report.ledger},
                       {"foreign", foreign},
                       {"reserved", reserved},
                       {"duplicates", duplicates},
                       {"modules", countsJson(report.modules, true)},
                       {"yield", yieldJson(report.modules)},
                       {"by_station", stations},
                       {"by_day", groupsJson(report.byDay, "day")},
                       {"by_hour", groupsJson(report.byHour, "hour")},
                       {"held", ranges},
                       {"releases", releases}};
}

// What needs a person comes first, then the yield, then what people did.
QString reportText(const TReport& report)
{
    QString text = QStringLiteral("Ledger %1\n\n").arg(escaped(report.ledger));
    QStringList lines;
    for (const TLedgerRecord& r : report.foreign)
        lines << recordLine(r);
    text += alarmText(foreignHeading(), lines) + u'\n';
    // The list is shared by the three alarms and has to be emptied in between, or the lines of one
    // would appear, and be counted, under the next.
    lines.clear();
    for (const QList<TLedgerRecord>& records : report.duplicates)
        lines << duplicateText(records) + u'\n';
    text += alarmText(duplicatesHeading(), lines) + u'\n';
    lines.clear();
    for (const TLedgerRecord& r : report.reserved)
        lines << recordLine(r);
    text += alarmText(waitingHeading(), lines);
    // lines still holds the waiting records here, so the hint on what to do appears only when
    // there is something to do.
    if (!lines.isEmpty())
        text += QStringLiteral("!!! %1\n").arg(waitingHint());

    text += QStringLiteral("\nRecords: %1\n").arg(countsText(report.modules));
    text += QStringLiteral("Yield: %1\n").arg(yieldLine(report.modules));
    text += QStringLiteral("\nPer station:\n") + tableText(stationTable(report));
    text += QStringLiteral("\nPer day and station:\n") + tableText(dayTable(report));
    text += QStringLiteral("\nPer hour and station:\n") + tableText(hourTable(report));

    // These IDs come from the chosen records only, so a period or station narrows them. The
    // releases that follow are the whole ledger's.
    text += QStringLiteral("\nNODE IDs held, per NET ID:\n");
    for (auto it = report.held.begin(); it != report.held.end(); ++it)
        text += QStringLiteral("  %1  %2\n")
                    .arg(netIdText(it.key()), idRanges(it.value()).join(QStringLiteral(", ")));
    text += QStringLiteral("\nReleased by a person: %1\n").arg(report.releases.size());
    for (const TLedgerRecord& r : report.releases)
        text += QStringLiteral("  %1 %2  record %3  %4\n")
                    .arg(netIdText(r.netId), nodeIdText(r.nodeId))
                    .arg(r.id)
                    .arg(releaseText(r));
    return text;
}
