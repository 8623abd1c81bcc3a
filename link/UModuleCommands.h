#pragma once

#include "protocol/UIdentity.h"
#include "protocol/UParamBlock.h"
#include "protocol/USetVerdict.h"

#include <string>

class TKVComm;

// The module's four commands over the link, with the rules for what counts as
// an answer, for the window and netmodctl alike.
enum class TCommandResult
{
    Ok,
    NoAnswer, // nothing came within the link's wait
    Refused,  // SET or DEFAULT answered with something other than OK
    BadReply  // an answer of the wrong form: READ not exactly one block, an
              // identity not of the form a module sends
};

struct TCommandReply
{
    TCommandResult result = TCommandResult::NoAnswer;
    // The answer less its trailer, as received; empty when none came.
    std::string reply;
};

struct TIdentifyReply : TCommandReply
{
    // Split from any answer, also a bad one, for whoever shows it as it came.
    TIdentity identity;
};

struct TReadReply : TCommandReply
{
    TParamBlock block; // meaningful only with Ok
};

TIdentifyReply identifyModule(TKVComm& link);
TReadReply readParameters(TKVComm& link);
TCommandReply writeParameters(TKVComm& link, const TParamBlock& block);
TCommandReply restoreDefaultParameters(TKVComm& link);

// READ, asked once more after an answer that is not one block: a late reply to
// an earlier frame can arrive merged with this one's, and the module's own
// answer to a second READ comes alone.
TReadReply readParametersAgainIfMerged(TKVComm& link);

// SET, then READ as above, and what that shows the module holds. `before` is
// the block the module answered READ with before SET. The read-back is asked
// whatever SET's answer was: a module may store a block and answer ER, or its
// OK may be garbled on the way.
struct TSetExchange
{
    TCommandReply set;
    TReadReply readBack;
    TSetVerdict verdict = TSetVerdict::Unverified;
};
TSetExchange setAndReadBack(TKVComm& link, const TParamBlock& written, const TParamBlock& before);
