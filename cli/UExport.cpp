#include "UExport.h"

#include "UCsvCell.h"
#include "ULocalTime.h"
#include "UParamOutput.h"
#include "URecordText.h"
#include "UTerminalText.h"
#include "protocol/UParamText.h"

#include <QJsonArray>
#include <QStringList>

namespace {

QString nameOf(std::string_view name)
{
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

QString textCell(const QString& text)
{
    return csvTextCell(escaped(text));
}

QString valueCell(const QJsonValue& value)
{
    if (value.isDouble())
        return csvValueCell(QString::number(value.toDouble(), 'g', 12));
    return csvTextCell(value.toString());
}

// Who freed the record's NODE ID, why, when, how and what the record was;
// empty cells for a record no person released.
QStringList releaseCells(const TLedgerRecord& r)
{
    if (!r.release)
        return QStringList(6);
    return {textCell(r.release->by),
            textCell(r.release->reason),
            csvValueCell(localDateTime(r.release->at)),
            csvTextCell(utcOffset(r.release->at)),
            textCell(releaseHowName(r.release->how)),
            textCell(ledgerResultName(r.release->was))};
}

} // namespace

QByteArray exportCsv(const QList<TLedgerRecord>& records)
{
    QStringList header{QStringLiteral("id"),
                       QStringLiteral("started"),
                       QStringLiteral("started_utc_offset"),
                       QStringLiteral("ended"),
                       QStringLiteral("ended_utc_offset"),
                       QStringLiteral("station"),
                       QStringLiteral("port"),
                       QStringLiteral("operator"),
                       QStringLiteral("tool_version"),
                       QStringLiteral("profile"),
                       QStringLiteral("profile_sha256"),
                       QStringLiteral("model"),
                       QStringLiteral("version"),
                       QStringLiteral("result"),
                       QStringLiteral("message")};
    // The written block decoded under the names `read` prints, then the raw
    // block read back.
    for (const std::string_view name : ParamNames)
        header << nameOf(name);
    header << QStringLiteral("read_back") << QStringLiteral("released_by")
           << QStringLiteral("release_reason") << QStringLiteral("released_at")
           << QStringLiteral("released_at_utc_offset") << QStringLiteral("release_how")
           << QStringLiteral("released_from");
    QByteArray csv = header.join(u',').toUtf8() + "\r\n";
    for (const TLedgerRecord& r : records) {
        QStringList row{csvValueCell(QString::number(r.id)),
                        csvValueCell(localDateTime(r.started)),
                        csvTextCell(utcOffset(r.started)),
                        csvValueCell(localDateTime(r.ended)),
                        csvTextCell(utcOffset(r.ended)),
                        textCell(r.station),
                        textCell(r.port),
                        textCell(r.operatorName),
                        textCell(r.toolVersion),
                        textCell(r.profileName),
                        textCell(r.profileSha256),
                        textCell(r.model),
                        textCell(r.version),
                        textCell(ledgerResultName(r.result)),
                        textCell(r.message)};
        const QJsonObject parameters = parametersJson(r.written);
        for (const std::string_view name : ParamNames)
            row << valueCell(parameters.value(nameOf(name)));
        row << (r.readBack ? csvTextCell(blockText(*r.readBack)) : QString());
        row << releaseCells(r);
        csv += row.join(u',').toUtf8() + "\r\n";
    }
    return csv;
}

QJsonObject exportJson(const QList<TLedgerRecord>& records, const QString& ledger)
{
    QJsonArray array;
    for (const TLedgerRecord& r : records)
        array.append(recordJson(r));
    return {{"ledger", ledger}, {"records", array}};
}
