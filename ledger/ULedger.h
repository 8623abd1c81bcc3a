#pragma once

#include "protocol/UParamBlock.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <optional>

class QSqlQuery;
struct TLedgerEngine;

// What became of one module. A record whose result holds its NODE ID keeps
// that ID from every other module of the same NET ID.
enum class TLedgerResult
{
    Pending, // reserved and about to be written
    Ok,
    Mismatch,
    Unverified,
    Unknown,
    Refused,
    Lost,
    WrongModel,
    Already,
    Released // freed by a person
};

QString ledgerResultName(TLedgerResult result);
std::optional<TLedgerResult> ledgerResultFromName(const QString& name);
bool holdsNodeId(TLedgerResult result);
// Every result, in the order reports list them.
QList<TLedgerResult> allLedgerResults();

struct TLedgerRecord
{
    qint64 id = 0;
    QDateTime started; // UTC; reserve() takes the time of the call when invalid
    QDateTime ended;   // UTC; invalid while pending
    QString station;
    QString port;
    QString operatorName;
    QString toolVersion;
    QString profileName;
    QString profileSha256;
    // Stored as escapeText made them.
    QString model;
    QString version;
    quint32 netId = 0;
    quint16 nodeId = 0;
    TLedgerResult result = TLedgerResult::Pending;
    QString message;
    TParamBlock written{};
    std::optional<TParamBlock> readBack;
};

// Where the records live: a SQLite file, a PostgreSQL database, or nowhere.
struct TLedgerSpec
{
    enum class TKind
    {
        None,
        SQLite,
        PostgreSQL
    };
    TKind kind = TKind::None;
    QString path; // SQLite
    QString user, host, database;
    int port = -1;
};

// "none", "postgresql://user@host[:port]/dbname" or a file path; empty means
// $NETMODCTL_LEDGER, else the file in the user's data folder. A password in
// the URL is an error: the command line is visible to every user.
std::optional<TLedgerSpec> parseLedgerSpec(const QString& text, QString& error);
QString defaultLedgerPath();
// A ledger that lives as long as its connection: the line run without one
// still allocates through the same calls.
TLedgerSpec inMemoryLedgerSpec();

enum class TReserveStatus
{
    Reserved,
    RangeUsedUp,
    Failed
};

enum class TReleaseStatus
{
    Released,
    NothingHeld,
    RefusedOk,
    RefusedPending, // a station may be writing it now
    Failed
};

struct TRecordFilter
{
    QDateTime since, until; // invalid: open
    QString station;        // empty: every station
};

// The production record. Every call is one transaction; a false or Failed
// result leaves lastError() naming the database and the step. One object is
// one named connection: give each thread its own.
class TLedger
{
public:
    TLedger();
    ~TLedger();
    TLedger(const TLedger&) = delete;
    TLedger& operator=(const TLedger&) = delete;

    // Opens (and on first use creates) the ledger.
    bool open(const TLedgerSpec& spec);
    QString lastError() const { return FError; }
    // What the ledger is, for messages: the file or the URL without secrets.
    QString description() const { return FDescription; }

    // Chooses the lowest NODE ID in [first, last] that no record holds for
    // record.netId and inserts the record as pending with it. On Reserved,
    // record.id, record.nodeId and record.result are set, and both IDs are
    // in record.written.
    TReserveStatus reserve(TLedgerRecord& record, quint16 first, quint16 last);
    // What reserve() would choose now, without reserving it; nullopt when the
    // range is used up or `failed`.
    std::optional<quint16> lowestFreeNodeId(quint32 netId, quint16 first, quint16 last,
                                            bool& failed);
    bool complete(qint64 id, TLedgerResult result, const QString& message,
                  const std::optional<TParamBlock>& readBack, const QDateTime& ended);
    // Pending records left by a run of this station on this port.
    std::optional<QList<TLedgerRecord>> pendingRecords(const QString& station, const QString& port);
    // The ok record that holds netId/nodeId; nullopt with an empty lastError()
    // when there is none.
    std::optional<TLedgerRecord> okRecord(quint32 netId, quint16 nodeId);
    // The record that holds netId/nodeId, whatever its result; nullopt with an
    // empty lastError() when none does.
    std::optional<TLedgerRecord> heldRecord(quint32 netId, quint16 nodeId);
    // Inserts a finished record that holds no NODE ID (a module found already
    // configured); false for a result that would hold one.
    bool note(TLedgerRecord& record);
    // Frees what holds netId/nodeId unless it is an ok record, or a pending one
    // without freePending; `record` is what held it, as it was. The record
    // becomes released, its message `message` followed by what it was.
    TReleaseStatus release(quint32 netId, quint16 nodeId, const QString& message,
                           TLedgerRecord& record, bool freePending = false);
    std::optional<QList<TLedgerRecord>> records(const TRecordFilter& filter);

private:
    // Runs the prepared query, or `unprepared` (statements with no values:
    // PostgreSQL cannot prepare BEGIN or DDL).
    bool exec(QSqlQuery& query, const char* step, const QString& unprepared = {});
    // Prepared once per connection: PostgreSQL prepares on the server, a
    // round trip each time.
    QSqlQuery& prepared(const QString& sql);
    // Ends every statement still reading, so that none holds a snapshot or
    // a lock past its call.
    void finishAll();
    // A writing transaction; with a key, also the lock that serialises the
    // writers of one NET ID (or of the schema).
    bool begin(const char* step, std::optional<qint64> lockKey = std::nullopt);
    bool lock(qint64 key, const char* step);
    bool commit(const char* step);
    void rollback();
    bool createSchema();
    bool adjustHeld(quint32 netId, quint16 nodeId, int delta);
    std::optional<quint16> lowestFree(quint32 netId, quint16 first, quint16 last, bool& failed);

    QString FConnection;
    std::map<QString, std::unique_ptr<QSqlQuery>> FQueries;
    QString FDescription;
    QString FError;
    const TLedgerEngine* FEngine = nullptr;
};
