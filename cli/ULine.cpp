#include "ULine.h"

#include "UInterrupt.h"
#include "UOutput.h"
#include "protocol/UFrames.h"
#include "protocol/UIdentity.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

const int AskIntervalMs = 500;
// A module swapped faster than one question would go unseen, so the check for
// an unplugged module asks again as soon as it is answered (each answer already
// costs the link's quiet time). The first unanswered question counts as the
// unplug, so a swap within a second is seen; a module that only missed a reply
// is recognised by its block when it answers again.

const char* const ResultNames[] = {"ok", "refused", "mismatch", "lost", "stopped"};

const QByteArray LogHeader = "time,port,model,version,net_id,node_id,result,raw\n";

QString latin1Text(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

QString nodeIdText(quint16 id)
{
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
}

QString csvField(const QString& text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text;
    return u'"' + QString(text).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
}

// Local time with its offset spelled out, also at UTC ("+00:00", not "Z").
QString currentTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

TProductionLine::TProductionLine(TSession& session, const TLineOptions& options,
                                 TInterrupt& interrupt)
    : FSession(session), FOptions(options), FInterrupt(interrupt), FNextNodeId(options.firstNodeId)
{
    FClock.start();
}

bool TProductionLine::openLog(QString& error)
{
    if (FOptions.logPath.isEmpty())
        return true;
    FLog.setFileName(FOptions.logPath);
    // Unbuffered: a row that fails leaves nothing behind to be written later.
    if (!FLog.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        error =
            QStringLiteral("cannot open the log %1: %2").arg(FOptions.logPath, FLog.errorString());
        return false;
    }
    if (FLog.size() == 0 && !appendToLog(LogHeader)) {
        error = QStringLiteral("cannot write the log %1: %2").arg(FOptions.logPath, FLogError);
        return false;
    }
    return true;
}

// A row that did not reach the disk must stop the line: the operator relies
// on the log to know which module got which NODE ID.
bool TProductionLine::appendToLog(const QByteArray& bytes)
{
    const qint64 sizeBefore = FLog.size();
    if (FLog.write(bytes) != bytes.size() || !FLog.flush()) {
        FLogError = FLog.errorString();
        // Half a row would leave the CSV unreadable to the next program.
        FLog.resize(sizeBefore);
        return false;
    }
    // A pipe or a terminal as the log cannot be synced and need not be.
    if (::fsync(FLog.handle()) != 0 && errno != EINVAL) {
        FLogError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

int TProductionLine::run()
{
    QString error;
    if (!openLog(error)) {
        printErr(QStringLiteral("netmodctl: ") + error + u'\n');
        return ExitPort;
    }
    printErr(QStringLiteral("Production line on %1, first NODE ID %2. Ctrl+C stops.\n")
                 .arg(FSession.device(), nodeIdText(*FNextNodeId)));
    // A port that is missing may be a USB module not yet plugged in; any other
    // reason will not go away by waiting.
    if (QString reason; !FSession.open(reason)) {
        if (FSession.lastOpenFailure().error != TOpenError::NotFound) {
            printErr(QStringLiteral("netmodctl: ") + reason + u'\n');
            return finish(ExitPort, QStringLiteral("the port could not be opened"));
        }
    }
    for (;;) {
        TModule module;
        if (!waitForModule(module))
            return finish(FInterrupt.exitCode(), FInterrupt.reason());
        module.result = configure(module);
        if (module.result == TResult::Stopped)
            return finish(FInterrupt.exitCode(), FInterrupt.reason());
        if (module.result == TResult::AlreadyConfigured) {
            printErr(QStringLiteral("The module just configured answers again. Unplug it.\n"));
            if (!waitUntilGone())
                return finish(FInterrupt.exitCode(), FInterrupt.reason());
            continue;
        }
        const bool logged = record(module);
        const quint16 id = *FNextNodeId;
        if (module.result == TResult::Ok) {
            ++FGood;
            FLastConfigured = module.written;
            FNextNodeId = id == 0xFFFF ? std::nullopt : std::optional<quint16>(id + 1);
            printErr(QStringLiteral("Module configured as NODE ID %1. Unplug it.\n")
                         .arg(nodeIdText(id)));
        } else {
            ++FFailed;
            printErr(
                QStringLiteral("Module failed (%1). Unplug it and try again; NODE ID %2 "
                               "goes to the next module.\n")
                    .arg(QString::fromLatin1(ResultNames[int(module.result)]), nodeIdText(id)));
        }
        if (!logged) {
            printErr(QStringLiteral("netmodctl: cannot write the log %1: %2\n")
                         .arg(FOptions.logPath, FLogError));
            return finish(ExitPort, QStringLiteral("the log could not be written"));
        }
        if (!FNextNodeId)
            return finish(ExitOk, QStringLiteral("NODE ID FFFF was the last one; the line does "
                                                 "not wrap to 0000"));
        if (FOptions.count > 0 && FGood >= FOptions.count)
            return finish(ExitOk, QStringLiteral("%1 good modules").arg(FGood));
        if (FInterrupt.requested())
            return finish(FInterrupt.exitCode(), FInterrupt.reason());
        if (!waitUntilGone())
            return finish(FInterrupt.exitCode(), FInterrupt.reason());
    }
}

void TProductionLine::pauseUntil(qint64 deadlineMs)
{
    const qint64 remaining = deadlineMs - FClock.elapsed();
    if (remaining <= 0 || FInterrupt.requested())
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&FInterrupt, &TInterrupt::interrupted, &loop, &QEventLoop::quit);
    timer.start(int(remaining));
    loop.exec();
}

bool TProductionLine::waitForModule(TModule& module)
{
    printErr(QStringLiteral("Waiting for a module on %1 …\n").arg(FSession.device()));
    for (;;) {
        if (FInterrupt.requested())
            return false;
        const qint64 start = FClock.elapsed();
        if (!FSession.isOpen()) {
            QString reason;
            if (FSession.open(reason)) {
                FLastWaitMessage.clear();
            } else if (reason != FLastWaitMessage) {
                printErr(reason + u'\n');
                FLastWaitMessage = reason;
            }
        }
        if (FSession.isOpen() && FSession.link().SendCommand(CmdIdentify)) {
            const TIdentity identity = splitIdentity(FSession.link().GetReplyText());
            module.model = latin1Text(identity.model);
            module.version = latin1Text(identity.version);
            return true;
        }
        // A port whose device vanished stays deaf, even when the device comes
        // back under the same path; only a fresh open reaches it.
        if (FSession.link().PortLost())
            FSession.close();
        pauseUntil(start + AskIntervalMs);
    }
}

TProductionLine::TResult TProductionLine::configure(TModule& module)
{
    QString message;
    TParamBlock block;
    if (FInterrupt.requested())
        return TResult::Stopped;
    const TExitCode read = FSession.readBlock(block, message);
    if (read != ExitOk)
        return read == ExitNoAnswer ? TResult::Lost : TResult::Refused;
    if (FLastConfigured && block == *FLastConfigured)
        return TResult::AlreadyConfigured;
    applyProfile(FOptions.profile, block);
    block.setNodeId(*FNextNodeId);
    module.written = block;
    // Nothing has been written yet, so stopping here leaves the module as it was.
    if (FInterrupt.requested())
        return TResult::Stopped;
    if (const TExitCode set = FSession.writeBlock(block, message))
        return set == ExitNoAnswer ? TResult::Lost : TResult::Refused;
    // Once SET has been taken, the read-back and the log row are finished even
    // after Ctrl+C, so the log never misses a module that was written.
    TParamBlock back;
    const TExitCode verify = FSession.readBlock(back, message);
    if (verify == ExitNoAnswer)
        return TResult::Lost;
    if (verify != ExitOk)
        return TResult::Refused;
    module.readBack = back;
    return back == block ? TResult::Ok : TResult::Mismatch;
}

bool TProductionLine::waitUntilGone()
{
    while (FSession.link().SendCommand(CmdIdentify)) {
        if (FInterrupt.requested())
            return false;
    }
    // A port whose device vanished must be reopened to reach the next one.
    if (FSession.link().PortLost())
        FSession.close();
    return !FInterrupt.requested();
}

bool TProductionLine::record(const TModule& module)
{
    const QString netId = QString::fromStdString(
        BytesToHex(&module.written.bytes[TParamBlock::NetId], TParamBlock::NetIdSize));
    const QString nodeId = nodeIdText(*FNextNodeId);
    const QString raw =
        module.readBack
            ? QString::fromStdString(BytesToHex(module.readBack->bytes.data(), TParamBlock::Size))
            : QString();
    const QString result = QString::fromLatin1(ResultNames[int(module.result)]);
    const QString time = currentTime();
    QJsonObject row{{"time", time},          {"port", FSession.device()},
                    {"model", module.model}, {"version", module.version},
                    {"net_id", netId},       {"node_id", nodeId},
                    {"result", result},      {"raw", raw}};
    FRows.append(row);
    if (!FOptions.json)
        printOut(QStringList{nodeId, result, module.model, module.version}.join(u' ') + u'\n');
    if (!FLog.isOpen())
        return true;
    const QStringList fields = {
        time, FSession.device(), module.model, module.version, netId, nodeId, result, raw};
    QStringList escaped;
    for (const QString& f : fields)
        escaped << csvField(f);
    return appendToLog((escaped.join(u',') + u'\n').toUtf8());
}

int TProductionLine::finish(int exitCode, const QString& reason)
{
    printErr(QStringLiteral("Stopped: %1.\n").arg(reason));
    const QJsonValue next = FNextNodeId ? QJsonValue(nodeIdText(*FNextNodeId)) : QJsonValue();
    if (FOptions.json) {
        const QJsonObject summary{{"modules", FRows},
                                  {"good", FGood},
                                  {"failed", FFailed},
                                  {"next_node_id", next},
                                  {"stopped", reason}};
        printOut(QString::fromUtf8(jsonText(summary)));
    } else {
        printOut(QStringLiteral("good %1\nfailed %2\nnext_node_id %3\n")
                     .arg(FGood)
                     .arg(FFailed)
                     .arg(FNextNodeId ? nodeIdText(*FNextNodeId) : QStringLiteral("none")));
    }
    return exitCode;
}
