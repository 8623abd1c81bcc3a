#pragma once

// The CSV files netmodctl writes, read back cell by cell as a spreadsheet
// would show them: RFC 4180 quoting undone, and a text kept as a formula
// (="0100", with CHAR(34) for a quote) read as that text.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>

namespace csvreader {

inline QByteArray cellText(const QByteArray& cell)
{
    if (!cell.startsWith("=\"") || !cell.endsWith('"'))
        return cell;
    QByteArray text = cell.mid(2, cell.size() - 3);
    return text.replace("\"&CHAR(34)&\"", "\"");
}

enum class TCells
{
    AsShown,  // a text kept as a formula read as that text
    AsWritten // every cell as the file holds it, RFC 4180 quoting undone
};

// Every row, the header included; a file that ends with a newline has no empty
// row after it.
inline QList<QList<QByteArray>> csvRows(const QByteArray& csv, TCells cells = TCells::AsShown)
{
    const auto cellText = [cells](const QByteArray& cell) {
        return cells == TCells::AsShown ? csvreader::cellText(cell) : cell;
    };
    QList<QList<QByteArray>> rows;
    QList<QByteArray> row;
    QByteArray cell;
    bool quoted = false;
    for (qsizetype i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (quoted && c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
            cell += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ',') {
            row << cellText(std::exchange(cell, QByteArray()));
        } else if (!quoted && (c == '\n' || c == '\r')) {
            if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n')
                ++i;
            row << cellText(std::exchange(cell, QByteArray()));
            rows << std::exchange(row, {});
        } else {
            cell += c;
        }
    }
    if (!cell.isEmpty() || !row.isEmpty())
        rows << (row << cellText(cell));
    return rows;
}

// The rows of a CSV file after its header.
inline QList<QList<QByteArray>> csvDataRows(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QList<QByteArray>> rows = csvRows(file.readAll());
    if (!rows.isEmpty())
        rows.removeFirst();
    return rows;
}

// The file opened in Gnumeric and written back out by it as CSV, the way a
// person opening it would see each cell; nullopt when that failed.
inline std::optional<QList<QList<QByteArray>>> throughGnumeric(const QString& path)
{
    QTemporaryDir dir;
    const QString converted = dir.filePath(QStringLiteral("converted.csv"));
    QProcess ssconvert;
    ssconvert.start(QStringLiteral("ssconvert"),
                    {QStringLiteral("--export-type=Gnumeric_stf:stf_csv"), path, converted});
    if (!dir.isValid() || !ssconvert.waitForFinished(60000) || ssconvert.exitCode() != 0)
        return std::nullopt;
    QFile file(converted);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return csvRows(file.readAll(), TCells::AsWritten);
}

} // namespace csvreader
