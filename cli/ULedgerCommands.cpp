/*
 * Runs the report, export and history commands: check the options, open the ledger read-only, read
 * the records, build the output in memory and return it as a TEnd. Helpers report failure through
 * std::optional<TEnd>, where an empty value means go on, and a run function returns a filled one
 * as its own result. Options are checked before the ledger is opened, so a usage error costs no
 * read. report and export share readFilter and readRecords; history takes its ids through readIds
 * and asks the ledger directly. Output files are written after the reads have succeeded.
 */
#include "ULedgerCommands.h"

#include "UCheckedOutput.h"
#include "UExport.h"
#include "UParamOutput.h"
#include "URecordText.h"
#include "UReport.h"
#include "UReportHtml.h"
#include "USaveFile.h"
#include "UTerminalText.h"
#include "UXlsxExport.h"
#include "ledger/ULedger.h"
#include "protocol/UParamText.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <memory>

namespace {

const QString DateForms = QStringLiteral(
    "a day (2026-06-15) or a date-time (2026-06-15T08:00 or 2026-06-15T08:00:00, local, or "
    "with an offset such as +02:00 or Z)");

void addPeriodOptions(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("since"),
                      QStringLiteral("Records started on or after this: %1.").arg(DateForms),
                      QStringLiteral("DATE")});
    parser.addOption({QStringLiteral("until"),
                      QStringLiteral("Records started before this date-time, or up to the end of "
                                     "this day."),
                      QStringLiteral("DATE")});
    parser.addOption({QStringLiteral("station"), QStringLiteral("Only this station's records."),
                      QStringLiteral("NAME")});
}

// Only the forms DateForms names: a text read "some way" would select other
// records than the person meant without a word. A day alone covers the whole
// local day: as --until, up to its end.
std::optional<QDateTime> parseDate(const QString& text, bool endOfDay)
{
    // Captures: 1 the day, 2 the time, 3 a Z, 4 to 6 the offset's sign, hours and minutes. The
    // anchors refuse extra text, and an offset needs a time before it.
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4}-\d\d-\d\d)(?:T(\d\d:\d\d(?::\d\d)?)(?:(Z)|([+-])(\d\d):(\d\d))?)?$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern checks digits, not the calendar: 2026-02-30 matches it and is turned down here.
    const QDate day = QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        return std::nullopt;
    // 2026-06-15 gives the start of the 15th for --since and of the 16th for --until, which is
    // exclusive. startOfDay also copes with a zone where the clock change skips midnight.
    if (!m.hasCaptured(2))
        return (endOfDay ? day.addDays(1) : day).startOfDay();
    const QTime time =
        QTime::fromString(m.captured(2), m.captured(2).size() == 5 ? QStringLiteral("HH:mm")
                                                                   : QStringLiteral("HH:mm:ss"));
    if (!time.isValid())
        return std::nullopt;
    if (m.hasCaptured(3))
        return QDateTime(day, time, Qt::UTC);
    if (!m.hasCaptured(4))
        return QDateTime(day, time);
    const int hours = m.captured(5).toInt(), minutes = m.captured(6).toInt();
    if (hours > 14 || minutes > 59)
        return std::nullopt;
    // The sign covers hours and minutes together: -03:30 is -(3 * 3600 + 30 * 60) = -12600
    // seconds.
    const int sign = m.captured(4) == QLatin1String("-") ? -1 : 1;
    return QDateTime(day, time, Qt::OffsetFromUTC, sign * (hours * 3600 + minutes * 60));
}

} // namespace

