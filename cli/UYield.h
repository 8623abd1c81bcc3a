#pragma once

#include "ledger/ULedgerResult.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

using TResultCounts = QMap<TLedgerResult, int>;

// The modules of a group of records, the ok ones among them and the yield,
// by the one rule every summary shows: each record is a module a station
// handled, except `already`, whose module was configured (and counted) by an
// earlier record. A released record counts, as the failure it was.
struct TYield
{
    int modules = 0;
    int ok = 0;
    // ok / modules in percent, to one decimal; none without modules.
    std::optional<double> percent() const;
};

TYield yieldOf(const TResultCounts& counts);
// "96.4%"; "-" without modules.
QString yieldText(const TYield& yield);
// The results of a module not made ok, in the order reports list them:
// every result but ok and already.
QList<TLedgerResult> failureCauses();
