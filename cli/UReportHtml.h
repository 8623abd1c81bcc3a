#pragma once

#include "UReport.h"

#include <QByteArray>
#include <QDateTime>

// The report as one self-contained HTML page, with an SVG chart of modules per
// hour per station, results stacked; `made` is when, for its heading.
QByteArray reportHtml(const TReport& report, const QDateTime& made);