// Returns nothing on success. The ledger object is created before open is tried, because lastError
// is read from it, so after a failed open the pointer is set and callers must go by the returned
// value.
std::optional<TEnd> openLedger(const QCommandLineParser& parser, std::unique_ptr<TLedger>& ledger,
                               TLedgerAccess access)
{
    QString error;
    const std::optional<TLedgerAddress> spec =
        parseLedgerAddress(parser.value(QStringLiteral("ledger")), error);
    if (!spec)
        return failed(TOutcome::Usage, error);
    if (spec->kind == TLedgerAddress::TKind::None)
        return failed(TOutcome::Usage, QStringLiteral("this command needs a ledger, not \"none\""));
    // Only the line starts a ledger; a mistyped path here would make an empty one.
    if (spec->kind == TLedgerAddress::TKind::SQLite && !QFile::exists(spec->path))
        return failed(TOutcome::Ledger,
                      QStringLiteral("ledger %1: no such file").arg(quoted(spec->path)));
    ledger = std::make_unique<TLedger>();
    if (!ledger->open(*spec, access))
        return failed(TOutcome::Ledger, ledger->lastError());
    return std::nullopt;
}

namespace {

// Fills the fields whose options were given and leaves the others as they came. A bad date stops
// the command rather than dropping the condition, which would select more records than asked.
std::optional<TEnd> readFilter(const QCommandLineParser& parser, TRecordFilter& filter)
{
    // until also serves as parseDate's endOfDay: a bare day ends --until after that day and starts
    // --since with it.
    for (const bool until : {false, true}) {
        const QString option = until ? QStringLiteral("until") : QStringLiteral("since");
        if (!parser.isSet(option))
            continue;
        const std::optional<QDateTime> time = parseDate(parser.value(option), until);
        if (!time)
            return failed(TOutcome::Usage,
                          QStringLiteral("--%1: give %2, not \"%3\"")
                              .arg(option, DateForms, escaped(parser.value(option))));
        (until ? filter.until : filter.since) = *time;
    }
    if (parser.isSet(QStringLiteral("station")))
        filter.station = parser.value(QStringLiteral("station"));
    return std::nullopt;
}

// The records --since, --until and --station select, with `filter`'s other
// conditions, from the ledger --ledger names, which stays open for more.
std::optional<TEnd> readRecords(const QCommandLineParser& parser, std::unique_ptr<TLedger>& ledger,
                                QList<TLedgerRecord>& records, TRecordFilter filter = {})
{
    // filter is this function's own copy: the dates and station added here do not reach the
    // caller's.
    if (auto failure = readFilter(parser, filter))
        return failure;
    if (auto failure = openLedger(parser, ledger, TLedgerAccess::ReadOnly))
        return failure;
    // An empty list is a success; a missing one is a failed read.
    const std::optional<QList<TLedgerRecord>> selected = ledger->records(filter);
    if (!selected)
        return failed(TOutcome::Ledger, ledger->lastError());
    records = *selected;
    return std::nullopt;
}

} // namespace

