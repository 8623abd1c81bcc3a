#include "ULedgerCommands.h"

#include "UOutput.h"
#include "USession.h"
#include "ledger/ULedger.h"
#include "protocol/UParamText.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSaveFile>
#include <QSysInfo>
#include <QXmlStreamWriter>

#include <functional>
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

// Opens the ledger named by --ledger; how the command ends when it cannot.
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
        return failed(TOutcome::Ledger, QStringLiteral("ledger %1: no such file").arg(spec->path));
    ledger = std::make_unique<TLedger>();
    if (!ledger->open(*spec, access))
        return failed(TOutcome::Ledger, ledger->lastError());
    return std::nullopt;
}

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

QString hexText(const TParamBlock& block)
{
    return QString::fromStdString(BytesToHex(block.bytes.data(), block.bytes.size()));
}

QString offsetText(const QDateTime& utc)
{
    const int seconds = utc.toLocalTime().offsetFromUtc();
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(QChar(seconds < 0 ? u'-' : u'+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Outputs show local time with its offset from UTC.
QString isoLocal(const QDateTime& utc)
{
    if (!utc.isValid())
        return {};
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + offsetText(utc);
}

QString plainLocal(const QDateTime& utc)
{
    return utc.isValid() ? utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                         : QString();
}

QString shownLocal(const QDateTime& utc)
{
    return plainLocal(utc) + u' ' + offsetText(utc);
}

QJsonObject recordJson(const TLedgerRecord& r)
{
    return QJsonObject{
        {"id", r.id},
        {"started", isoLocal(r.started)},
        {"ended", r.ended.isValid() ? QJsonValue(isoLocal(r.ended)) : QJsonValue()},
        {"station", r.station},
        {"port", r.port},
        {"operator", r.operatorName},
        {"tool_version", r.toolVersion},
        {"profile", r.profileName},
        {"profile_sha256", r.profileSha256},
        {"model", r.model},
        {"version", r.version},
        {"net_id", netIdHex(r.netId)},
        {"node_id", nodeIdHex(r.nodeId)},
        {"result", ledgerResultName(r.result)},
        {"message", r.message},
        {"written", parametersJson(r.written)},
        {"read_back", r.readBack ? QJsonValue(parametersJson(*r.readBack)) : QJsonValue()},
        {"unit_id", r.unitId},
        {"release", r.release ? QJsonValue(QJsonObject{{"by", r.release->by},
                                                       {"reason", r.release->reason},
                                                       {"at", isoLocal(r.release->at)},
                                                       {"how", releaseHowName(r.release->how)},
                                                       {"was", ledgerResultName(r.release->was)}})
                              : QJsonValue()},
    };
}

QString recordLine(const TLedgerRecord& r)
{
    return QStringLiteral("%1 %2  record %3  %4  %5  station %6  port %7  %8\n")
        .arg(netIdHex(r.netId), nodeIdHex(r.nodeId))
        .arg(r.id)
        .arg(ledgerResultName(r.result), shownLocal(r.started), r.station, r.port, r.message);
}

// Both IDs as --net-id and --node-id give them.
bool readIds(const QCommandLineParser& parser, quint32& netId, quint16& nodeId, QString& error)
{
    TParamBlock scratch{};
    for (const char* name : {"net_id", "node_id"}) {
        QString option = QString::fromLatin1(name).replace(u'_', u'-');
        if (!parser.isSet(option)) {
            error = QStringLiteral("release: --net-id and --node-id are required");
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

// ---- Report ----

using TCounts = QMap<TLedgerResult, int>;

struct TReport
{
    TCounts modules;
    QMap<std::pair<QString, QString>, TCounts> byDay;  // (local day, station)
    QMap<std::pair<QString, QString>, TCounts> byHour; // (local hour, station)
    QMap<quint32, QList<quint16>> held;                // NET ID → held NODE IDs, ascending
    QList<QList<TLedgerRecord>> duplicates;            // ok records sharing one NODE ID
    QList<TLedgerRecord> reserved;                     // unknown records
};

TReport buildReport(const QList<TLedgerRecord>& selected, const QList<TLedgerRecord>& all)
{
    TReport report;
    for (const TLedgerRecord& r : selected) {
        ++report.modules[r.result];
        const QDateTime local = r.started.toLocalTime();
        ++report.byDay[{local.toString(QStringLiteral("yyyy-MM-dd")), r.station}][r.result];
        ++report.byHour[{local.toString(QStringLiteral("yyyy-MM-dd HH:00")), r.station}][r.result];
        if (holdsNodeId(r.result))
            report.held[r.netId] << r.nodeId;
    }
    for (QList<quint16>& ids : report.held) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    // The state of the whole ledger, whatever the period asked for.
    QMap<std::pair<quint32, quint16>, QList<TLedgerRecord>> ok;
    for (const TLedgerRecord& r : all) {
        if (r.result == TLedgerResult::Ok)
            ok[{r.netId, r.nodeId}] << r;
        if (r.result == TLedgerResult::Unknown)
            report.reserved << r;
    }
    for (const QList<TLedgerRecord>& records : ok)
        if (records.size() > 1)
            report.duplicates << records;
    return report;
}

// "0100-0163, 0200" for the IDs given in ascending order.
QStringList idRanges(const QList<quint16>& ids)
{
    QStringList ranges;
    for (qsizetype i = 0; i < ids.size();) {
        qsizetype j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1)
            ++j;
        ranges << (i == j ? nodeIdHex(ids[i])
                          : QStringLiteral("%1-%2").arg(nodeIdHex(ids[i]), nodeIdHex(ids[j])));
        i = j + 1;
    }
    return ranges;
}

QJsonObject countsJson(const TCounts& counts, bool withZeros)
{
    QJsonObject object;
    for (const TLedgerResult result : allLedgerResults())
        if (withZeros || counts.value(result))
            object.insert(ledgerResultName(result), counts.value(result));
    return object;
}

QString countsText(const TCounts& counts)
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
        .arg(nodeIdHex(records.first().nodeId), netIdHex(records.first().netId))
        .arg(records.size())
        .arg(ids.join(QStringLiteral(", ")));
}

QJsonObject reportJson(const TReport& report, const QString& ledger)
{
    const auto groups = [](const QMap<std::pair<QString, QString>, TCounts>& map, const char* key) {
        QJsonArray array;
        for (auto it = map.begin(); it != map.end(); ++it)
            array.append(QJsonObject{{QLatin1String(key), it.key().first},
                                     {"station", it.key().second},
                                     {"results", countsJson(it.value(), false)}});
        return array;
    };
    QJsonArray ranges;
    for (auto it = report.held.begin(); it != report.held.end(); ++it)
        ranges.append(QJsonObject{{"net_id", netIdHex(it.key())},
                                  {"node_ids", QJsonArray::fromStringList(idRanges(it.value()))}});
    QJsonArray duplicates;
    for (const QList<TLedgerRecord>& records : report.duplicates) {
        QJsonArray ids;
        for (const TLedgerRecord& r : records)
            ids.append(r.id);
        duplicates.append(QJsonObject{{"net_id", netIdHex(records.first().netId)},
                                      {"node_id", nodeIdHex(records.first().nodeId)},
                                      {"records", ids}});
    }
    QJsonArray reserved;
    for (const TLedgerRecord& r : report.reserved)
        reserved.append(recordJson(r));
    return QJsonObject{{"ledger", ledger},
                       {"modules", countsJson(report.modules, true)},
                       {"by_day", groups(report.byDay, "day")},
                       {"by_hour", groups(report.byHour, "hour")},
                       {"held", ranges},
                       {"duplicates", duplicates},
                       {"reserved", reserved}};
}

QString reportText(const TReport& report, const QString& ledger)
{
    QString text =
        QStringLiteral("Ledger %1\nModules: %2\n").arg(ledger, countsText(report.modules));
    text += QStringLiteral("\nBy day and station:\n");
    for (auto it = report.byDay.begin(); it != report.byDay.end(); ++it)
        text += QStringLiteral("  %1  %2  %3\n")
                    .arg(it.key().first, it.key().second, countsText(it.value()));
    text += QStringLiteral("\nPer hour and station:\n");
    for (auto it = report.byHour.begin(); it != report.byHour.end(); ++it)
        text += QStringLiteral("  %1  %2  %3\n")
                    .arg(it.key().first, it.key().second, countsText(it.value()));
    text += QStringLiteral("\nNODE IDs held, per NET ID:\n");
    for (auto it = report.held.begin(); it != report.held.end(); ++it)
        text += QStringLiteral("  %1  %2\n")
                    .arg(netIdHex(it.key()), idRanges(it.value()).join(QStringLiteral(", ")));
    if (report.duplicates.isEmpty())
        text += QStringLiteral("\nNODE IDs held by more than one ok record: none\n");
    else {
        text += QStringLiteral("\n!!! NODE IDs HELD BY MORE THAN ONE OK RECORD !!!\n");
        for (const QList<TLedgerRecord>& records : report.duplicates)
            text += QStringLiteral("!!! %1\n").arg(duplicateText(records));
    }
    text += QStringLiteral("\nReserved (unknown), waiting for 'netmodctl release': %1\n")
                .arg(report.reserved.size());
    for (const TLedgerRecord& r : report.reserved)
        text += QStringLiteral("  ") + recordLine(r);
    return text;
}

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
    for (const TCounts& counts : report.byHour) {
        int total = 0;
        for (const int n : counts)
            total += n;
        most = std::max(most, total);
    }
    const int bar = 14, gap = 4, group = int(stations.size()) * (bar + 2) + 3 * gap;
    const int plotHeight = 200, left = 40, top = 10, bottom = 40;
    const int width = left + int(hours.size()) * group + 160;
    const int height = top + plotHeight + bottom;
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
            const TCounts counts = report.byHour.value({hours[h], stations[s]});
            int y = top + plotHeight;
            for (const TResultColour& c : ResultColours) {
                const int n = counts.value(c.result);
                if (n == 0)
                    continue;
                const int rh = std::max(1, n * plotHeight / most);
                y -= rh;
                rect(x0 + gap + s * (bar + 2), y, bar, rh, QLatin1String(c.colour),
                     QStringLiteral("%1 %2: %3 %4")
                         .arg(hours[h], stations[s], ledgerResultName(c.result))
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
    const int legendX = left + int(hours.size()) * group + 10;
    for (int s = 0; s < stations.size(); ++s, y += 14)
        label(legendX, y + 10, QStringLiteral("bar %1: station %2").arg(s + 1).arg(stations[s]));
    for (const TResultColour& c : ResultColours) {
        rect(legendX, y, 10, 10, QLatin1String(c.colour), {});
        label(legendX + 14, y + 9, ledgerResultName(c.result));
        y += 14;
    }
    w.writeEndElement();
}

QByteArray reportHtml(const TReport& report, const QString& ledger)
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
    w.writeTextElement(QStringLiteral("p"),
                       QStringLiteral("Ledger %1, made %2")
                           .arg(ledger, shownLocal(QDateTime::currentDateTimeUtc())));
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
        rows << QStringList{it.key().first, it.key().second, countsText(it.value())};
    w.writeTextElement(QStringLiteral("h2"), QStringLiteral("By day and station"));
    table({QStringLiteral("Day"), QStringLiteral("Station"), QStringLiteral("Modules")}, rows);
    rows.clear();
    for (auto it = report.held.begin(); it != report.held.end(); ++it)
        rows << QStringList{netIdHex(it.key()), idRanges(it.value()).join(QStringLiteral(", "))};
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
    rows.clear();
    for (const TLedgerRecord& r : report.reserved)
        rows << QStringList{netIdHex(r.netId),
                            nodeIdHex(r.nodeId),
                            QString::number(r.id),
                            shownLocal(r.started),
                            r.station,
                            r.port,
                            r.message};
    w.writeTextElement(QStringLiteral("h2"),
                       QStringLiteral("Reserved (unknown), waiting for netmodctl release"));
    table({QStringLiteral("NET ID"), QStringLiteral("NODE ID"), QStringLiteral("Record"),
           QStringLiteral("Started"), QStringLiteral("Station"), QStringLiteral("Port"),
           QStringLiteral("Message")},
          rows);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return html;
}

// Writes a file a user keeps whole or not at all.
std::optional<TEnd> saveFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return failed(TOutcome::File,
                      QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return std::nullopt;
}

// ---- Export ----

// Every text cell as a formula giving that text: LibreOffice and Gnumeric
// then keep 01E5 and 0209 as typed, and nothing from a module becomes a live
// formula. A quote inside is CHAR(34), which both read alike. Times are left
// bare so that both read them as date-times.
QString csvText(const QString& text)
{
    if (text.isEmpty())
        return {};
    const QString formula =
        QStringLiteral("=\"%1\"").arg(text.split(u'"').join(QStringLiteral("\"&CHAR(34)&\"")));
    return u'"' + QString(formula).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

QString csvValue(const QJsonValue& value)
{
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 12);
    return csvText(value.toString());
}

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
        header << QString::fromLatin1(name.data(), qsizetype(name.size()));
    header << QStringLiteral("read_back");
    QByteArray csv = header.join(u',').toUtf8() + "\r\n";
    for (const TLedgerRecord& r : records) {
        QStringList row{QString::number(r.id),
                        plainLocal(r.started),
                        csvText(offsetText(r.started)),
                        plainLocal(r.ended),
                        r.ended.isValid() ? csvText(offsetText(r.ended)) : QString(),
                        csvText(r.station),
                        csvText(r.port),
                        csvText(r.operatorName),
                        csvText(r.toolVersion),
                        csvText(r.profileName),
                        csvText(r.profileSha256),
                        csvText(r.model),
                        csvText(r.version),
                        csvText(ledgerResultName(r.result)),
                        csvText(r.message)};
        const QJsonObject parameters = parametersJson(r.written);
        for (const std::string_view name : ParamNames)
            row << csvValue(parameters.value(QLatin1String(name.data(), qsizetype(name.size()))));
        row << (r.readBack ? csvText(hexText(*r.readBack)) : QString());
        csv += row.join(u',').toUtf8() + "\r\n";
    }
    return csv;
}

} // namespace

void addLedgerOption(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("ledger"),
                      QStringLiteral("The ledger: a SQLite file, postgresql://user@host[:port]/"
                                     "dbname (password in ~/.pgpass or PGPASSWORD). Default: "
                                     "$NETMODCTL_LEDGER, else %1.")
                          .arg(defaultLedgerPath()),
                      QStringLiteral("SPEC")});
}

void addReleaseOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        parser.applicationDescription() +
        QStringLiteral("\n\nResults (\"result\" in JSON):\n"
                       "  released      the record that held the NODE ID is marked released; the\n"
                       "                NODE ID is free (exit 0)\n"
                       "  nothing-held  no record holds it; nothing changed (exit 0)\n"
                       "  held          an ok record holds it (a configured module), or a pending\n"
                       "                one (a station may be writing it now) and --force was not\n"
                       "                given; nothing changed (exit 2)"));
    parser.addOption({QStringLiteral("net-id"), QStringLiteral("NET ID, hex, 1 to 8 digits."),
                      QStringLiteral("HEX")});
    parser.addOption({QStringLiteral("node-id"), QStringLiteral("NODE ID, hex, 1 to 4 digits."),
                      QStringLiteral("HEX")});
    parser.addOption({QStringLiteral("force"),
                      QStringLiteral("Free a pending record too: only once no station can still "
                                     "be writing its module.")});
    addLedgerOption(parser);
}

TEnd runRelease(const QCommandLineParser& parser)
{
    quint32 netId = 0;
    quint16 nodeId = 0;
    QString error;
    if (!readIds(parser, netId, nodeId, error))
        return failed(TOutcome::Usage, error);
    std::unique_ptr<TLedger> ledger;
    if (auto failure = openLedger(parser, ledger, TLedgerAccess::ReadWrite))
        return *failure;
    const QString ids =
        QStringLiteral("NODE ID %1 of NET ID %2").arg(nodeIdHex(nodeId), netIdHex(netId));
    TLedgerRecord record;
    TLedgerRelease release;
    release.by = QStringLiteral("%1@%2").arg(
        qEnvironmentVariable("USER", qEnvironmentVariable("LOGNAME", QStringLiteral("unnamed"))),
        QSysInfo::machineHostName());
    release.how = TReleaseHow::Forced;
    switch (
        ledger->release(netId, nodeId, release, record, parser.isSet(QStringLiteral("force")))) {
    case TReleaseStatus::Failed:
        return failed(TOutcome::Ledger, ledger->lastError());
    case TReleaseStatus::NothingHeld:
        return {TOutcome::Ok,
                QStringLiteral("No record holds %1; nothing to free.").arg(ids),
                {},
                QJsonObject{{"result", "nothing-held"}}};
    case TReleaseStatus::RefusedOk:
        return failed(TOutcome::Held,
                      QStringLiteral("%1 is held by ok record %2 (a configured module, %3 at "
                                     "station %4); not freed")
                          .arg(ids)
                          .arg(record.id)
                          .arg(shownLocal(record.started), record.station),
                      {{"record", recordJson(record)}});
    case TReleaseStatus::RefusedPending:
        return failed(TOutcome::Held,
                      QStringLiteral("%1 is held by pending record %2 (started %3 at station %4, "
                                     "port %5): that station may be writing its module now; not "
                                     "freed (--force frees it once no station can be)")
                          .arg(ids)
                          .arg(record.id)
                          .arg(shownLocal(record.started), record.station, record.port),
                      {{"record", recordJson(record)}});
    case TReleaseStatus::Released:
        break;
    }
    return {TOutcome::Ok,
            {},
            QStringLiteral("Released %1, held by: %2").arg(ids, recordLine(record)),
            QJsonObject{{"result", "released"}, {"record", recordJson(record)}}};
}

