/*
 * Runs one process per record, feeds it the record's JSON and reports how it ended. start()
 * returns without waiting; the outcome arrives by Qt signals, which need a running event loop, and
 * each path leads to end(), which notes a failure and lowers the count of running hooks.
 * takeFailures() hands the notes over, and finishAll() waits for the count to reach zero.
 */
#include "URecordHook.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <utility>

TRecordHook::TRecordHook(const QStringList& command, int timeLimitMs)
    : FCommand(command), FTimeLimitMs(timeLimitMs)
{
}

// Waits because destroying a QProcess kills a program that is still running.
TRecordHook::~TRecordHook()
{
    finishAll();
}

void TRecordHook::start(qint64 recordId, const QByteArray& json)
{
    auto* process = new QProcess(this);
    // Owned by the process, so it goes away with it.
    auto* limit = new QTimer(process);
    // What the hook prints is its own business, never the line's results.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, &QProcess::finished, this,
            [this, process, limit, recordId](int code, QProcess::ExitStatus how) {
                // The limit is still running unless it is what stopped the hook.
                if (!limit->isActive())
                    end(process, recordId,
                        QStringLiteral("did not end within %1 s; stopped").arg(FTimeLimitMs / 1000.0));
                else if (how == QProcess::CrashExit)
                    end(process, recordId, QStringLiteral("ended by a signal"));
                else
                    end(process, recordId,
                        code == 0 ? QString() : QStringLiteral("ended with status %1").arg(code));
            });
    // Only a failed start is handled here, since QProcess sends no finished() for it. A crash
    // sends both signals, and handling it twice would lower FRunning twice.
    connect(process, &QProcess::errorOccurred, this,
            [this, process, recordId](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    end(process, recordId,
                        QStringLiteral("could not be started: %1").arg(process->errorString()));
            });
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, process, &QProcess::kill);
    // Counted before the start, because a failed start can reach end() from within start().
    ++FRunning;
    limit->start(FTimeLimitMs);
    process->start(FCommand.first(), FCommand.mid(1));
    if (process->state() == QProcess::NotRunning)
        return; // failed to start: already told
    process->write(json + '\n');
    // Lets a hook that reads to the end of its input finish.
    process->closeWriteChannel();
}

void TRecordHook::end(QProcess* process, qint64 recordId, const QString& failure)
{
    if (!failure.isEmpty())
        FFailures.append({recordId, failure});
    // After this no further signal of the process can bring it here a second time.
    process->disconnect(this);
    // Later: this runs inside the process's own signal.
    process->deleteLater();
    --FRunning;
    emit ended();
}

QList<TRecordHook::TFailure> TRecordHook::takeFailures()
{
    return std::exchange(FFailures, {});
}

void TRecordHook::finishAll()
{
    // ended() tells of one hook only, so the count is checked again after each wait.
    while (FRunning > 0) {
        QEventLoop loop;
        connect(this, &TRecordHook::ended, &loop, &QEventLoop::quit);
        loop.exec();
    }
}
