#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;

// The station's record hook: a command (no shell) run for each completed
// record with the record's JSON on its standard input, to hand it on to an
// MES, a label printer or a file share. Hooks run beside the line, each
// within a time limit; how they ended is collected for the line to note.
class TRecordHook : public QObject
{
    Q_OBJECT
public:
    TRecordHook(const QStringList& command, int timeLimitMs);
    ~TRecordHook() override;

    void start(qint64 recordId, const QByteArray& json);
    struct TFailure
    {
        qint64 recordId;
        QString reason;
    };
    // The hooks that failed since the last call.
    QList<TFailure> takeFailures();
    // Waits until every hook has ended; none takes longer than its limit.
    void finishAll();

signals:
    void ended();

private:
    void end(QProcess* process, qint64 recordId, const QString& failure);

    QStringList FCommand;
    int FTimeLimitMs;
    int FRunning = 0;
    QList<TFailure> FFailures;
};
