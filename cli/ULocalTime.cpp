/*
 * Formats times for logs and for people: each function converts to local time first, and the ones
 * with an offset append what utcOffset gives for that same instant. An invalid time yields empty
 * text throughout.
 */
#include "ULocalTime.h"

#include <cstdlib>

namespace {

QString localText(const QDateTime& time, const QString& format)
{
    return time.isValid() ? time.toLocalTime().toString(format) : QString();
}

} // namespace

QString utcOffset(const QDateTime& time)
{
    if (!time.isValid())
        return {};
    const int seconds = time.toLocalTime().offsetFromUtc();
    // The sign is set apart before dividing, or an offset under an hour would lose it: -1800 s
    // gives 30 minutes and "-00:30".
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(QChar(seconds < 0 ? u'-' : u'+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString localTimeIso(const QDateTime& time, TTimePrecision precision)
{
    const QString format = precision == TTimePrecision::Milliseconds
                               ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                               : QStringLiteral("yyyy-MM-ddTHH:mm:ss");
    return localText(time, format) + utcOffset(time);
}

QString localTimeShown(const QDateTime& time)
{
    return time.isValid() ? localDateTime(time) + u' ' + utcOffset(time) : QString();
}

QString localDateTime(const QDateTime& time)
{
    return localText(time, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString localDay(const QDateTime& time)
{
    return localText(time, QStringLiteral("yyyy-MM-dd"));
}

QString localHour(const QDateTime& time)
{
    // The minutes are literal zeros, so 08:47 becomes 08:00.
    return localText(time, QStringLiteral("yyyy-MM-dd HH:00"));
}
