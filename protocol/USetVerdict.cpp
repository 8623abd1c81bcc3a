#include "USetVerdict.h"

TSetVerdict judgeSet(TSetAnswer answer, const TParamBlock& written, const TParamBlock& before,
                     const std::optional<TParamBlock>& readBack)
{
    if (readBack && *readBack == written)
        return TSetVerdict::Ok;
    if (answer == TSetAnswer::Ok)
        return readBack ? TSetVerdict::Mismatch : TSetVerdict::Unverified;
    if (!readBack)
        return TSetVerdict::Unverified;
    // A refusal is believed only when the module shows the block it had; an
    // ER that came with the block stored, or garbled noise, shows nothing.
    if (answer == TSetAnswer::Other)
        return *readBack == before ? TSetVerdict::Refused : TSetVerdict::Unverified;
    // No answer at all: a module that holds another NODE ID never took it.
    return readBack->nodeId() != written.nodeId() ? TSetVerdict::Lost : TSetVerdict::Mismatch;
}
