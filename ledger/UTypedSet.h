#pragma once

#include "ULedger.h"
#include "protocol/USetVerdict.h"

// A NODE ID chosen by a person, not by the ledger, as a window station writes
// one module at a time: on record before SET goes out, exactly as typed, or
// not written at all.
struct TTypedReservation
{
    enum class TStatus
    {
        Reserved,     // `record` is the pending record
        Held,         // `record` is the record that holds the NODE ID
        OutsideRange, // not in this station's range: nothing reserved
        Failed        // the ledger's lastError() says why
    };
    TStatus status = TStatus::Failed;
    TLedgerRecord record;
};

// `record` is the record to reserve, its block in `written`.
TTypedReservation reserveTyped(TLedger& ledger, TLedgerRecord record, quint16 first,
                               quint16 last);

// What a SET's verdict makes of the record that reserved its NODE ID.
TLedgerResult ledgerResultOf(TSetVerdict verdict);
