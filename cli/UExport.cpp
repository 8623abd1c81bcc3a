/*
 * Turns ledger records into CSV, JSON or JSON Lines bytes, and into typed cells for table formats.
 * The table path pairs exportColumns and exportRow purely by position: a column added to one must
 * be added to the other at the same place, or later values land under the wrong heading. exportCsv
 * then widens each time column into two, in the header and in the rows alike. The JSON path uses
 * neither; it puts each record through recordJson, after a header made by exportHeader and
 * ledgerOrigin.
 */
#include "UExport.h"

#include "UCsvCell.h"
#include "ULocalTime.h"
#include "UParamOutput.h"
#include "URecordText.h"
#include "UTerminalText.h"
#include "protocol/UParamText.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QString nameOf(std::string_view name)
{
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// For text the program makes itself, such as result names; text from people or modules goes
// through personCell.
TExportCell textCell(const QString& text)
{
    return {TExportCell::TKind::Text, 0, {}, text};
}

TExportCell personCell(const QString& text)
{
    return {TExportCell::TKind::Text, 0, {}, escaped(text)};
}

// A default TExportCell is Empty, so a missing time exports as blank.
TExportCell timeCell(const QDateTime& time)
{
    if (!time.isValid())
        return {};
    return {TExportCell::TKind::Time, 0, time, {}};
}

// A name that parametersJson left out looks up as Undefined and ends as an Empty cell, which keeps
// the row's length.
TExportCell valueCell(const QJsonValue& value)
{
    if (value.isDouble())
        return {TExportCell::TKind::Number, value.toDouble(), {}, {}};
    if (value.isString())
        return textCell(value.toString());
    return {};
}

// A time column takes two CSV cells: the local date-time, which spreadsheets
// read as one, and its offset from UTC.
QStringList csvCells(const TExportCell& cell, bool timeColumn)
{
    switch (cell.kind) {
    case TExportCell::TKind::Empty:
        // A blank time still fills both its columns; one cell here would shift the rest of the row
        // left.
        return timeColumn ? QStringList{QString(), QString()} : QStringList{QString()};
    case TExportCell::TKind::Number:
        // Twelve significant digits: 1234567 stays 1234567, where the default six would give
        // 1.23457e+06.
        return {csvValueCell(QString::number(cell.number, 'g', 12))};
    case TExportCell::TKind::Time:
        return {csvValueCell(localDateTime(cell.time)), csvTextCell(utcOffset(cell.time))};
    case TExportCell::TKind::Text:
        return {csvTextCell(cell.text)};
    }
    return {};
}

} // namespace

QList<TExportColumn> exportColumns()
{
    QList<TExportColumn> columns{{QStringLiteral("id")},
                                 {QStringLiteral("started"), true},
                                 {QStringLiteral("ended"), true},
                                 {QStringLiteral("station")},
                                 {QStringLiteral("port")},
                                 {QStringLiteral("operator")},
                                 {QStringLiteral("tool_version")},
                                 {QStringLiteral("profile")},
                                 {QStringLiteral("profile_sha256")},
                                 {QStringLiteral("model")},
                                 {QStringLiteral("version")},
                                 {QStringLiteral("result")},
                                 {QStringLiteral("message")}};
    // The written block decoded under the names `read` prints, then the raw
    // block read back.
    for (const std::string_view name : ParamNames)
        columns.append({nameOf(name)});
    columns.append({QStringLiteral("read_back")});
    // Who freed the record's NODE ID, why, when, how and what the record was.
    columns.append({{QStringLiteral("released_by")},
                    {QStringLiteral("release_reason")},
                    {QStringLiteral("released_at"), true},
                    {QStringLiteral("release_how")},
                    {QStringLiteral("released_from")}});
    columns.append({{QStringLiteral("unit_id")}, {QStringLiteral("hook_failed")}});
    return columns;
}

QList<TExportCell> exportRow(const TLedgerRecord& r)
{
    // A double holds ids exactly up to 2^53.
    QList<TExportCell> row{{TExportCell::TKind::Number, double(r.id), {}, {}},
                           timeCell(r.started),
                           timeCell(r.ended),
                           personCell(r.station),
                           personCell(r.port),
                           personCell(r.operatorName),
                           personCell(r.toolVersion),
                           personCell(r.profileName),
                           personCell(r.profileSha256),
                           personCell(r.model),
                           personCell(r.version),
                           textCell(ledgerResultName(r.result)),
                           personCell(r.message)};
    const QJsonObject parameters = parametersJson(r.written);
    // The lookup is by name because QJsonObject sorts its keys; looping over ParamNames repeats
    // the column order of exportColumns.
    for (const std::string_view name : ParamNames)
        row << valueCell(parameters.value(nameOf(name)));
    row << (r.readBack ? textCell(blockText(*r.readBack)) : TExportCell());
    // Five cells either way, matching the five release columns, so unit_id and hook_failed stay in
    // place.
    if (r.release)
        row << personCell(r.release->by) << personCell(r.release->reason) << timeCell(r.release->at)
            << textCell(releaseHowName(r.release->how))
            << textCell(ledgerResultName(r.release->was));
    else
        row << TExportCell() << TExportCell() << TExportCell() << TExportCell() << TExportCell();
    row << personCell(r.unitId) << personCell(r.hookFailed);
    return row;
}

QByteArray exportCsv(const QList<TLedgerRecord>& records)
{
    const QList<TExportColumn> columns = exportColumns();
    QStringList header;
    for (const TExportColumn& column : columns) {
        header << column.name;
        if (column.time)
            header << column.name + QStringLiteral("_utc_offset");
    }
    // Names are joined without cell escaping, so a column name must hold no comma, quote or line
    // break.
    QByteArray csv = header.join(u',').toUtf8() + "\r\n";
    for (const TLedgerRecord& r : records) {
        QStringList row;
        // columns[i] is read for each cell, so a row longer than the column list would index past
        // its end.
        const QList<TExportCell> cells = exportRow(r);
        for (qsizetype i = 0; i < cells.size(); ++i)
            row << csvCells(cells[i], columns[i].time);
        csv += row.join(u',').toUtf8() + "\r\n";
    }
    return csv;
}

// Every kind but PostgreSQL is reported as sqlite, so None must be turned away earlier, as
// openLedger does.
QJsonObject ledgerOrigin(const TLedgerAddress& spec)
{
    if (spec.kind == TLedgerAddress::TKind::PostgreSQL)
        return {{"engine", "postgresql"}, {"host", spec.host}, {"database", spec.database}};
    return {{"engine", "sqlite"}, {"file", spec.path}};
}

QJsonObject exportHeader(const QDateTime& now, int schemaVersion, const QJsonObject& origin)
{
    return {
        {"exported_at", localTimeIso(now)}, {"schema_version", schemaVersion}, {"ledger", origin}};
}

QJsonObject exportJson(const QJsonObject& header, const QList<TLedgerRecord>& records)
{
    QJsonArray array;
    for (const TLedgerRecord& r : records)
        array.append(recordJson(r));
    // A copy, so the caller's header stays without records.
    QJsonObject document = header;
    document.insert(QStringLiteral("records"), array);
    return document;
}

// Compact output has no line breaks, and one inside a string is escaped as \n, so one record stays
// one line.
QByteArray exportJsonLines(const QJsonObject& header, const QList<TLedgerRecord>& records)
{
    QByteArray lines = QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n';
    for (const TLedgerRecord& r : records)
        lines += QJsonDocument(recordJson(r)).toJson(QJsonDocument::Compact) + '\n';
    return lines;
}
