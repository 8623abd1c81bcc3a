#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// --trace: a first line with the wall-clock time its milliseconds count from,
// then one line per frame, written (>, with the command's name) or received (<).
QString traceStartLine(const QDateTime& zero);
QString traceLine(qint64 elapsedMs, char direction, const QByteArray& bytes);
