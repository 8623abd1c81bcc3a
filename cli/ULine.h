#pragma once

#include "ULineLog.h"
#include "UOutcome.h"
#include "UProfile.h"
#include "USession.h"
#include "ledger/ULedger.h"
#include "link/UPortClaim.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <memory>
#include <optional>
#include <string>

class TInterrupt;
class TRecordHook;
class TScanInput;

struct TLineOptions
{
    TProfile profile;
    quint16 firstNodeId = 1;
    quint16 lastNodeId = 0xFFFF;
    int count = 0; // good modules to stop after; 0 = no limit
    QString logPath;
    bool json = false;
    bool anyModel = false; // configure a module of any model, whatever the profile names
    // Each module's unit id is read from standard input before it is written.
    bool scan = false;
    QRegularExpression unitPattern{QStringLiteral("\\A[!-~]{1,64}\\z")};
    QString unitPatternShown; // as the person gave it; empty for the default
    // Run for each completed record, the record's JSON on its standard input.
    QStringList onRecord;
    int hookTimeLimitMs = 10000;
    // What every record carries besides the module.
    QString station, operatorName, profileName, profileSha256;
};

// The production line: configures one module after another on one port, each
// with the lowest NODE ID the ledger holds free, and records every module in the
// ledger, then in an append-only CSV log. Each module goes through: wait for
// it, identify it, check its model, read it, reserve, SET, read back, record.
// The NODE ID is reserved on record before SET goes out, so a crash at any
// point leaves it held until the next start resolves it.
class TProductionLine
{
public:
    TProductionLine(TSession& session, const TLineOptions& options, TLedger& ledger,
                    TInterrupt& interrupt);
    // Ends when the line stops; everything is printed by then.
    TEnd run();
    ~TProductionLine();

private:
    enum class TResult
    {
        Ok,
        Refused,
        Mismatch,
        Lost, // SET unanswered, and the module holds another NODE ID (protocol/USetVerdict.h)
        Unverified,
        WrongModel,
        // Holds the block of an earlier record's module: not written again.
        Already,
        // Its scanned unit holds a NODE ID already: not written again.
        UnitAlready,
        // Holds the block of another unit's record: a NODE ID on two modules.
        Foreign,
        // Not recorded: a signal before anything was written; a module that
        // stopped answering before it; the NODE ID range used up; the ledger
        // failing before anything was written.
        Stopped,
        Gone,
        RangeUsedUp,
        LedgerFailed
    };
    static const char* resultName(TResult result);
    static TLedgerResult toLedger(TResult result);
    static TResult resultOf(TSetVerdict verdict);

    struct TModule
    {
        std::string model, version; // as the module sent them
        std::optional<quint16> nodeId;
        QString unitId;       // as scanned; empty without --scan
        TParamBlock before{}; // as it answered READ before SET
        std::optional<TParamBlock> written;
        std::optional<TParamBlock> readBack;
        TCommandResult setAnswer = TCommandResult::Ok;
        TResult result = TResult::Gone;
        QDateTime started;
        qint64 recordId = 0;   // the ledger's pending record, once reserved
        TLedgerRecord earlier; // for Already and Foreign: the record it met
    };

    enum class TPortState
    {
        Open,
        Missing,    // may appear: a module not plugged in yet
        Unusable,   // in use by another program, not permitted, …
        AnotherLine // another line holds it: FClaimRefused says which
    };
    TPortState openPort(QString& reason);
    void closePort();
    bool waitForModule(TModule& module);
    // The unit id for this module, scanned before or now; false on a signal
    // or when no more can come.
    bool waitForUnitId(TModule& module);
    // Takes what was scanned so far: refuses what is no unit id, keeps the last.
    void absorbScans();
    std::optional<TResult> unitAlready(TModule& module);
    // Settles the pending records an earlier run of this station on this port
    // left, logs them, and warns of others waiting for a person; an end when
    // the line cannot go on.
    std::optional<TEnd> settleEarlierRun();
    bool warnAboutOpenRecords(const QSet<qint64>& settledNow);
    bool nextNodeIdOfProfile();
    bool isWrongModel(const TModule& module) const;
    // Model check, READ and the block to write; nullopt when it is ready for SET.
    std::optional<TResult> prepare(TModule& module);
    // SET and the read-back; from here the NODE ID may be held by the module.
    TResult writeAndVerify(TModule& module);
    // READ, asked once more after a reply that is not a block.
    TCommandResult readModule(TParamBlock& block);
    // Reserves the NODE ID on record; nullopt when it is reserved.
    std::optional<TResult> reserve(TModule& module);
    std::optional<TResult> alreadyConfigured(TModule& module, const TParamBlock& block);
    TLedgerRecord recordOf(const TModule& module) const;
    // Whether the module's record keeps its NODE ID from the next module, by
    // the ledger's rule, so that what the operator is told matches what it keeps.
    static bool keepsNodeId(const TModule& module);
    // The NODE ID the next module of this NET ID would get, for the summary.
    bool updateNextNodeId(quint32 netId);
    bool waitUntilGone();
    QJsonObject row(const TModule& module) const;
    // One log row's fields, also the keys of a module's JSON line.
    QJsonObject logFields(const QString& model, const QString& version,
                          const std::optional<TParamBlock>& ids, std::optional<quint16> nodeId,
                          const QString& result, const std::optional<TParamBlock>& readBack) const;
    bool appendToLog(const QJsonObject& fields, QString& error);
    TEnd logFailed(const QString& error);
    TEnd ledgerFailed(const QString& reason);
    // Runs a ledger call again while its server is unreachable, with backoff
    // and word to the operator, until it answers otherwise or a signal comes;
    // nothing goes to a module meanwhile. Its last result.
    template <class TCall> auto retried(TCall call);
    // False on a signal.
    bool waitForLedger(QElapsedTimer& waited, int& backoffMs);
    void runHook(const TLedgerRecord& record);
    // Tells of the hooks that failed and keeps why in their records; the
    // line goes on whatever happens here.
    void noteHookFailures();
    QString operatorMessage(const TModule& module) const;
    void pauseUntil(qint64 deadlineMs);
    TEnd finish(TOutcome outcome, const QString& reason);
    TEnd stoppedBySignal();

    TSession& FSession;
    TLineOptions FOptions;
    TInterrupt& FInterrupt;
    QElapsedTimer FClock;
    TLineLog FLog;
    TPortClaim FClaim;
    QString FClaimRefused; // why the port, once it appeared, turned out another line's
    TLedger& FLedger;
    std::optional<quint16> FNextNodeId;
    int FGood = 0;
    int FFailed = 0;
    QString FLastWaitMessage;
    std::unique_ptr<TScanInput> FScans; // with --scan
    std::unique_ptr<TRecordHook> FHook; // with --on-record
    std::optional<QString> FUnitId;     // scanned for the next module
};
