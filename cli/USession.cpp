#include "USession.h"

#include "UOutput.h"
#include "link/UPortMap.h"
#include "protocol/UIdentity.h"

TSession::TSession(const QString& portSpec, bool trace) : FSpec(portSpec)
{
    FClock.start();
    FDevice = resolvePortSpec(portSpec).value_or(QString());
    if (!trace)
        return;
    printErr(traceStartLine(QDateTime::currentDateTime()));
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

TExitCode TSession::identify(TIdentity& identity, QString& message)
{
    const TIdentifyReply answer = identifyModule(FLink);
    if (answer.result == TCommandResult::Ok)
        identity = answer.identity;
    return outcome(answer, "IDENTIFY", "an identity", message);
}

TExitCode TSession::readBlock(TParamBlock& block, QString& message)
{
    const TReadReply answer = readParameters(FLink);
    if (answer.result == TCommandResult::Ok)
        block = answer.block;
    return outcome(answer, "READ", "one parameter block", message);
}

TExitCode TSession::writeBlock(const TParamBlock& block, QString& message)
{
    return outcome(writeParameters(FLink, block), "SET", "OK", message);
}

TExitCode TSession::restoreDefaults(QString& message)
{
    return outcome(restoreDefaultParameters(FLink), "DEFAULT", "OK", message);
}

TExitCode TSession::outcome(const TCommandReply& answer, const char* command, const char* expected,
                            QString& message)
{
    FLastResult = answer.result;
    const QString name = QString::fromLatin1(command);
    const QString quoted = QString::fromStdString(escapeModuleText(answer.reply));
    switch (answer.result) {
    case TCommandResult::Ok:
        break;
    case TCommandResult::NoAnswer:
        message = QStringLiteral("no module answered %1 on %2").arg(name, FDevice);
        break;
    case TCommandResult::Refused:
        message = QStringLiteral("the module refused %1 (reply \"%2\")").arg(name, quoted);
        break;
    case TCommandResult::BadReply:
        message = QStringLiteral("the %1 reply was not %2: %3 %4 (\"%5\")")
                      .arg(name, QString::fromLatin1(expected))
                      .arg(answer.reply.size())
                      .arg(answer.reply.size() == 1 ? u"byte" : u"bytes", quoted);
        break;
    }
    return TExitCode(outcomeExitCode(commandOutcome(answer.result)));
}
