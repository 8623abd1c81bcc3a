#pragma once

#include "UReport.h"

class QXmlStreamWriter;

// Modules per hour and station as one SVG: a horizontal bar per station and
// hour, results stacked, the station's name beside its bar and the bar's
// total and yield after it, on an axis of round steps. Nothing for a report
// without modules.
void writeChart(QXmlStreamWriter& w, const TReport& report);
