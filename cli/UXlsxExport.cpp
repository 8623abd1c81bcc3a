/*
 * Builds the workbook in a scratch folder with libxlsxwriter and returns its bytes. exportXlsx
 * starts the workbook, fillWorkbook adds formats and sheets and fills them, then the file is
 * closed, read back and checked. One TWriter passes through the sheet writers and keeps their
 * first error, so they run on after a failed write and fillWorkbook reports it at the end. The two
 * counting sheets group records with countBy, and the hourly one also supplies the cells of the
 * chart shown on the summary.
 */
#include "UXlsxExport.h"

#include "UExport.h"
#include "ULocalTime.h"
#include "UTerminalText.h"
#include "UYield.h"
#include "UZipCheck.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cerrno>
#include <cstring>
#include <map>
#include <xlsxwriter.h>

namespace {

const char* const Records = "records";
const char* const Summary = "summary";
// Also names the sheet inside the chart's ranges, so sheet and series must go on sharing this
// constant.
const char* const ByHour = "by hour";

// The first error of a sheet's writes is the one to tell.
struct TWriter
{
    lxw_error first = LXW_NO_ERROR;
    void operator()(lxw_error error)
    {
        if (first == LXW_NO_ERROR)
            first = error;
    }
};

// The workbook owns the formats and frees them in workbook_close, so these pointers must not be
// used after it.
struct TFormats
{
    lxw_format* header;
    lxw_format* dateTime;
    lxw_format* day;
    lxw_format* percent;
};

// A spreadsheet date-time carries no zone, so the conversion to local time has to happen here.
// Milliseconds are dropped: 12:00:05.900 becomes 12:00:05.
lxw_datetime localCell(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    return {local.date().year(), local.date().month(),  local.date().day(),
            local.time().hour(), local.time().minute(), double(local.time().second())};
}

void writeText(TWriter& w, lxw_worksheet* sheet, int row, int col, const QString& text,
               lxw_format* format = nullptr)
{
    // The UTF-8 bytes are a temporary that lives until this statement ends. A null format means
    // the default one.
    w(worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(col), text.toUtf8().constData(),
                             format));
}

// The local zone as the times' header shows it: its name where the system
// has one, and every offset from UTC the exported times have.
QString zoneText(const QList<TLedgerRecord>& records)
{
    QStringList offsets;
    for (const TLedgerRecord& r : records)
        for (const QDateTime& t : {r.started, r.ended})
            if (t.isValid() && !offsets.contains(utcOffset(t)))
                offsets << utcOffset(t);
    // Sorted as text, so the header does not depend on the order of the records. Records on both
    // sides of a clock change give two offsets, joined by a slash.
    offsets.sort();
    QStringList parts;
    if (const QByteArray name = QTimeZone::systemTimeZoneId(); !name.isEmpty())
        parts << QString::fromUtf8(name);
    if (!offsets.isEmpty())
        parts << QStringLiteral("UTC") + offsets.join(u'/');
    return parts.join(QStringLiteral(", "));
}

void writeRecords(TWriter& w, lxw_worksheet* sheet, const QList<TLedgerRecord>& records,
                  const TFormats& f)
{
    const QList<TExportColumn> columns = exportColumns();
    const QString zone = zoneText(records);
    for (qsizetype c = 0; c < columns.size(); ++c) {
        const QString name = columns[c].time && !zone.isEmpty()
                                 ? QStringLiteral("%1 (local time, %2)").arg(columns[c].name, zone)
                                 : columns[c].name;
        writeText(w, sheet, 0, int(c), name, f.header);
        // A time as yyyy-mm-dd hh:mm:ss takes 19 characters, which a width of 20 holds.
        w(worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), columns[c].time ? 20 : 12,
                               nullptr));
    }
    int row = 1;
    for (const TLedgerRecord& r : records) {
        // Cells are matched to headers by position alone, so exportRow must keep the order of
        // exportColumns.
        const QList<TExportCell> cells = exportRow(r);
        for (qsizetype c = 0; c < cells.size(); ++c) {
            const TExportCell& cell = cells[c];
            switch (cell.kind) {
            case TExportCell::TKind::Empty:
                // Nothing is written, but the column still advances, so later cells stay under
                // their own headers.
                break;
            case TExportCell::TKind::Number:
                w(worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(c), cell.number,
                                         nullptr));
                break;
            case TExportCell::TKind::Time: {
                lxw_datetime time = localCell(cell.time);
                w(worksheet_write_datetime(sheet, lxw_row_t(row), lxw_col_t(c), &time, f.dateTime));
                break;
            }
            case TExportCell::TKind::Text:
                writeText(w, sheet, row, int(c), cell.text);
                break;
            }
        }
        ++row;
    }
    worksheet_freeze_panes(sheet, 1, 0);
    // row is the next free row here: two records leave it at 3 and the filter covers rows 0 to 2.
    // Without records it covers the header alone.
    w(worksheet_autofilter(sheet, 0, 0, lxw_row_t(std::max(row - 1, 0)),
                           lxw_col_t(columns.size() - 1)));
}

