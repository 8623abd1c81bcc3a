#pragma once

#include "UParamBlock.h"

#include <optional>

// What the module answered to SET.
enum class TSetAnswer
{
    Ok,    // a clean OK
    None,  // nothing within the link's wait
    Other, // an ER, or an OK garbled by line noise: the block may be stored or not
};

// What the module holds after SET, decided from its answer and the block it
// answers READ with afterwards. Only Refused and Lost show that the module does
// not hold the NODE ID written; every other verdict leaves it held.
enum class TSetVerdict
{
    Ok,         // it holds the block written
    Mismatch,   // it holds other values
    Unverified, // it may hold the block written: nothing shows either way
    Refused,    // it answered other than OK and still holds the block it had
    Lost,       // it did not answer and holds another NODE ID than written
};

// `before` is the block the module answered READ with before SET; `readBack`
// is empty when READ after SET got no block.
TSetVerdict judgeSet(TSetAnswer answer, const TParamBlock& written, const TParamBlock& before,
                     const std::optional<TParamBlock>& readBack);