void addReportOptions(QCommandLineParser& parser)
{
    addPeriodOptions(parser);
    parser.addOption({QStringLiteral("html"),
                      QStringLiteral("Also write the report as one HTML page, with a chart."),
                      QStringLiteral("FILE")});
    addLedgerOption(parser);
}

TEnd runReport(const QCommandLineParser& parser)
{
    std::unique_ptr<TLedger> ledger;
    QList<TLedgerRecord> selected;
    if (auto failure = readRecords(parser, ledger, selected))
        return *failure;
    const std::optional<QList<TLedgerRecord>> all = ledger->records({});
    if (!all)
        return failed(TOutcome::Ledger, ledger->lastError());
    const TReport report = buildReport(selected, *all);
    if (parser.isSet(QStringLiteral("html")))
        if (auto failure = saveFile(parser.value(QStringLiteral("html")),
                                    reportHtml(report, ledger->description())))
            return *failure;
    for (const QList<TLedgerRecord>& records : report.duplicates)
        printErr(QStringLiteral("netmodctl: WARNING: %1\n").arg(duplicateText(records)));
    return {TOutcome::Ok,
            {},
            reportText(report, ledger->description()),
            reportJson(report, ledger->description())};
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

TEnd runExport(const QCommandLineParser& parser)
{
    const QStringList files = parser.positionalArguments().mid(1);
    if (files.size() > 1)
        return failed(TOutcome::Usage, QStringLiteral("export: give at most one FILE"));
    const bool json = parser.isSet(QStringLiteral("json"));
    const QString format = parser.isSet(QStringLiteral("format"))
                               ? parser.value(QStringLiteral("format"))
                               : QString::fromLatin1(json && files.isEmpty() ? "json" : "csv");
    if (format != QLatin1String("csv") && format != QLatin1String("json"))
        return failed(TOutcome::Usage, QStringLiteral("--format: give csv or json"));
    // stdout holds one JSON object with --json, never CSV.
    if (json && format == QLatin1String("csv") && files.isEmpty())
        return failed(TOutcome::Usage,
                      QStringLiteral("export: --json and --format csv need a FILE for the CSV"));
    std::unique_ptr<TLedger> ledger;
    QList<TLedgerRecord> records;
    if (auto failure = readRecords(parser, ledger, records))
        return *failure;
    QJsonObject document;
    QByteArray bytes;
    if (format == QLatin1String("csv")) {
        bytes = exportCsv(records);
    } else {
        QJsonArray array;
        for (const TLedgerRecord& r : records)
            array.append(recordJson(r));
        document = {{"ledger", ledger->description()}, {"records", array}};
        bytes = jsonText(document);
    }
    if (files.isEmpty())
        return {TOutcome::Ok, {}, QString::fromUtf8(bytes), document};
    if (auto failure = saveFile(files.first(), bytes))
        return *failure;
    return {TOutcome::Ok,
            {},
            {},
            QJsonObject{{"file", files.first()},
                        {"format", format},
                        {"records", qsizetype(records.size())}}};
}
