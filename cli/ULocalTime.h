#pragma once

#include <QDateTime>
#include <QString>

// Times are kept in UTC and shown in local time with the offset from UTC
// spelled out, also at UTC ("+00:00", never "Z"). Each gives an empty text for
// an invalid time.

enum class TTimePrecision
{
    Seconds,
    Milliseconds
};

// "2026-12-15T08:00:00+01:00": logs, JSON, traces.
QString localTimeIso(const QDateTime& time, TTimePrecision precision = TTimePrecision::Seconds);
// "2026-12-15 08:00:00 +01:00": text for people.
QString localTimeShown(const QDateTime& time);
// "2026-12-15 08:00:00", which spreadsheets read as a date-time, and "+01:00",
// for a column of its own beside it.
QString localDateTime(const QDateTime& time);
QString utcOffset(const QDateTime& time);
// "2026-12-15" and "2026-12-15 08:00": the local day and hour a time falls in.
QString localDay(const QDateTime& time);
QString localHour(const QDateTime& time);