// Runs both texts through setParameter on a throwaway block, so ids are parsed by the same code
// that fills a parameter block. netId and nodeId are written once both have passed; on failure
// they keep their values and error says why.
bool readIds(const QCommandLineParser& parser, const char* command, quint32& netId, quint16& nodeId,
             QString& error)
{
    TParamBlock scratch{};
    for (const char* name : {"net_id", "node_id"}) {
        // net_id becomes --net-id; setParameter takes the name with the underscore.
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

// Reads twice from one open ledger: the selected records, then the whole ledger with an empty
// filter, so gatherReport has records outside the period and station to go by as well.
TEnd runReport(TContext& c)
{
    std::unique_ptr<TLedger> ledger;
    QList<TLedgerRecord> selected;
    if (auto failure = readRecords(c.parser, ledger, selected))
        return *failure;
    const std::optional<QList<TLedgerRecord>> all = ledger->records({});
    if (!all)
        return failed(TOutcome::Ledger, ledger->lastError());
    const TReport report = gatherReport(ledgerShownName(ledger->address()), selected, *all);
    // Saved before the warnings and the result: if the page cannot be written, the command ends
    // with that failure and gives no report.
    if (c.parser.isSet(QStringLiteral("html")))
        if (auto failure = saveUserFile(c.parser.value(QStringLiteral("html")),
                                        reportHtml(report, QDateTime::currentDateTimeUtc())))
            return failed(TOutcome::File, *failure);
    // Duplicates are warned of but leave the outcome Ok.
    for (const QList<TLedgerRecord>& records : report.duplicates)
        printErr(QStringLiteral("netmodctl: WARNING: %1\n").arg(duplicateText(records)));
    return {TOutcome::Ok, {}, reportText(report), reportJson(report)};
}

void addExportOptions(QCommandLineParser& parser)
{
    addPeriodOptions(parser);
    parser.addOption(
        {QStringLiteral("format"),
         QStringLiteral("csv (the default; for spreadsheets and simple tools), xlsx (a workbook "
                        "for people: typed cells, a summary and a chart; needs FILE), json "
                        "(the default on stdout with --json) or jsonl (a header line, then one "
                        "record per line)."),
         QStringLiteral("FORMAT")});
    parser.addOption(
        {QStringLiteral("after-record"),
         QStringLiteral("Only records with a greater id, oldest first, and none from the first "
                        "still pending on: give the last id a pull returned, and every record "
                        "comes once, with its result."),
         QStringLiteral("ID")});
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Write here instead of to stdout; --json then "
                                                "prints what was written."),
                                 QStringLiteral("[FILE]"));
    addLedgerOption(parser);
}

namespace {

const QStringList ExportFormats{QStringLiteral("csv"), QStringLiteral("xlsx"),
                                QStringLiteral("json"), QStringLiteral("jsonl")};

// The format, FILE and --after-record, or how the command ends when they do
// not go together. Asked before the ledger is read.
std::optional<TEnd> readExportRequest(const TContext& c, QString& format, QString& file,
                                      TRecordFilter& filter)
{
    const QCommandLineParser& parser = c.parser;
    // mid(1) skips the command word that leads the positional arguments.
    const QStringList files = parser.positionalArguments().mid(1);
    if (files.size() > 1)
        return failed(TOutcome::Usage, QStringLiteral("export: give at most one FILE"));
    // value(0) is an empty string when no FILE was given, which from here on stands for stdout.
    file = files.value(0);
    // Without --format, --json alone gives json, while --json with a FILE gives csv. The file's
    // extension plays no part.
    format = parser.isSet(QStringLiteral("format"))
                 ? parser.value(QStringLiteral("format"))
                 : QString::fromLatin1(c.json && file.isEmpty() ? "json" : "csv");
    if (!ExportFormats.contains(format))
        return failed(TOutcome::Usage,
                      QStringLiteral("--format: give %1").arg(ExportFormats.join(u'|')));
    if (format == QLatin1String("xlsx") && file.isEmpty())
        return failed(TOutcome::Usage, QStringLiteral("export: --format xlsx needs a FILE"));
    // stdout holds one JSON object with --json, nothing else.
    if (c.json && format != QLatin1String("json") && file.isEmpty())
        return failed(TOutcome::Usage,
                      QStringLiteral("export: --json and --format %1 need a FILE").arg(format));
    if (parser.isSet(QStringLiteral("after-record"))) {
        // toLongLong leaves ok false for text such as 12x or an overflow, so neither turns into id
        // 0.
        bool ok = false;
        const qint64 id = parser.value(QStringLiteral("after-record")).toLongLong(&ok);
        if (!ok || id < 0)
            return failed(TOutcome::Usage,
                          QStringLiteral("--after-record: give a record id, 0 or more"));
        filter.afterRecord = id;
    }
    // Asked now so that a refused target is reported before the ledger is opened.
    if (!file.isEmpty())
        if (auto refused = refusedSaveTarget(file))
            return failed(TOutcome::File, *refused);
    return std::nullopt;
}

// A pull never passes a record whose result may still change: the records
// from the first pending one on wait for the next pull. Its id, if any.
std::optional<qint64> holdBackPending(QList<TLedgerRecord>& records)
{
    // Needs the records in ascending id order. With 41 done, 42 pending and 43 done it keeps 41
    // and returns 42; the next pull, after 41, starts at 42 again, so 43 is delayed rather than
    // lost.
    const auto pending = std::find_if(records.begin(), records.end(), [](const TLedgerRecord& r) {
        return r.result == TLedgerResult::Pending;
    });
    if (pending == records.end())
        return std::nullopt;
    const qint64 id = pending->id;
    records.erase(pending, records.end());
    return id;
}

} // namespace