// Counts by result of each (local day or hour, station), in time order.
using TCounts = std::map<std::pair<QString, QString>, TResultCounts>;

// A record belongs to the period it started in: one that runs from 23:59 past midnight counts for
// the earlier day. A group exists only if a record falls in it, so idle periods get no row. The
// map sorts by the period's text, so that text must sort as time does.
TCounts countBy(const QList<TLedgerRecord>& records, QString (*period)(const QDateTime&))
{
    TCounts counts;
    for (const TLedgerRecord& r : records)
        ++counts[{period(r.started), r.station}][r.result];
    return counts;
}

// Unlike failureCauses, this keeps `already`, so the summary shows those records although they do
// not count in the yield.
QList<TLedgerResult> otherResults()
{
    QList<TLedgerResult> results = allLedgerResults();
    results.removeAll(TLedgerResult::Ok);
    return results;
}

void writeHeader(TWriter& w, lxw_worksheet* sheet, const QStringList& names, lxw_format* format)
{
    for (qsizetype c = 0; c < names.size(); ++c)
        writeText(w, sheet, 0, int(c), names[c], format);
    // The last column is size - 1, so names must not be empty.
    w(worksheet_set_column(sheet, 0, lxw_col_t(names.size() - 1), 12, nullptr));
    worksheet_freeze_panes(sheet, 1, 0);
}

void writeSummary(TWriter& w, lxw_worksheet* sheet, const QList<TLedgerRecord>& records,
                  const TFormats& f)
{
    QStringList names{QStringLiteral("day"), QStringLiteral("station"), QStringLiteral("modules"),
                      QStringLiteral("ok"), QStringLiteral("yield")};
    for (const TLedgerResult result : otherResults())
        names << ledgerResultName(result);
    writeHeader(w, sheet, names, f.header);
    int row = 1;
    for (const auto& [key, counted] : countBy(records, localDay)) {
        // A structured binding cannot be captured by every compiler we build with.
        const auto& results = counted;
        // The group's key is text; it is parsed back so that the cell holds a real date to sort
        // and filter by. This needs localDay to return an ISO date.
        const QDate day = QDate::fromString(key.first, Qt::ISODate);
        lxw_datetime date{day.year(), day.month(), day.day(), 0, 0, 0};
        w(worksheet_write_datetime(sheet, lxw_row_t(row), 0, &date, f.day));
        writeText(w, sheet, row, 1, escaped(key.second));
        // Nine ok, one failure and two `already` give 10 modules, 9 ok and a yield of 0.9, shown
        // as 90.0%.
        const TYield yield = yieldOf(results);
        w(worksheet_write_number(sheet, lxw_row_t(row), 2, yield.modules, nullptr));
        w(worksheet_write_number(sheet, lxw_row_t(row), 3, yield.ok, nullptr));
        // Exact, for the sheet to compute with; a day of `already` records
        // alone has no yield and leaves the cell empty.
        if (yield.modules > 0)
            w(worksheet_write_number(sheet, lxw_row_t(row), 4, double(yield.ok) / yield.modules,
                                     f.percent));
        // The first column after the five fixed ones. This loop must walk the same list as the one
        // that made the headers, zeros included.
        int col = 5;
        for (const TLedgerResult result : otherResults())
            w(worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(col++), results.value(result),
                                     nullptr));
        ++row;
    }
    w(worksheet_autofilter(sheet, 0, 0, lxw_row_t(std::max(row - 1, 0)),
                           lxw_col_t(names.size() - 1)));
}

// The table the chart draws: one row per hour and station, a column per
// result. Returns the results that occur, with their columns.
QList<std::pair<TLedgerResult, int>> writeByHour(TWriter& w, lxw_worksheet* sheet,
                                                 const QList<TLedgerRecord>& records,
                                                 const TFormats& f, int& rows)
{
    QStringList names{QStringLiteral("hour"), QStringLiteral("station")};
    QList<std::pair<TLedgerResult, int>> present;
    for (const TLedgerResult result : allLedgerResults())
        names << ledgerResultName(result);
    writeHeader(w, sheet, names, f.header);
    // Grouped as in the summary, but by hour.
    const TCounts counts = countBy(records, localHour);
    QSet<TLedgerResult> seen;
    int row = 1;
    for (const auto& [key, results] : counts) {
        writeText(w, sheet, row, 0, key.first);
        writeText(w, sheet, row, 1, escaped(key.second));
        int col = 2;
        for (const TLedgerResult result : allLedgerResults()) {
            const int n = results.value(result);
            w(worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(col++), n, nullptr));
            // Collected over all rows, since a result missing in one hour may occur in another.
            if (n > 0)
                seen << result;
        }
        ++row;
    }
    // A second pass gives each result once and in table order, whatever row it first occurred in.
    // If only the second result of the list occurs, the answer is that one with column 3.
    int col = 2;
    for (const TLedgerResult result : allLedgerResults()) {
        if (seen.contains(result))
            present.append({result, col});
        ++col;
    }
    // The last data row, which is also the number of groups: two groups leave row at 3 and give 2.
    // Without records it is 0.
    rows = row - 1;
    return present;
}

