#include "UCsvCell.h"

#include <QRegularExpression>

namespace {

bool needsQuotes(const QString& text)
{
    return text.contains(u',') || text.contains(u'"') || text.contains(u'\n') ||
           text.contains(u'\r');
}

// Digits with what numbers, dates, times, fractions, percentages and money
// are written with: 0100, 1E10, 01E5, 1.50, 12:30, 3 1/2, 5%, (5), $5, 2026-12-15.
bool readsAsNumberOrDate(const QString& text)
{
    static const QRegularExpression numberLike(
        QStringLiteral(R"(^[\s0-9.,:/%()+\-eE$€£¥]*[0-9][\s0-9.,:/%()+\-eE$€£¥]*$)"));
    // Dec 2026, 1-Jan, 15 December 2026.
    static const QRegularExpression monthDate(
        QStringLiteral(R"(^(?=.*[0-9])[\s0-9.,/\-]*(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|)"
                       R"(dec)[a-z]*\.?[\s0-9.,/\-]*$)"),
        QRegularExpression::CaseInsensitiveOption);
    return numberLike.match(text).hasMatch() || monthDate.match(text).hasMatch();
}

bool readsAsOtherValue(const QString& text)
{
    static const QRegularExpression value(
        QStringLiteral(R"(^\s*(true|false|#N/A|#DIV/0!|#VALUE!|#REF!|#NAME\?|#NUM!|#NULL!)\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    return value.match(text).hasMatch();
}

bool startsFormula(const QString& text)
{
    return !text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front());
}

} // namespace

bool spreadsheetWouldChange(const QString& text)
{
    return startsFormula(text) || readsAsNumberOrDate(text) || readsAsOtherValue(text);
}

QString csvValueCell(const QString& text)
{
    if (!needsQuotes(text))
        return text;
    return u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

QString csvTextCell(const QString& text)
{
    if (!spreadsheetWouldChange(text))
        return csvValueCell(text);
    // A quote inside is CHAR(34): Gnumeric takes "" inside a formula's string
    // for the end of it, and both read CHAR(34) alike.
    const QString formula =
        QStringLiteral("=\"%1\"").arg(text.split(u'"').join(QStringLiteral("\"&CHAR(34)&\"")));
    return csvValueCell(formula);
}
