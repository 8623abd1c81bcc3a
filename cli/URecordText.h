#pragma once

#include "ledger/ULedger.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// One ledger record as the ledger commands show it: every field as JSON (text
// as it is, times local with their offset, IDs as hex), and one line of text
// for people, its person and module text escaped.
QJsonObject recordJson(const TLedgerRecord& record);
QString recordLine(const TLedgerRecord& record);
// "released 2026-12-15 08:00:00 +01:00 by Kim (scrapped, was unknown): fell
// off the bench", for a record whose release the ledger keeps; empty for any
// other.
QString releaseText(const TLedgerRecord& record);
// recordLine() and, indented below it, the unit and the release.
QString recordLines(const TLedgerRecord& record);
// A release as JSON; null for a record the ledger keeps none for.
QJsonValue releaseJson(const TLedgerRecord& record);
