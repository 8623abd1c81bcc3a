#include "ULedgerCommands.h"

#include "UCheckedOutput.h"
#include "UExport.h"
#include "UParamOutput.h"
#include "URecordText.h"
#include "UReport.h"
#include "UReportHtml.h"
#include "USaveFile.h"
#include "UTerminalText.h"
#include "ledger/ULedger.h"
#include "protocol/UParamText.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonArray>

#include <memory>

namespace {

void addPeriodOptions(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("since"),
                      QStringLiteral("Records started on or after this local date (YYYY-MM-DD) "
                                     "or date-time (YYYY-MM-DDTHH:MM[:SS])."),
                      QStringLiteral("DATE")});
    parser.addOption({QStringLiteral("until"),
                      QStringLiteral("Records started before this date-time, or up to the end of "
                                     "this date."),
                      QStringLiteral("DATE")});
    parser.addOption({QStringLiteral("station"), QStringLiteral("Only this station's records."),
                      QStringLiteral("NAME")});
}

// A date alone covers its whole local day: as --until, up to its end.
std::optional<QDateTime> parseDate(const QString& text, bool endOfDay)
{
    // QDate reads the date part of a date-time too.
    const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (day.isValid() && text.size() == 10)
        return (endOfDay ? day.addDays(1) : day).startOfDay();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (time.isValid())
        return time;
    return std::nullopt;
}

} // namespace

std::optional<TEnd> openLedger(const QCommandLineParser& parser, std::unique_ptr<TLedger>& ledger,
                               TLedgerAccess access)
{
    QString error;
    const std::optional<TLedgerSpec> spec =
        parseLedgerSpec(parser.value(QStringLiteral("ledger")), error);
    if (!spec)
        return failed(TOutcome::Usage, error);
    if (spec->kind == TLedgerSpec::TKind::None)
        return failed(TOutcome::Usage, QStringLiteral("this command needs a ledger, not \"none\""));
    // Only the line starts a ledger; a mistyped path here would make an empty one.
    if (spec->kind == TLedgerSpec::TKind::SQLite && !QFile::exists(spec->path))
        return failed(TOutcome::Ledger,
                      QStringLiteral("ledger %1: no such file").arg(quoted(spec->path)));
    ledger = std::make_unique<TLedger>();
    if (!ledger->open(*spec, access))
        return failed(TOutcome::Ledger, ledger->lastError());
    return std::nullopt;
}

namespace {

std::optional<TEnd> readFilter(const QCommandLineParser& parser, TRecordFilter& filter)
{
    for (const bool until : {false, true}) {
        const QString option = until ? QStringLiteral("until") : QStringLiteral("since");
        if (!parser.isSet(option))
            continue;
        const std::optional<QDateTime> time = parseDate(parser.value(option), until);
        if (!time)
            return failed(TOutcome::Usage,
                          QStringLiteral("--%1: give YYYY-MM-DD or YYYY-MM-DDTHH:MM").arg(option));
        (until ? filter.until : filter.since) = *time;
    }
    if (parser.isSet(QStringLiteral("station")))
        filter.station = parser.value(QStringLiteral("station"));
    return std::nullopt;
}

// The records --since, --until and --station select from the ledger --ledger
// names, which stays open for more.
std::optional<TEnd> readRecords(const QCommandLineParser& parser, std::unique_ptr<TLedger>& ledger,
                                QList<TLedgerRecord>& records)
{
    TRecordFilter filter;
    if (auto failure = readFilter(parser, filter))
        return failure;
    if (auto failure = openLedger(parser, ledger, TLedgerAccess::ReadOnly))
        return failure;
    const std::optional<QList<TLedgerRecord>> selected = ledger->records(filter);
    if (!selected)
        return failed(TOutcome::Ledger, ledger->lastError());
    records = *selected;
    return std::nullopt;
}

} // namespace

bool readIds(const QCommandLineParser& parser, const char* command, quint32& netId, quint16& nodeId,
             QString& error)
{
    TParamBlock scratch{};
    for (const char* name : {"net_id", "node_id"}) {
        QString option = QString::fromLatin1(name).replace(u'_', u'-');
        if (!parser.isSet(option)) {
            error = QStringLiteral("%1: --net-id and --node-id are required")
                        .arg(QString::fromLatin1(command));
            return false;
        }
        if (const auto bad = setParameter(scratch, name, parser.value(option).toStdString())) {
            error = QStringLiteral("--%1: %2").arg(option, QString::fromStdString(*bad));
            return false;
        }
    }
    netId = scratch.netId();
    nodeId = scratch.nodeId();
    return true;
}

void addIdOptions(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("net-id"), QStringLiteral("NET ID, hex, 1 to 8 digits."),
                      QStringLiteral("HEX")});
    parser.addOption({QStringLiteral("node-id"), QStringLiteral("NODE ID, hex, 1 to 4 digits."),
                      QStringLiteral("HEX")});
}

void addLedgerOption(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("ledger"),
                      QStringLiteral("The ledger: a SQLite file, postgresql://user@host[:port]/"
                                     "dbname (password in ~/.pgpass or PGPASSWORD). Default: "
                                     "$NETMODCTL_LEDGER, else %1.")
                          .arg(defaultLedgerPath()),
                      QStringLiteral("SPEC")});
}

void addReportOptions(QCommandLineParser& parser)
{
    addPeriodOptions(parser);
    parser.addOption({QStringLiteral("html"),
                      QStringLiteral("Also write the report as one HTML page, with a chart."),
                      QStringLiteral("FILE")});
    addLedgerOption(parser);
}

