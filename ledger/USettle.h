#pragma once

#include "ULedgerRecord.h"

#include <QString>

#include <optional>

// What a record left pending by a run that stopped becomes, judged by the
// module in the fixture: exactly the block written makes it ok; anything
// else, no answer included, makes it unknown, which keeps its NODE ID until a
// person has checked that module.
struct TSettlement
{
    TLedgerResult result = TLedgerResult::Unknown;
    QString message; // for the record
};
TSettlement settlementOf(const TLedgerRecord& pending, const std::optional<TParamBlock>& inFixture);

// The safe ways to free an unknown record's NODE ID, as a person types them.
QString releaseAdvice(const TLedgerRecord& record);
