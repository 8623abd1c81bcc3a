#include "UReport.h"

#include "ULocalTime.h"
#include "UParamOutput.h"
#include "URecordText.h"
#include "UTerminalText.h"

#include <QJsonArray>

#include <algorithm>

namespace {

QJsonObject countsJson(const TResultCounts& counts, bool withZeros)
{
    QJsonObject object;
    for (const TLedgerResult result : allLedgerResults())
        if (withZeros || counts.value(result))
            object.insert(ledgerResultName(result), counts.value(result));
    return object;
}

QJsonArray groupsJson(const QMap<std::pair<QString, QString>, TResultCounts>& groups,
                      const char* key)
{
    QJsonArray array;
    for (auto it = groups.begin(); it != groups.end(); ++it)
        array.append(QJsonObject{{QLatin1String(key), it.key().first},
                                 {"station", it.key().second},
                                 {"results", countsJson(it.value(), false)}});
    return array;
}

QString groupsText(const QMap<std::pair<QString, QString>, TResultCounts>& groups)
{
    QString text;
    for (auto it = groups.begin(); it != groups.end(); ++it)
        text += QStringLiteral("  %1  %2  %3\n")
                    .arg(it.key().first, escaped(it.key().second), countsText(it.value()));
    return text;
}

} // namespace

TReport gatherReport(const QString& ledger, const QList<TLedgerRecord>& selected,
                     const QList<TLedgerRecord>& all, const QDateTime& now)
{
    const QDateTime stale = now.addSecs(-60 * StalePendingMinutes);
    TReport report;
    report.ledger = ledger;
    for (const TLedgerRecord& r : selected) {
        ++report.modules[r.result];
        ++report.byDay[{localDay(r.started), r.station}][r.result];
        ++report.byHour[{localHour(r.started), r.station}][r.result];
        if (holdsNodeId(r.result))
            report.held[r.netId] << r.nodeId;
    }
    for (QList<quint16>& ids : report.held) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    QMap<std::pair<quint32, quint16>, QList<TLedgerRecord>> ok;
    for (const TLedgerRecord& r : all) {
        if (r.result == TLedgerResult::Ok)
            ok[{r.netId, r.nodeId}] << r;
        if (r.result == TLedgerResult::Unknown ||
            (r.result == TLedgerResult::Pending && r.started < stale))
            report.reserved << r;
        if (r.result == TLedgerResult::Foreign)
            report.foreign << r;
        if (r.release)
            report.releases << r;
    }
    for (const QList<TLedgerRecord>& records : ok)
        if (records.size() > 1)
            report.duplicates << records;
    return report;
}

QString waitingHeading()
{
    return QStringLiteral("Waiting for a person (unknown, or pending for more than %1 minutes; "
                          "see netmodctl release)")
        .arg(StalePendingMinutes);
}

QString foreignHeading()
{
    return QStringLiteral("Modules found holding another unit's NODE ID");
}

QStringList idRanges(const QList<quint16>& ids)
{
    QStringList ranges;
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
    QJsonArray releases;
    for (const TLedgerRecord& r : report.releases)
        releases.append(QJsonObject{{"id", r.id},
                                    {"net_id", netIdText(r.netId)},
                                    {"node_id", nodeIdText(r.nodeId)},
                                    {"unit_id", r.unitId},
                                    {"release", releaseJson(r)}});
    return QJsonObject{{"ledger", report.ledger},
                       {"modules", countsJson(report.modules, true)},
                       {"by_day", groupsJson(report.byDay, "day")},
                       {"by_hour", groupsJson(report.byHour, "hour")},
                       {"held", ranges},
                       {"duplicates", duplicates},
                       {"reserved", reserved},
                       {"foreign", foreign},
                       {"releases", releases}};
}

QString reportText(const TReport& report)
{
    QString text = QStringLiteral("Ledger %1\nModules: %2\n")
                       .arg(escaped(report.ledger), countsText(report.modules));
    text += QStringLiteral("\nBy day and station:\n") + groupsText(report.byDay);
    text += QStringLiteral("\nPer hour and station:\n") + groupsText(report.byHour);
    text += QStringLiteral("\nNODE IDs held, per NET ID:\n");
    for (auto it = report.held.begin(); it != report.held.end(); ++it)
        text += QStringLiteral("  %1  %2\n")
                    .arg(netIdText(it.key()), idRanges(it.value()).join(QStringLiteral(", ")));
    if (report.duplicates.isEmpty()) {
        text += QStringLiteral("\nNODE IDs held by more than one ok record: none\n");
    } else {
        text += QStringLiteral("\n!!! NODE IDs HELD BY MORE THAN ONE OK RECORD !!!\n");
        for (const QList<TLedgerRecord>& records : report.duplicates)
            text += QStringLiteral("!!! %1\n").arg(duplicateText(records));
    }
    if (report.foreign.isEmpty()) {
        text += QStringLiteral("\n%1: none\n").arg(foreignHeading());
    } else {
        text += QStringLiteral("\n!!! %1: %2 !!!\n")
                    .arg(foreignHeading().toUpper())
                    .arg(report.foreign.size());
        for (const TLedgerRecord& r : report.foreign)
            text += QStringLiteral("!!! ") + recordLine(r);
    }
    text += QStringLiteral("\n%1: %2\n").arg(waitingHeading()).arg(report.reserved.size());
    for (const TLedgerRecord& r : report.reserved)
        text += QStringLiteral("  ") + recordLine(r);
    text += QStringLiteral("\nReleased by a person: %1\n").arg(report.releases.size());
    for (const TLedgerRecord& r : report.releases)
        text += QStringLiteral("  %1 %2  record %3  %4\n")
                    .arg(netIdText(r.netId), nodeIdText(r.nodeId))
                    .arg(r.id)
                    .arg(releaseText(r));
    return text;
}
