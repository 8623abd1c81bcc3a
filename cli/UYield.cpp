/*
 * Turns counts per result into modules and yield, with countsAsModule deciding both what yieldOf
 * counts and what failureCauses lists, so the two agree.
 */
#include "UYield.h"

#include <cmath>

namespace {

bool countsAsModule(TLedgerResult result)
{
    return result != TLedgerResult::Already;
}

} // namespace

std::optional<double> TYield::percent() const
{
    if (modules == 0)
        return std::nullopt;
    // 27 ok of 28 gives 964.28, rounded to 964, then 96.4. The 1000.0 avoids integer division.
    return std::round(1000.0 * ok / modules) / 10;
}

TYield yieldOf(const TResultCounts& counts)
{
    TYield yield;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (countsAsModule(it.key()))
            yield.modules += it.value();
    yield.ok = counts.value(TLedgerResult::Ok);
    return yield;
}

QString yieldText(const TYield& yield)
{
    const std::optional<double> percent = yield.percent();
    return percent ? QString::number(*percent, 'f', 1) + u'%' : QStringLiteral("-");
}

QList<TLedgerResult> failureCauses()
{
    QList<TLedgerResult> causes;
    for (const TLedgerResult result : allLedgerResults())
        if (result != TLedgerResult::Ok && countsAsModule(result))
            causes << result;
    return causes;
}
