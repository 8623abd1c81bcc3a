#pragma once

#include "ledger/ULedger.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The records as an .xlsx workbook for people: a sheet of typed records (IDs
// and blocks as text, times as local date-times, numbers as numbers), a
// summary per day and station with the yield, and a chart of the modules per
// hour and station, stacked by result. Nothing when the library fails;
// `error` then says why.
std::optional<QByteArray> exportXlsx(const QList<TLedgerRecord>& records, QString& error);
