#pragma once

#include "ledger/ULedger.h"

#include <QJsonObject>
#include <QString>

// One ledger record as the ledger commands show it: every field as JSON (text
// as it is, times local with their offset, IDs as hex), and one line of text
// for people, its person and module text escaped.
QJsonObject recordJson(const TLedgerRecord& record);
QString recordLine(const TLedgerRecord& record);
