/*
 * Formats a trace as text and prints nothing itself: one line ties zero to a clock time, the
 * others count milliseconds from it.
 */
#include "UTrace.h"

#include "ULocalTime.h"
#include "protocol/UFrames.h"

QString traceStartLine(const QDateTime& zero)
{
    return QStringLiteral("0 = %1\n").arg(localTimeIso(zero, TTimePrecision::Milliseconds));
}

QString traceLine(qint64 elapsedMs, char direction, const QByteArray& bytes)
{
    QString line = QString::number(elapsedMs) + u' ' + QLatin1Char(direction) + u' ';
    // Only bytes marked '>' are looked up by name. Bytes 41 0D marked '<' at 12 ms give "12 < 41
    // 0D".
    if (direction == '>') {
        const std::string_view name = frameName(std::string_view(bytes.data(), bytes.size()));
        if (!name.empty())
            line += QLatin1String(name.data(), qsizetype(name.size())) + u' ';
    }
    return line + QString::fromLatin1(bytes.toHex(' ').toUpper()) + u'\n';
}
