/*
 * Maps each ledger result and each way of release to its text and back. Both tables are indexed by
 * the enum's numeric value, so their rows must stand in enum order. Names match exactly, case
 * included, and one that is not in the table gives an empty optional.
 */
#include "ULedgerResult.h"

namespace {

struct TResultInfo
{
    TLedgerResult result;
    const char* name;
    bool holds;
};
// Checked against the enum below, so a new result cannot lack a name.
constexpr TResultInfo ResultTable[] = {
    {TLedgerResult::Pending, "pending", true},   {TLedgerResult::Ok, "ok", true},
    {TLedgerResult::Mismatch, "mismatch", true}, {TLedgerResult::Unverified, "unverified", true},
    {TLedgerResult::Unknown, "unknown", true},   {TLedgerResult::Refused, "refused", false},
    {TLedgerResult::Lost, "lost", false},        {TLedgerResult::WrongModel, "wrong-model", false},
    {TLedgerResult::Already, "already", false},  {TLedgerResult::Released, "released", false},
    {TLedgerResult::Foreign, "foreign", false},
};
// Row i must hold the result whose value is i, since lookups index without searching. Foreign has
// the value 10, so the count must end at 11; a table that stops one row early fails there.
constexpr bool resultTableInOrder()
{
    int i = 0;
    for (const TResultInfo& r : ResultTable)
        if (int(r.result) != i++)
            return false;
    return i == int(TLedgerResult::Foreign) + 1;
}
static_assert(resultTableInOrder(), "ResultTable lists every result in enum order");

constexpr const char* HowNames[] = {"checked", "scrapped", "forced"};
// This compares only the count, 3 names for Forced at 2. The order of the names has to be kept
// equal to the enum by hand.
static_assert(std::size(HowNames) == int(TReleaseHow::Forced) + 1, "a name for every way");

} // namespace

QString ledgerResultName(TLedgerResult result)
{
    return QString::fromLatin1(ResultTable[int(result)].name);
}

std::optional<TLedgerResult> ledgerResultFromName(const QString& name)
{
    for (const TResultInfo& r : ResultTable)
        if (name == QLatin1String(r.name))
            return r.result;
    return std::nullopt;
}

bool holdsNodeId(TLedgerResult result)
{
    return ResultTable[int(result)].holds;
}

QList<TLedgerResult> allLedgerResults()
{
    QList<TLedgerResult> results;
    for (const TResultInfo& r : ResultTable)
        results << r.result;
    return results;
}

QString releaseHowName(TReleaseHow how)
{
    return QString::fromLatin1(HowNames[int(how)]);
}

std::optional<TReleaseHow> releaseHowFromName(const QString& name)
{
    for (std::size_t i = 0; i < std::size(HowNames); ++i)
        if (name == QLatin1String(HowNames[i]))
            return TReleaseHow(i);
    return std::nullopt;
}
