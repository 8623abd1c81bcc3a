#pragma once

#include "ULedgerAddress.h"

#include <QSqlQuery>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class TStallWatchdog;
struct sqlite3;

// Whether a ledger is opened to be written or only read. A reader never
// writes: no schema made or upgraded, no journal switched, nothing locked
// for writing; it works with a read-only file, mount or database role.
enum class TLedgerAccess
{
    ReadWrite,
    ReadOnly
};

// How a SQLite file is opened.
enum class TFileOpen
{
    Existing, // never made where none is
    Create,   // made if missing: only the ledger's own new file
    // Read as a file nobody writes: for a reader that cannot make SQLite's
    // shared memory beside it (a read-only mount or folder), when no journal
    // holds anything the file lacks.
    Unchanging
};

// What kind of failure the last call met.
enum class TLedgerFailure
{
    None,
    // The server did not answer (stopped, frozen, network gone): the call
    // may succeed once it is back.
    Unreachable,
    Other
};

// Everything the two engines do differently.
struct TLedgerEngine
{
    const char* driver;
    const char* idColumn;
    const char* timeType;
    // Starts a transaction that writes: SQLite takes the file's write lock at
    // once, so two stations never both read the same free NODE ID; PostgreSQL
    // names its isolation level, whatever the server's default.
    const char* beginWrite;
    // Serialises writers of one NET ID (PostgreSQL); null where beginWrite
    // locked already.
    const char* lockKey;
    // The names of the tables, and of the indexes fit for use, of the schema
    // the ledger lives in.
    const char* tablesQuery;
    const char* indexesQuery;
};

// One named Qt SQL connection to a ledger: its prepared statements, its
// transactions, and how a failure is told apart. Every call below either
// succeeds or leaves error() naming the ledger and the step. No call waits
// without a bound: lock waits and statements have time-outs, and on
// PostgreSQL a watchdog cuts a connection on which the server has stopped
// answering.
class TLedgerConnection
{
public:
    enum class TStep
    {
        Commit,   // the transaction's work is done: commit it
        Rollback, // nothing to write after all
        Failed
    };

    TLedgerConnection();
    ~TLedgerConnection();
    TLedgerConnection(const TLedgerConnection&) = delete;
    TLedgerConnection& operator=(const TLedgerConnection&) = delete;

    // What to connect to, and how; false for no ledger at all.
    bool configure(const TLedgerAddress& address, TLedgerAccess access,
                   TFileOpen file = TFileOpen::Existing);
    // Connects as configured; a missing SQLite file is named so.
    bool open();
    // Drops the connection, then its prepared statements: freeing those on
    // a connection already gone would only fail, once for each of them.
    void close();
    // Connects again as open() did; the prepared statements are made anew.
    bool reopen();

    const TLedgerEngine& engine() const { return *FEngine; }
    TLedgerAddress::TKind kind() const { return FAddress.kind; }
    const TLedgerAddress& address() const { return FAddress; }
    TLedgerAccess access() const { return FAccess; }
    const QString& description() const { return FDescription; }
    // The SQLite library's own handle; null on PostgreSQL.
    sqlite3* sqliteHandle() const;

    const QString& error() const { return FError; }
    TLedgerFailure failure() const { return FFailure; }
    // The engine's own code of the last error: SQLSTATE, or SQLite's number.
    const QString& errorCode() const { return FErrorCode; }
    // Sets error() to "ledger DESCRIPTION: STEP: TEXT", on one line.
    void fail(const char* step, const QString& text,
              TLedgerFailure failure = TLedgerFailure::Other);

    // Runs `body` in one writing transaction, holding the lock of `lockKey`
    // if given, and commits when it returns Commit. A serialization failure,
    // a deadlock, a lock not granted in time or a lost connection (once it
    // is back) run it again, a bounded number of times: body(true) then
    // tells it that an earlier run may have committed, so that it finds what
    // that run wrote instead of writing it twice. `mayHaveRun` starts it so.
    // A transaction that may rightly run long (upgrading a large ledger, or
    // waiting for another station that does) is given `patience` instead of
    // the usual bounds.
    bool transact(const char* step, std::optional<qint64> lockKey, bool mayHaveRun,
                  const std::function<TStep(bool mayHaveRun)>& body,
                  std::chrono::milliseconds patience = {});
    // Runs `body`, which only reads, outside a transaction; again once
    // after a lost connection is back.
    bool read(const std::function<bool()>& body);

    // For use inside transact() and read() bodies.
    // Prepared once per connection: PostgreSQL prepares on the server, a
    // round trip each time.
    QSqlQuery& prepared(const QString& sql);
    // Runs the prepared query, or `unprepared` (statements with no values:
    // PostgreSQL cannot prepare BEGIN or DDL) on a query of its own.
    bool exec(QSqlQuery& query, const char* step, const QString& unprepared = {});
    bool execPlain(const char* step, const QString& sql);
    // Inside transact(): the lock that serialises the writers of `key`.
    bool lock(qint64 key, const char* step);
    // Each row of a long read: the server is still answering.
    void progress();
    // True when rows stopped because the query failed, not because there
    // were no more; sets error().
    bool readFailed(const QSqlQuery& query, const char* step);

private:
    // Runs `attempt` until it succeeds, a failure that will not pass, or the
    // last attempt; `mayHaveRun` is set once a lost connection leaves unknown
    // what the server did.
    bool attempts(const std::function<bool()>& attempt, bool& mayHaveRun);
    bool connect();
    bool setUpSession();
    bool beLenient(const char* step, std::chrono::milliseconds patience, bool inTransaction);
    bool ensureOpen();
    void watch();
    // True when the watchdog cut the connection.
    bool unwatch();
    bool commit(const char* step);
    void rollback();
    // Ends every statement still reading, so that none holds a snapshot or
    // a lock past its call.
    void finishAll();
    void classify(const QSqlError& error);
    bool serverAnswers() const;

    TLedgerAddress FAddress;
    TLedgerAccess FAccess = TLedgerAccess::ReadWrite;
    TFileOpen FFile = TFileOpen::Existing;
    bool FConnected = false; // since configure()
    const TLedgerEngine* FEngine = nullptr;
    QString FConnection;
    QString FDescription;
    std::map<QString, std::unique_ptr<QSqlQuery>> FQueries;
    std::vector<std::unique_ptr<QSqlQuery>> FUnprepared; // failed to prepare in this call
    std::unique_ptr<TStallWatchdog> FWatchdog;
    int FSocket = -1; // PostgreSQL's, for the watchdog
    std::chrono::milliseconds FStall;
    QString FError;
    QString FErrorCode;
    TLedgerFailure FFailure = TLedgerFailure::None;
    bool FRetryable = false;
};