TEnd runReport(TContext& c)
{
    std::unique_ptr<TLedger> ledger;
    QList<TLedgerRecord> selected;
    if (auto failure = readRecords(c.parser, ledger, selected))
        return *failure;
    const std::optional<QList<TLedgerRecord>> all = ledger->records({});
    if (!all)
        return failed(TOutcome::Ledger, ledger->lastError());
    const TReport report = gatherReport(ledger->description(), selected, *all);
    if (c.parser.isSet(QStringLiteral("html")))
        if (auto failure = saveUserFile(c.parser.value(QStringLiteral("html")),
                                        reportHtml(report, QDateTime::currentDateTimeUtc())))
            return failed(TOutcome::File, *failure);
    for (const QList<TLedgerRecord>& records : report.duplicates)
        printErr(QStringLiteral("netmodctl: WARNING: %1\n").arg(duplicateText(records)));
    return {TOutcome::Ok, {}, reportText(report), reportJson(report)};
}

void addExportOptions(QCommandLineParser& parser)
{
    addPeriodOptions(parser);
    parser.addOption(
        {QStringLiteral("format"),
         QStringLiteral("csv (default; opens in LibreOffice Calc and Gnumeric with "
                        "IDs kept as text) or json (the default on stdout with --json)."),
         QStringLiteral("FORMAT")});
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Write here instead of to stdout; --json then "
                                                "prints what was written."),
                                 QStringLiteral("[FILE]"));
    addLedgerOption(parser);
}

TEnd runExport(TContext& c)
{
    const QCommandLineParser& parser = c.parser;
    const QStringList files = parser.positionalArguments().mid(1);
    if (files.size() > 1)
        return failed(TOutcome::Usage, QStringLiteral("export: give at most one FILE"));
    const QString format = parser.isSet(QStringLiteral("format"))
                               ? parser.value(QStringLiteral("format"))
                               : QString::fromLatin1(c.json && files.isEmpty() ? "json" : "csv");
    if (format != QLatin1String("csv") && format != QLatin1String("json"))
        return failed(TOutcome::Usage, QStringLiteral("--format: give csv or json"));
    // stdout holds one JSON object with --json, never CSV.
    if (c.json && format == QLatin1String("csv") && files.isEmpty())
        return failed(TOutcome::Usage,
                      QStringLiteral("export: --json and --format csv need a FILE for the CSV"));
    if (!files.isEmpty())
        if (auto refused = refusedSaveTarget(files.first()))
            return failed(TOutcome::File, *refused);
    std::unique_ptr<TLedger> ledger;
    QList<TLedgerRecord> records;
    if (auto failure = readRecords(parser, ledger, records))
        return *failure;
    QJsonObject document;
    QByteArray bytes;
    if (format == QLatin1String("csv")) {
        bytes = exportCsv(records);
    } else {
        document = exportJson(records, ledger->description());
        bytes = jsonText(document);
    }
    if (files.isEmpty())
        return {TOutcome::Ok, {}, QString::fromUtf8(bytes), document};
    if (auto failure = saveUserFile(files.first(), bytes))
        return failed(TOutcome::File, *failure);
    return {TOutcome::Ok,
            {},
            {},
            QJsonObject{{"file", files.first()},
                        {"format", format},
                        {"records", qsizetype(records.size())}}};
}

void addHistoryOptions(QCommandLineParser& parser)
{
    parser.addPositionalArgument(QStringLiteral("UNIT_ID"),
                                 QStringLiteral("The unit whose records to show: its id as "
                                                "scanned from its label."),
                                 QStringLiteral("UNIT_ID | --net-id HEX --node-id HEX"));
    addIdOptions(parser);
    addLedgerOption(parser);
}

TEnd runHistory(TContext& c)
{
    const QCommandLineParser& parser = c.parser;
    const QStringList units = parser.positionalArguments().mid(1);
    const bool byIds =
        parser.isSet(QStringLiteral("net-id")) || parser.isSet(QStringLiteral("node-id"));
    if (units.size() + int(byIds) != 1 || (!units.isEmpty() && units.first().isEmpty()))
        return failed(TOutcome::Usage,
                      QStringLiteral("history: give one UNIT_ID, or --net-id and --node-id"));
    quint32 netId = 0;
    quint16 nodeId = 0;
    QString error;
    if (byIds && !readIds(parser, "history", netId, nodeId, error))
        return failed(TOutcome::Usage, error);
    std::unique_ptr<TLedger> ledger;
    if (auto failure = openLedger(parser, ledger, TLedgerAccess::ReadOnly))
        return *failure;
    const std::optional<QList<TLedgerRecord>> records =
        byIds ? ledger->nodeHistory(netId, nodeId) : ledger->unitHistory(units.first());
    if (!records)
        return failed(TOutcome::Ledger, ledger->lastError());
    const QString what =
        byIds ? QStringLiteral("NODE ID %1 of NET ID %2").arg(nodeIdText(nodeId), netIdText(netId))
              : QStringLiteral("unit %1").arg(escaped(units.first()));
    QString text =
        QStringLiteral("Records of %1, oldest first: %2\n").arg(what).arg(records->size());
    QJsonArray array;
    for (const TLedgerRecord& r : *records) {
        text += recordLines(r);
        array.append(recordJson(r));
    }
    QJsonObject json{{"ledger", ledger->description()}, {"records", array}};
    if (byIds) {
        json.insert(QStringLiteral("net_id"), netIdText(netId));
        json.insert(QStringLiteral("node_id"), nodeIdText(nodeId));
    } else {
        json.insert(QStringLiteral("unit_id"), units.first());
    }
    return {TOutcome::Ok, {}, text, json};
}
