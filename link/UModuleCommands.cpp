/*
 * Turns the link's send-and-wait into typed results: a command goes out, the reply is fetched from
 * the link, and its form decides between Ok and a failure value. The link holds one reply at a
 * time, so text and block must be taken before the next command is sent.
 */
#include "UModuleCommands.h"

#include "UComm.h"
#include "protocol/UFrames.h"

namespace {

// A false from the link also covers an exchange turned down because another is still waiting, so
// NoAnswer does not prove that the frame was sent.
TCommandReply okAnswer(TKVComm& link, bool answered)
{
    if (!answered)
        return {};
    std::string reply = link.GetReplyText();
    const TCommandResult result = isOkReply(reply) ? TCommandResult::Ok : TCommandResult::Refused;
    return {result, std::move(reply)};
}

} // namespace

TIdentifyReply identifyModule(TKVComm& link)
{
    TIdentifyReply answer;
    if (!link.SendCommand(CmdIdentify))
        return answer;
    answer.reply = link.GetReplyText();
    answer.identity = splitIdentity(answer.reply);
    answer.result =
        isWellFormedIdentity(answer.reply) ? TCommandResult::Ok : TCommandResult::BadReply;
    return answer;
}

TReadReply readParameters(TKVComm& link)
{
    TReadReply answer;
    if (!link.SendCommand(CmdRead))
        return answer;
    answer.reply = link.GetReplyText();
    // Anything but a whole block (a fragment, a late reply to another command)
    // would pass made-up parameters on.
    if (link.ReplyLength() != int(TParamBlock::Size)) {
        answer.result = TCommandResult::BadReply;
        return answer;
    }
    // GetReplyBlock zero-fills a short reply and cuts a long one, so only the length check above
    // shows a whole block: a 16-byte delivery stores 14 and passes, a 20-byte one stores 18 and
    // does not.
    link.GetReplyBlock(answer.block);
    answer.result = TCommandResult::Ok;
    return answer;
}

TCommandReply writeParameters(TKVComm& link, const TParamBlock& block)
{
    return okAnswer(link, link.SendParameters(CmdSet, block));
}

TCommandReply restoreDefaultParameters(TKVComm& link)
{
    return okAnswer(link, link.SendCommand(CmdDefault));
}

TReadReply readParametersAgainIfMerged(TKVComm& link)
{
    const TReadReply first = readParameters(link);
    // NoAnswer is not retried, so a silent module costs one wait; a second bad reply is returned
    // as it is.
    return first.result == TCommandResult::BadReply ? readParameters(link) : first;
}

TSetExchange setAndReadBack(TKVComm& link, const TParamBlock& written, const TParamBlock& before)
{
    TSetExchange exchange;
    exchange.set = writeParameters(link, written);
    exchange.readBack = readParametersAgainIfMerged(link);
    const TSetAnswer answer = exchange.set.result == TCommandResult::Ok         ? TSetAnswer::Ok
                              : exchange.set.result == TCommandResult::NoAnswer ? TSetAnswer::None
                                                                                : TSetAnswer::Other;
    // The block means something only with Ok; otherwise judgeSet is told that there was no
    // read-back.
    const std::optional<TParamBlock> readBack =
        exchange.readBack.result == TCommandResult::Ok
            ? std::optional<TParamBlock>(exchange.readBack.block)
            : std::nullopt;
    exchange.verdict = judgeSet(answer, written, before, readBack);
    return exchange;
}
