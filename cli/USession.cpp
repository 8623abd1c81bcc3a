#include "USession.h"

#include "UOutput.h"
#include "link/UPortMap.h"
#include "protocol/UFrames.h"
#include "protocol/UIdentity.h"

namespace {

// A reply quoted to a terminal: printable ASCII as it is, every other byte as
// \xNN, so a module's reply can never act as a control sequence.
QString printableBytes(std::string_view bytes)
{
    QString text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\')
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x") +
                    QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return text;
}

} // namespace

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

TExitCode TSession::writeBlock(const TParamBlock& block, QString& message)
{
    return okReply(FLink.SendParameters(CmdSet, block), QStringLiteral("SET"), message);
}

TExitCode TSession::restoreDefaults(QString& message)
{
    return okReply(FLink.SendCommand(CmdDefault), QStringLiteral("DEFAULT"), message);
}

TExitCode TSession::okReply(bool answered, const QString& command, QString& message)
{
    if (!answered) {
        message = QStringLiteral("no module answered %1 on %2").arg(command, FDevice);
        return ExitNoAnswer;
    }
    const std::string reply = FLink.GetReplyText();
    if (isOkReply(reply))
        return ExitOk;
    message =
        QStringLiteral("the module refused %1 (reply \"%2\")").arg(command, printableBytes(reply));
    return ExitRefused;
}

TExitCode TSession::readBlock(TParamBlock& block, QString& message)
{
    if (!FLink.SendCommand(CmdRead)) {
        message = QStringLiteral("no module answered READ on %1").arg(FDevice);
        return ExitNoAnswer;
    }
    if (FLink.ReplyLength() != int(TParamBlock::Size)) {
        message = QStringLiteral("the READ reply was %1 bytes, not %2")
                      .arg(std::max(FLink.ReplyLength(), 0))
                      .arg(TParamBlock::Size);
        return ExitRefused;
    }
    FLink.GetReplyBlock(block);
    return ExitOk;
}