TEnd runExport(TContext& c)
{
    QString format, file;
    TRecordFilter filter;
    if (auto failure = readExportRequest(c, format, file, filter))
        return *failure;
    std::unique_ptr<TLedger> ledger;
    QList<TLedgerRecord> records;
    if (auto failure = readRecords(c.parser, ledger, records, filter))
        return *failure;
    QJsonObject header = exportHeader(QDateTime::currentDateTimeUtc(), ledger->schemaVersion(),
                                      ledgerOrigin(ledger->address()));
    // A plain export keeps pending records; a pull cuts them off. waiting_for_record tells a json
    // or jsonl reader where the cut was, as csv and xlsx carry no header.
    if (filter.afterRecord)
        if (const std::optional<qint64> waiting = holdBackPending(records))
            header.insert(QStringLiteral("waiting_for_record"), *waiting);
    // Filled for json alone. With --json and no FILE, readExportRequest has let through no other
    // format, so the document returned is the one asked for.
    QJsonObject document;
    QByteArray bytes;
    if (format == QLatin1String("csv")) {
        bytes = exportCsv(records);
    } else if (format == QLatin1String("jsonl")) {
        bytes = exportJsonLines(header, records);
    } else if (format == QLatin1String("json")) {
        document = exportJson(header, records);
        bytes = jsonText(document);
    } else {
        QString error;
        // The workbook is built in memory before the file is touched, so a failure here leaves the
        // old file as it was.
        const std::optional<QByteArray> workbook = exportXlsx(records, error);
        if (!workbook)
            return failed(TOutcome::File,
                          QStringLiteral("cannot write %1: %2; the file is unchanged")
                              .arg(quoted(file), error));
        bytes = *workbook;
    }
    // Just text formats get here, since xlsx requires a FILE; fromUtf8 would garble a workbook's
    // binary bytes.
    if (file.isEmpty())
        return {TOutcome::Ok, {}, QString::fromUtf8(bytes), document};
    if (auto failure = saveUserFile(file, bytes))
        return failed(TOutcome::File, *failure);
    return {
        TOutcome::Ok,
        {},
        {},
        QJsonObject{{"file", file}, {"format", format}, {"records", qsizetype(records.size())}}};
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

// Looks records up by unit or by NET ID and NODE ID, and builds the text and the JSON from the
// same list in one pass. An empty list is no failure: it ends Ok with a count of 0.
TEnd runHistory(TContext& c)
{
    const QCommandLineParser& parser = c.parser;
    const QStringList units = parser.positionalArguments().mid(1);
    const bool byIds =
        parser.isSet(QStringLiteral("net-id")) || parser.isSet(QStringLiteral("node-id"));
    // byIds counts as one, so the sum must be 1: nothing given is 0, a UNIT_ID beside --net-id is
    // 2. One id option without its partner passes here and is refused by readIds. An empty UNIT_ID
    // is refused too, as from a script's unset variable.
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
    // Escaped for the terminal text; the JSON below takes the unit id raw, as JSON does its own
    // escaping.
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
    QJsonObject json{{"ledger", ledgerOrigin(ledger->address())}, {"records", array}};
    if (byIds) {
        json.insert(QStringLiteral("net_id"), netIdText(netId));
        json.insert(QStringLiteral("node_id"), nodeIdText(nodeId));
    } else {
        json.insert(QStringLiteral("unit_id"), units.first());
    }
    return {TOutcome::Ok, {}, text, json};
}
