#pragma once

#include "ULedgerAddress.h"
#include "ULedgerConnection.h"
#include "ULedgerFile.h"
#include "ULedgerRecord.h"
#include "ULedgerResult.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QSqlQuery;

enum class TReserveStatus
{
    Reserved,
    RangeUsedUp,
    Failed
};

enum class TReleaseStatus
{
    Released,
    NothingHeld, // nothing was freed
    RefusedOk,
    RefusedPending, // a station may be writing it now
    Changed,        // another record holds it than the one the caller checked
    Failed
};

struct TRecordFilter
{
    QDateTime since, until; // invalid: open
    QString station;        // empty: every station
    // Only records with a greater id, in the order of their ids: what a
    // program that pulls the ledger piece by piece has not seen yet.
    std::optional<qint64> afterRecord;
};

// The production record. Every call is one transaction; a false, empty or
// Failed result leaves lastError() naming the database and the step, and
// lastFailure() saying whether the server was unreachable. One object is one
// named connection: give each thread its own.
class TLedger
{
public:
    TLedger();
    ~TLedger();
    TLedger(const TLedger&) = delete;
    TLedger& operator=(const TLedger&) = delete;

    // Opens the ledger and checks it: a damaged one, one of a newer program
    // and a database that is no ledger are refused with the reason. To write,
    // a new ledger is made on first use and an older one is upgraded; to
    // read, nothing is ever written or made.
    bool open(const TLedgerAddress& address, TLedgerAccess access = TLedgerAccess::ReadWrite);
    QString lastError() const { return FConn.error(); }
    TLedgerFailure lastFailure() const { return FConn.failure(); }
    // What the ledger is, for messages: the file or the URL without secrets.
    QString description() const { return FConn.description(); }
    // Where it was opened.
    const TLedgerAddress& address() const { return FConn.address(); }
    int schemaVersion() const { return FVersion; }

    // After an unreachable failure: connects again, its statements prepared
    // anew. Every call also does so first once it has found the connection
    // broken, so this is for a station that waits until the server is back.
    bool reconnect();
    // Before each SET: false when the ledger's file was replaced, truncated
    // or damaged under this program, its filesystem is full, or what this
    // object wrote no longer reads back; lastError() says which.
    bool verifyStorage();

    // Chooses the lowest NODE ID in [first, last] that no record holds for
    // record.netId and inserts the record as pending with it. On Reserved,
    // record.id, record.nodeId and record.result are set, and both IDs are
    // in record.written. A record that has a unit id must not hold a NODE ID
    // of that NET ID already. Repeated with the same record after a failure,
    // it returns the reservation the failed call may have made.
    TReserveStatus reserve(TLedgerRecord& record, quint16 first, quint16 last);
    // What reserve() would choose now, without reserving it; nullopt when the
    // range is used up or `failed`.
    std::optional<quint16> lowestFreeNodeId(quint32 netId, quint16 first, quint16 last,
                                            bool& failed);
    bool complete(qint64 id, TLedgerResult result, const QString& message,
                  const std::optional<TParamBlock>& readBack, const QDateTime& ended);
    // Keeps why the record hook failed for record `id`.
    bool noteHookFailure(qint64 id, const QString& reason);
    // Inserts a finished record that holds no NODE ID: every result a station
    // decides without reserving one (already, wrong-model, foreign, …); false
    // for a result that would hold one. Repeated like reserve().
    bool note(TLedgerRecord& record);
    // Frees what holds netId/nodeId unless it is an ok record, or a pending one
    // without freePending, or another record than `onlyId` (when not 0);
    // `record` is what held it, as it was. The record becomes released, with
    // who, why, when and how as given.
    TReleaseStatus release(quint32 netId, quint16 nodeId, const TLedgerRelease& release,
                           TLedgerRecord& record, bool freePending = false, qint64 onlyId = 0);

    // Pending records left by a run of this station on this port.
    std::optional<QList<TLedgerRecord>> pendingRecords(const QString& station, const QString& port);
    // Pending and unknown records on this port, or of a station whose name
    // differs from `station` at most in letter case and spaces.
    std::optional<QList<TLedgerRecord>> openRecordsNear(const QString& station,
                                                        const QString& port);
    // What needs a person, whatever the station: the records that wait for
    // one (waitsForAPerson) and modules found foreign.
    std::optional<QList<TLedgerRecord>> needingAPerson(const QDateTime& staleBefore);
    // The ok record that holds netId/nodeId; nullopt with an empty lastError()
    // when there is none.
    std::optional<TLedgerRecord> okRecord(quint32 netId, quint16 nodeId);
    // The record that holds netId/nodeId, whatever its result; nullopt with an
    // empty lastError() when none does.
    std::optional<TLedgerRecord> heldRecord(quint32 netId, quint16 nodeId);
    // The record by which a unit holds a NODE ID of netId; nullopt with an
    // empty lastError() when it holds none.
    std::optional<TLedgerRecord> unitRecord(quint32 netId, const QString& unitId);
    // Every record of a unit, and every record of one NODE ID, oldest first.
    std::optional<QList<TLedgerRecord>> unitHistory(const QString& unitId);
    std::optional<QList<TLedgerRecord>> nodeHistory(quint32 netId, quint16 nodeId);
    std::optional<QList<TLedgerRecord>> records(const TRecordFilter& filter);

private:
    static TFileOpen readerFileOpen(const QString& path);
    bool createFile(const TLedgerAddress& address);
    bool openSchema();
    bool checkSchema();
    bool useWriteAheadLog();
    // The SQLite file is still the one opened and whole, and, for a write,
    // its filesystem has room.
    bool fileSound(const char* step, bool forWriting);
    bool recordsFrom(QSqlQuery& q, const char* step, QList<TLedgerRecord>& list);
    std::optional<QList<TLedgerRecord>> select(const char* step, const QString& where,
                                               const std::function<void(QSqlQuery&)>& bind);
    bool findOne(const char* step, const QString& where,
                 const std::function<void(QSqlQuery&)>& bind, std::optional<TLedgerRecord>& found);
    // The record an earlier call gave `uid`, if it got as far as writing it.
    bool findByUid(const char* step, const QString& uid, std::optional<TLedgerRecord>& found);
    bool adjustHeld(quint32 netId, quint16 nodeId, int delta);
    std::optional<quint16> lowestFree(quint32 netId, quint16 first, quint16 last, bool& failed);
    void wrote(qint64 id, const QString& uid);

    TLedgerConnection FConn;
    std::optional<TLedgerFile> FFile;
    int FVersion = 0;
    QString FColumns;
    // The last record this object wrote, to read back.
    qint64 FLastId = 0;
    QString FLastUid;
};
