#include "USession.h"

#include "link/UPortMap.h"
#include "protocol/UFrames.h"

#include <cstdio>

void printOut(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void printErr(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

TSession::TSession(const QString& portSpec, bool trace) : FSpec(portSpec)
{
    FClock.start();
    (void)trace;
    QString digits = portSpec;
    if (digits.startsWith(QStringLiteral("com"), Qt::CaseInsensitive))
        digits = digits.mid(3);
    bool ok = false;
    const int port = digits.toInt(&ok);
    if (ok && port >= 1 && port <= 255) {
        FPort = port;
        FDevice = portDevice(port);
    }
}

QString TSession::checkSpec() const
{
    if (FPort == 0)
        return QStringLiteral(
                   "\"%1\" is not a port: give COM1 … COM255, a number, or a device path")
            .arg(FSpec);
    return {};
}

bool TSession::open(QString& reason)
{
    if (FLink.Open(std::uint8_t(FPort)))
        return true;
    reason = QStringLiteral("cannot open %1").arg(FDevice);
    return false;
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
