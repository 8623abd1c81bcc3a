#include "URecordHook.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>

struct TRecordHook::TRun
{
    qint64 recordId = 0;
    QProcess process;
    QTimer limit;
    bool timedOut = false;
};

TRecordHook::TRecordHook(const QStringList& command, int timeLimitMs)
    : FCommand(command), FTimeLimitMs(timeLimitMs)
{
}

TRecordHook::~TRecordHook()
{
    finishAll();
}

void TRecordHook::start(qint64 recordId, const QByteArray& json)
{
    auto run = std::make_unique<TRun>();
    TRun* r = run.get();
    r->recordId = recordId;
    // What the hook prints is its own business, never the line's results.
    r->process.setStandardOutputFile(QProcess::nullDevice());
    r->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&r->process, &QProcess::finished, this, [this, r](int code, QProcess::ExitStatus how) {
        if (r->timedOut)
            end(r, QStringLiteral("did not end within %1 s; stopped").arg(FTimeLimitMs / 1000.0));
        else if (how == QProcess::CrashExit)
            end(r, QStringLiteral("ended by a signal"));
        else
            end(r, code == 0 ? QString() : QStringLiteral("ended with status %1").arg(code));
    });
    connect(&r->process, &QProcess::errorOccurred, this, [this, r](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            end(r, QStringLiteral("could not be started: %1").arg(r->process.errorString()));
    });
    r->limit.setSingleShot(true);
    connect(&r->limit, &QTimer::timeout, this, [r] {
        r->timedOut = true;
        r->process.kill();
    });
    FRuns.push_back(std::move(run));
    r->limit.start(FTimeLimitMs);
    r->process.start(FCommand.first(), FCommand.mid(1));
    if (r->process.state() == QProcess::NotRunning)
        return; // failed to start: already told
    r->process.write(json + '\n');
    r->process.closeWriteChannel();
}

void TRecordHook::end(TRun* run, const QString& failure)
{
    if (!failure.isEmpty())
        FFailures.append({run->recordId, failure});
    run->limit.stop();
    // Deleted later: this runs inside the process's own signal.
    const auto it = std::find_if(FRuns.begin(), FRuns.end(),
                                 [run](const std::unique_ptr<TRun>& r) { return r.get() == run; });
    if (it != FRuns.end()) {
        QProcess* process = &(*it)->process;
        QObject::disconnect(process, nullptr, this, nullptr);
        QTimer::singleShot(0, this, [this, run] {
            FRuns.erase(
                std::remove_if(FRuns.begin(), FRuns.end(),
                               [run](const std::unique_ptr<TRun>& r) { return r.get() == run; }),
                FRuns.end());
        });
    }
    emit ended();
}

QList<TRecordHook::TFailure> TRecordHook::takeFailures()
{
    return std::exchange(FFailures, {});
}

void TRecordHook::finishAll()
{
    while (std::any_of(FRuns.begin(), FRuns.end(), [](const std::unique_ptr<TRun>& r) {
        return r->process.state() != QProcess::NotRunning;
    })) {
        QEventLoop loop;
        connect(this, &TRecordHook::ended, &loop, &QEventLoop::quit);
        loop.exec();
    }
}
