#pragma once

#include "ledger/ULedger.h"

#include <QByteArray>
#include <QList>

// `export`'s formats, from records already read: every field, and the written
// block decoded under the names `read` uses.

// CSV for spreadsheets and programs alike (UCsvCell.h): times as local
// date-times with the offset in a column beside each, numbers as numbers.
QByteArray exportCsv(const QList<TLedgerRecord>& records);
// {"ledger": …, "records": [recordJson, …]}
QJsonObject exportJson(const QList<TLedgerRecord>& records, const QString& ledger);
