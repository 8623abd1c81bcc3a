#pragma once

#include "ledger/ULedger.h"
#include "ledger/ULedgerAddress.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QStringList>

// `export`'s formats, from records already read: every field, and the written
// block decoded under the names `read` uses.

// One cell of a record, typed for the formats that keep types. Person and
// module text is already escaped as a terminal would need it.
struct TExportCell
{
    enum class TKind
    {
        Empty,
        Number,
        Time, // UTC; each format shows it in local time
        Text
    };
    TKind kind = TKind::Empty;
    double number = 0;
    QDateTime time;
    QString text;
};

struct TExportColumn
{
    QString name;
    bool time = false; // its cells are times, or empty
};

// The columns every table export has, and one record's cells in that order.
QList<TExportColumn> exportColumns();
QList<TExportCell> exportRow(const TLedgerRecord& record);

// CSV for spreadsheets and programs alike (UCsvCell.h): times as local
// date-times with the offset in a column beside each, numbers as numbers.
QByteArray exportCsv(const QList<TLedgerRecord>& records);

// Where the records came from, without what connects to it: the engine, then
// the file, or the server's host and the database's name.
QJsonObject ledgerOrigin(const TLedgerAddress& spec);

// What a JSON export starts with: when it was made (local time with its
// offset), the ledger's schema version and origin.
QJsonObject exportHeader(const QDateTime& now, int schemaVersion, const QJsonObject& origin);
// The header with "records": [recordJson, …].
QJsonObject exportJson(const QJsonObject& header, const QList<TLedgerRecord>& records);
// JSON Lines: the header on the first line, then one record on each line.
QByteArray exportJsonLines(const QJsonObject& header, const QList<TLedgerRecord>& records);
