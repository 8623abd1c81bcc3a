#pragma once

#include "UYield.h"
#include "ledger/ULedger.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <utility>

// What `report` says about the ledger, gathered once from its records and then
// written as text, JSON or an HTML page (UReportHtml.h). Text as the records
// hold it; each writer shows it in its own way.
struct TReport
{
    QString ledger;                                          // what the ledger is, for the heading
    TResultCounts modules;                                   // the period's records by result
    QMap<QString, TResultCounts> byStation;                  // the whole period's
    QMap<std::pair<QString, QString>, TResultCounts> byDay;  // (local day, station)
    QMap<std::pair<QString, QString>, TResultCounts> byHour; // (local hour, station)
    QMap<quint32, QList<quint16>> held;                      // NET ID → NODE IDs held, ascending
    // The whole ledger's, whatever the period: ok records sharing one NODE ID,
    // and the records waiting for a person (unknown, or pending for longer
    // than a station takes).
    QList<QList<TLedgerRecord>> duplicates;
    QList<TLedgerRecord> reserved;
    // Modules found holding the block of another unit's record: one NODE ID
    // on two modules on the floor.
    QList<TLedgerRecord> foreign;
    // The whole ledger's too: records a person released, with who, why and when.
    QList<TLedgerRecord> releases;
};

// `selected` are the records the period and station chose; `all`, the ledger's.
TReport gatherReport(const QString& ledger, const QList<TLedgerRecord>& selected,
                     const QList<TLedgerRecord>& all,
                     const QDateTime& now = QDateTime::currentDateTimeUtc());

// A pending record older than this has no station writing it any more.
constexpr int StalePendingMinutes = 5;
// Headings and hints the text and the page share.
QString waitingHeading();
QString waitingHint();
QString foreignHeading();
QString duplicatesHeading();
// "6 ok of 8 modules, yield 75.0%", and the `already` records set aside.
QString yieldLine(const TResultCounts& counts);

QString reportText(const TReport& report);
QJsonObject reportJson(const TReport& report);

// Pieces the text and the page share.
// Yield per group, as text and page show it: the key columns, then modules,
// ok, yield, a column for each cause of failure the period has, and one for
// `already` when it has any. Station names are escaped.
struct TYieldTable
{
    QStringList head;
    QList<QStringList> rows;
    int keyColumns = 0;
};
TYieldTable stationTable(const TReport& report);
TYieldTable dayTable(const TReport& report);
TYieldTable hourTable(const TReport& report);
// "0100-0163, 0200" for the IDs given in ascending order.
QStringList idRanges(const QList<quint16>& ids);
// "8 (ok 6, refused 2)"; "0" for none.
QString countsText(const TResultCounts& counts);
// "NODE ID 0100 of NET ID 000001E5 is held by 2 ok records: 1, 7"
QString duplicateText(const QList<TLedgerRecord>& records);
