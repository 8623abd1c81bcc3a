#pragma once

#include "UProfile.h"
#include "USession.h"

#include <QFile>
#include <QJsonArray>

#include <optional>

class TInterrupt;

struct TLineOptions
{
    TProfile profile;
    quint16 firstNodeId = 1;
    int count = 0; // good modules to stop after; 0 = no limit
    QString logPath;
    bool json = false;
};

// The production line: configures one module after another on one port, each
// with the next NODE ID, and records every module in an append-only CSV log.
class TProductionLine
{
public:
    TProductionLine(TSession& session, const TLineOptions& options, TInterrupt& interrupt);
    int run();

private:
    enum class TResult
    {
        Ok,
        Refused,
        Mismatch,
        Lost,
        Stopped, // Ctrl+C before anything was written
        // The module answering holds the block just written: the last module
        // missed a reply, or came back, rather than a new one arriving.
        AlreadyConfigured
    };
    struct TModule
    {
        QString model, version;
        TParamBlock written{};
        std::optional<TParamBlock> readBack;
        TResult result = TResult::Lost;
    };

    bool openLog(QString& error);
    bool appendToLog(const QByteArray& bytes);
    bool waitForModule(TModule& module);
    TResult configure(TModule& module);
    bool waitUntilGone();
    // False when the log row could not be written.
    bool record(const TModule& module);
    void pauseUntil(qint64 deadlineMs);
    int finish(int exitCode, const QString& reason);

    TSession& FSession;
    TLineOptions FOptions;
    TInterrupt& FInterrupt;
    QElapsedTimer FClock;
    QFile FLog;
    std::optional<quint16> FNextNodeId;
    int FGood = 0;
    int FFailed = 0;
    std::optional<TParamBlock> FLastConfigured;
    QJsonArray FRows;
    QString FLastWaitMessage;
    QString FLogError; // why the last append to the log failed
};
