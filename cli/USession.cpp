/*
 * Carries one command's exchanges with a module over a single link. The constructor only works out
 * the device name; the caller asks `checkSpec`, then calls `open`, then makes exchanges. Each
 * exchange runs a function of the module's command layer on `FLink` and puts its answer through
 * `describe`, which gives the user's message, empty when the answer was Ok.
 */
#include "USession.h"

#include "UCheckedOutput.h"
#include "UTerminalText.h"
#include "UTrace.h"
#include "link/UPortMap.h"

TSession::TSession(const QString& portSpec, bool trace) : FSpec(portSpec)
{
    // Started right before the trace's zero line is printed, so the elapsed times that follow
    // count from about the clock time shown there.
    FClock.start();
    FDevice = resolvePortSpec(portSpec).value_or(QString());
    if (!trace)
        return;
    printErr(traceStartLine(QDateTime::currentDateTime()));
    // The callback holds `this`, so a traced session must stay at one address. `FLink` is declared
    // after `FClock` and is destroyed before it, so the clock outlives the link that reports to
    // it.
    FLink.SetTrace([this](char direction, const QByteArray& bytes) {
        printErr(traceLine(FClock.elapsed(), direction, bytes));
    });
}

QString TSession::checkSpec() const
{
    if (FDevice.isEmpty())
        return QStringLiteral("%1 is not a port: give COM3, 3 or a device path such as "
                              "/dev/ttyUSB0")
            .arg(quoted(FSpec));
    return {};
}

bool TSession::open(QString& reason)
{
    if (FLink.OpenDevice(FDevice))
        return true;
    reason = describeOpenFailure(FLink.LastOpenFailure());
    return false;
}

TCommandResult TSession::identify(TIdentity& identity, QString& message)
{
    const TIdentifyReply answer = identifyModule(FLink);
    // The caller's `identity` is left as it was unless the answer is Ok.
    if (answer.result == TCommandResult::Ok)
        identity = answer.identity;
    message = describe(answer, "IDENTIFY", "an identity");
    return answer.result;
}

TCommandResult TSession::readResult(const TReadReply& answer, TParamBlock& block, QString& message)
{
    // Shared by both ways of reading: `block` changes only on Ok, so a failed read leaves the
    // caller's earlier values in place.
    if (answer.result == TCommandResult::Ok)
        block = answer.block;
    message = describe(answer, "READ", "one parameter block");
    return answer.result;
}

TCommandResult TSession::readBlock(TParamBlock& block, QString& message)
{
    return readResult(readParameters(FLink), block, message);
}

TCommandResult TSession::readBlockAgainIfMerged(TParamBlock& block, QString& message)
{
    return readResult(readParametersAgainIfMerged(FLink), block, message);
}

TCommandResult TSession::restoreDefaults(QString& message)
{
    const TCommandReply answer = restoreDefaultParameters(FLink);
    message = describe(answer, "DEFAULT", "OK");
    return answer.result;
}

TSetExchange TSession::setAndReadBack(const TParamBlock& written, const TParamBlock& before,
                                      QString& setMessage, QString& readMessage)
{
    // The leading `::` picks the free function; without it the name would find this method.
    const TSetExchange exchange = ::setAndReadBack(FLink, written, before);
    setMessage = describe(exchange.set, "SET", "OK");
    readMessage = describe(exchange.readBack, "READ", "one parameter block");
    return exchange;
}

QString TSession::describe(const TCommandReply& answer, const char* command,
                           const char* expected) const
{
    const QString name = QString::fromLatin1(command);
    const QString reply = escaped(answer.reply);
    switch (answer.result) {
    case TCommandResult::Ok:
        return {};
    case TCommandResult::NoAnswer:
        return QStringLiteral("no module answered %1 on %2").arg(name, FDevice);
    case TCommandResult::Refused:
        return QStringLiteral("the module refused %1 (reply \"%2\")").arg(name, reply);
    case TCommandResult::BadReply:
        // Shows the size of the raw reply beside its escaped text, as in: the READ reply was not
        // one parameter block: 1 byte ("A"). The reply goes in with the last arguments, so a "%1"
        // inside it is not taken for a place to fill.
        return QStringLiteral("the %1 reply was not %2: %3 %4 (\"%5\")")
            .arg(name, QString::fromLatin1(expected))
            .arg(answer.reply.size())
            .arg(answer.reply.size() == 1 ? u"byte" : u"bytes", reply);
    }
    return {};
}
