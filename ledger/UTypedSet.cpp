#include "UTypedSet.h"

TTypedReservation reserveTyped(TLedger& ledger, TLedgerRecord record, quint16 first,
                               quint16 last)
{
    const quint16 nodeId = record.written.nodeId();
    if (nodeId < first || nodeId > last)
        return {TTypedReservation::TStatus::OutsideRange, record};
    record.netId = record.written.netId();
    record.nodeId = nodeId;
    // Reserving a range of one is the same atomic step the line takes: no
    // other station can slip in between looking and taking. A holder freed
    // by a person between the two calls leaves it free for a second try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (ledger.reserve(record, nodeId, nodeId)) {
        case TReserveStatus::Reserved:
            return {TTypedReservation::TStatus::Reserved, record};
        case TReserveStatus::Failed:
            return {TTypedReservation::TStatus::Failed, record};
        case TReserveStatus::RangeUsedUp:
            break;
        }
        if (std::optional<TLedgerRecord> holder = ledger.heldRecord(record.netId, nodeId))
            return {TTypedReservation::TStatus::Held, *holder};
        if (!ledger.lastError().isEmpty())
            return {TTypedReservation::TStatus::Failed, record};
    }
    return {TTypedReservation::TStatus::Held, record};
}

TLedgerResult ledgerResultOf(TSetVerdict verdict)
{
    switch (verdict) {
    case TSetVerdict::Ok:
        return TLedgerResult::Ok;
    case TSetVerdict::Mismatch:
        return TLedgerResult::Mismatch;
    case TSetVerdict::Unverified:
        return TLedgerResult::Unverified;
    case TSetVerdict::Refused:
        return TLedgerResult::Refused;
    case TSetVerdict::Lost:
        return TLedgerResult::Lost;
    }
    return TLedgerResult::Unverified; // a value cast from outside the enum
}