// The series refer to cells of the hourly sheet from row 1 to `rows`, so `rows` must be at least 1
// and the columns must be those writeByHour returned.
void addChart(lxw_workbook* book, lxw_worksheet* sheet,
              const QList<std::pair<TLedgerResult, int>>& series, int rows)
{
    lxw_chart* chart = workbook_add_chart(book, LXW_CHART_COLUMN_STACKED);
    for (const auto& [result, col] : series) {
        lxw_chart_series* s = chart_add_series(chart, nullptr, nullptr);
        // Hour and station: two levels of categories.
        chart_series_set_categories(s, ByHour, 1, 0, lxw_row_t(rows), 1);
        // Rows and columns count from 0: column 3 with 5 rows is D2:D6. The name comes from the
        // header cell above, D1.
        chart_series_set_values(s, ByHour, 1, lxw_col_t(col), lxw_row_t(rows), lxw_col_t(col));
        chart_series_set_name_range(s, ByHour, 0, lxw_col_t(col));
        // Only ok gets a fixed colour; the other series keep the library's defaults.
        if (result == TLedgerResult::Ok) {
            lxw_chart_fill green{};
            green.color = 0x2E7D32;
            chart_series_set_fill(s, &green);
        }
    }
    chart_title_set_name(chart, "Modules per hour and station, by result");
    chart_axis_set_name(chart->y_axis, "modules");
    chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
    // The chart starts at column 16. The summary takes five columns and one per result other than
    // ok, so with more than eleven of those it would reach under the chart.
    lxw_chart_options place{};
    place.x_scale = 2;
    place.y_scale = 1.5;
    // Right of the summary's columns.
    worksheet_insert_chart_opt(sheet, 1, 16, chart, &place);
}

std::optional<QString> fillWorkbook(lxw_workbook* book, const QList<TLedgerRecord>& records)
{
    // The fields share one type, so the compiler would not notice a changed order; each is told
    // apart only by the settings below.
    TFormats f{workbook_add_format(book), workbook_add_format(book), workbook_add_format(book),
               workbook_add_format(book)};
    format_set_bold(f.header);
    format_set_num_format(f.dateTime, "yyyy-mm-dd hh:mm:ss");
    format_set_num_format(f.day, "yyyy-mm-dd");
    format_set_num_format(f.percent, "0.0%");
    // The sheets' tabs follow the order in which they are added.
    lxw_worksheet* recordSheet = workbook_add_worksheet(book, Records);
    lxw_worksheet* summarySheet = workbook_add_worksheet(book, Summary);
    lxw_worksheet* hourSheet = workbook_add_worksheet(book, ByHour);
    TWriter w;
    writeRecords(w, recordSheet, records, f);
    writeSummary(w, summarySheet, records, f);
    int rows = 0;
    const auto series = writeByHour(w, hourSheet, records, f, rows);
    // Without groups there are no series, and a range from row 1 to row 0 would hold no data.
    if (rows > 0)
        addChart(book, summarySheet, series, rows);
    if (w.first != LXW_NO_ERROR)
        return QString::fromUtf8(lxw_strerror(w.first));
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> exportXlsx(const QList<TLedgerRecord>& records, QString& error)
{
    // The library writes a file by name; the bytes then go the way every
    // saved file goes.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        error = QStringLiteral("no temporary folder: %1").arg(scratch.errorString());
        return std::nullopt;
    }
    const QString path = scratch.filePath(QStringLiteral("export.xlsx"));
    // options keeps a bare pointer into this array, so it needs a name; a temporary would be gone
    // before the next call. The library's own temporary files then land in the scratch folder too.
    QByteArray tmpdir = QFile::encodeName(scratch.path());
    lxw_workbook_options options{};
    options.tmpdir = tmpdir.data();
    lxw_workbook* book = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    if (!book) {
        error = QStringLiteral("the spreadsheet library could not start a workbook");
        return std::nullopt;
    }
    // No return yet on failure: workbook_close also frees the workbook.
    const std::optional<QString> filled = fillWorkbook(book, records);
    // Cleared so that an older error is not taken for this one, and copied right after the close,
    // before other calls can change it.
    errno = 0;
    const lxw_error closed = workbook_close(book);
    const int reason = errno;
    // A failed fill came first and is the one told; errno belongs to the close and is added only
    // to its error.
    if (filled || closed != LXW_NO_ERROR) {
        error = filled ? *filled : QString::fromUtf8(lxw_strerror(closed));
        if (!filled && reason != 0)
            error += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(reason)));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    // The library does not check its writes to its own temporary files: a
    // full disk there gives a whole-looking workbook with parts cut short.
    const QByteArray bytes = file.readAll();
    // A read that yields nothing is caught here too, as an empty array has no zip directory.
    if (const std::optional<QString> damage = zipXmlDamage(bytes)) {
        error =
            QStringLiteral("the workbook came out damaged (%1), as on a full disk").arg(*damage);
        return std::nullopt;
    }
    return bytes;
}
