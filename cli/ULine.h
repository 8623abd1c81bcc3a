#pragma once

#include "ULineLog.h"
#include "UProfile.h"
#include "USession.h"
#include "link/UPortClaim.h"

#include <QJsonObject>

#include <optional>
#include <string>

class TInterrupt;

struct TLineOptions
{
    TProfile profile;
    quint16 firstNodeId = 1;
    int count = 0; // good modules to stop after; 0 = no limit
    QString logPath;
    bool json = false;
    bool anyModel = false; // configure a module of any model, whatever the profile names
};

// The production line: configures one module after another on one port, each
// with the next NODE ID, and records every module in an append-only CSV log.
// Each module goes through: wait for it, identify it, check its model, read it,
// SET, read back, record. Once SET has gone out, the NODE ID is spent unless
// the module shows it does not hold it.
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
        Lost, // SET unanswered, and the module holds another NODE ID
        Unverified,
        WrongModel,
        // Not recorded: a signal before anything was written; a module that
        // stopped answering before it; a module that answers again with the
        // block just written (it missed a reply, or came back).
        Stopped,
        Gone,
        AlreadyConfigured
    };
    static const char* resultName(TResult result);

    struct TModule
    {
        std::string model, version; // as the module sent them
        std::optional<quint16> nodeId;
        std::optional<TParamBlock> written;
        std::optional<TParamBlock> readBack;
        TResult result = TResult::Gone;
    };

    bool openPort(QString& reason);
    bool waitForModule(TModule& module);
    bool isWrongModel(const TModule& module) const;
    // Model check, READ and the block to write; nullopt when it is ready for SET.
    std::optional<TResult> prepare(TModule& module);
    // SET and the read-back; from here the NODE ID may be held by the module.
    TResult writeAndVerify(TModule& module);
    // READ, asked once more after a reply that is not a block.
    TExitCode readModule(TParamBlock& block);
    static bool holdsNodeId(const TModule& module);
    bool waitUntilGone();
    QJsonObject row(const TModule& module) const;
    QString operatorMessage(const TModule& module) const;
    void pauseUntil(qint64 deadlineMs);
    int finish(int exitCode, const QString& reason);

    TSession& FSession;
    TLineOptions FOptions;
    TInterrupt& FInterrupt;
    QElapsedTimer FClock;
    TLineLog FLog;
    TPortClaim FClaim;
    QString FClaimRefused; // why the port, once it appeared, turned out another line's
    std::optional<quint16> FNextNodeId;
    int FGood = 0;
    int FFailed = 0;
    std::optional<TParamBlock> FLastConfigured;
    QString FLastWaitMessage;
};
