#include "ULedgerConnection.h"

#include "UStallWatchdog.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>

namespace {

constexpr int BusyTimeoutMs = 15000;
constexpr int ConnectTimeoutS = 5;
// Longer than any statement of a station, which the server itself ends sooner.
constexpr std::chrono::milliseconds StallTimeout{10000};
// A first try and three more after a serialization failure, a lock not
// granted or a connection that came back.
constexpr int MaxAttempts = 4;

// clang-format off
const TLedgerEngine SQLiteEngine = {
    "QSQLITE",
    "INTEGER PRIMARY KEY AUTOINCREMENT",
    "TEXT",
    "BEGIN IMMEDIATE",
    nullptr,
    "SELECT name FROM sqlite_master WHERE type = 'table'",
    "SELECT name FROM sqlite_master WHERE type = 'index'",
};
const TLedgerEngine PostgreSQLEngine = {
    "QPSQL",
    "BIGSERIAL PRIMARY KEY",
    "TIMESTAMPTZ",
    // Allocation reads what the NET ID's lock lets it see: each statement
    // must see what was committed before it, which a snapshot taken at the
    // start of the transaction would not.
    "BEGIN ISOLATION LEVEL READ COMMITTED",
    "SELECT pg_advisory_xact_lock(:key)",
    "SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
    "ON n.oid = c.relnamespace WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p')",
    "SELECT c.relname FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c "
    "ON c.oid = i.indexrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE n.nspname = current_schema() AND i.indisvalid",
};
// clang-format on

const TLedgerEngine* engineFor(TLedgerAddress::TKind kind)
{
    switch (kind) {
    case TLedgerAddress::TKind::SQLite:
    case TLedgerAddress::TKind::Memory:
        return &SQLiteEngine;
    case TLedgerAddress::TKind::PostgreSQL:
        return &PostgreSQLEngine;
    case TLedgerAddress::TKind::None:
        break;
    }
    return nullptr;
}

// What a session sets up before its first call. PostgreSQL bounds every
// wait on the server's side; a writer's statements are all short.
struct TSessionSetting
{
    TLedgerAddress::TKind kind;
    bool writersOnly;
    const char* sql;
};
const TSessionSetting SessionSettings[] = {
    // A committed record survives a power cut.
    {TLedgerAddress::TKind::SQLite, true, "PRAGMA synchronous=FULL"},
    {TLedgerAddress::TKind::PostgreSQL, false, "SET client_min_messages = warning"},
    // A station frozen inside a transaction must not hold a NET ID's lock
    // from every other station.
    {TLedgerAddress::TKind::PostgreSQL, false, "SET idle_in_transaction_session_timeout = '10s'"},
    {TLedgerAddress::TKind::PostgreSQL, true, "SET statement_timeout = '8s'"},
    {TLedgerAddress::TKind::PostgreSQL, true, "SET lock_timeout = '5s'"},
};

// libpq's own options: a bounded connect, and keepalives that notice a peer
// gone from the network while the connection is idle.
QString postgreSQLOptions()
{
    return QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=5;"
                          "keepalives_interval=2;keepalives_count=3;tcp_user_timeout=10000;"
                          "application_name=netmodtool")
        .arg(ConnectTimeoutS);
}

QString connectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("netmodledger-%1").arg(counter++);
}

// Messages name the server (with its port) and database, never the user.
QString describe(const TLedgerAddress& address)
{
    switch (address.kind) {
    case TLedgerAddress::TKind::PostgreSQL:
        return address.port > 0
                   ? QStringLiteral("%1:%2").arg(ledgerShownName(address)).arg(address.port)
                   : ledgerShownName(address);
    case TLedgerAddress::TKind::Memory:
        return QStringLiteral("in memory");
    case TLedgerAddress::TKind::SQLite:
    case TLedgerAddress::TKind::None:
        break;
    }
    return ledgerShownName(address);
}

// SQLite opens by URI so that the mode is the caller's: "ro" never writes,
// "rw" never makes a file where none was.
QString sqliteUri(const QString& path, TLedgerAccess access, TFileOpen file)
{
    const char* mode = access == TLedgerAccess::ReadOnly ? "ro"
                       : file == TFileOpen::Create       ? "rwc"
                                                         : "rw";
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded) +
           QStringLiteral("?mode=") + QLatin1String(mode) +
           QLatin1String(file == TFileOpen::Unchanging ? "&immutable=1" : "");
}

// A value for a libpq connection string.
QByteArray conninfoValue(const QString& value)
{
    QString quoted = value;
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    quoted.replace(QStringLiteral("'"), QStringLiteral("\\'"));
    return (u'\'' + quoted + u'\'').toUtf8();
}

PGconn* pgConnection(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The driver names the type by the struct that PGconn stands for.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

bool isRetryable(const QString& code)
{
    // Serialization failure, deadlock, lock not granted within lock_timeout.
    return code == QLatin1String("40001") || code == QLatin1String("40P01") ||
           code == QLatin1String("55P03");
}

bool meansServerGone(const QString& code)
{
    // Connection exceptions; the server shutting down or starting up.
    return code.startsWith(QLatin1String("08")) || code == QLatin1String("57P01") ||
           code == QLatin1String("57P02") || code == QLatin1String("57P03");
}

} // namespace

TLedgerConnection::TLedgerConnection() : FConnection(connectionName()), FStall(StallTimeout) {}

TLedgerConnection::~TLedgerConnection()
{
    close();
}

bool TLedgerConnection::configure(const TLedgerAddress& address, TLedgerAccess access,
                                  TFileOpen file)
{
    close();
    FAddress = address;
    FAccess = access;
    FFile = file;
    FConnected = false;
    FEngine = engineFor(address.kind);
    FDescription = describe(address);
    FError.clear();
    FErrorCode.clear();
    FFailure = TLedgerFailure::None;
    if (!FEngine) {
        FError = QStringLiteral("no ledger to open");
        FFailure = TLedgerFailure::Other;
        return false;
    }
    if (address.kind == TLedgerAddress::TKind::PostgreSQL && !FWatchdog)
        FWatchdog = std::make_unique<TStallWatchdog>(StallTimeout);
    FStall = StallTimeout;
    return true;
}

bool TLedgerConnection::open()
{
    if (FAddress.kind == TLedgerAddress::TKind::SQLite && FFile != TFileOpen::Create &&
        !QFileInfo::exists(FAddress.path)) {
        fail("opening", QStringLiteral("no such file"));
        return false;
    }
    return reopen();
}

void TLedgerConnection::close()
{
    if (FWatchdog)
        FWatchdog->disarm();
    FSocket = -1;
    // The driver goes first: a prepared statement whose driver is gone frees
    // nothing on the server, which forgets it with the session anyway.
    if (QSqlDatabase::contains(FConnection))
        QSqlDatabase::removeDatabase(FConnection);
    FQueries.clear();
    FUnprepared.clear();
}

bool TLedgerConnection::reopen()
{
    close();
    return connect();
}

sqlite3* TLedgerConnection::sqliteHandle() const
{
    const QSqlDatabase db = QSqlDatabase::database(FConnection, false);
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

bool TLedgerConnection::connect()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(FEngine->driver), FConnection);
    switch (FAddress.kind) {
    case TLedgerAddress::TKind::SQLite:
        db.setDatabaseName(sqliteUri(FAddress.path, FAccess, FFile));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1%2")
                                 .arg(BusyTimeoutMs)
                                 .arg(FAccess == TLedgerAccess::ReadOnly
                                          ? QStringLiteral(";QSQLITE_OPEN_READONLY")
                                          : QString()));
        break;
    case TLedgerAddress::TKind::Memory:
        db.setDatabaseName(QStringLiteral(":memory:"));
        break;
    case TLedgerAddress::TKind::PostgreSQL:
        db.setUserName(FAddress.user);
        db.setHostName(FAddress.host);
        db.setPort(FAddress.port);
        db.setDatabaseName(FAddress.database);
        // No password here: libpq reads ~/.pgpass and PGPASSWORD itself.
        db.setConnectOptions(postgreSQLOptions());
        break;
    case TLedgerAddress::TKind::None:
        break;
    }
    if (!db.open()) {
        // Once connected with these settings, failing to connect again means
        // the server is away; the first time, it may be the settings.
        fail("opening", db.lastError().text(),
             FConnected || !serverAnswers() ? TLedgerFailure::Unreachable : TLedgerFailure::Other);
        return false;
    }
    const PGconn* connection = pgConnection(db);
    FSocket = connection ? PQsocket(connection) : -1;
    watch();
    const bool ready = setUpSession();
    unwatch();
    FConnected = FConnected || ready;
    return ready;
}

bool TLedgerConnection::setUpSession()
{
    for (const TSessionSetting& s : SessionSettings)
        if (s.kind == FAddress.kind && (!s.writersOnly || FAccess == TLedgerAccess::ReadWrite) &&
            !execPlain("setting up the connection", QLatin1String(s.sql)))
            return false;
    return true;
}

bool TLedgerConnection::serverAnswers() const
{
    if (FAddress.kind != TLedgerAddress::TKind::PostgreSQL)
        return true;
    QByteArray conninfo = "connect_timeout=" + QByteArray::number(ConnectTimeoutS);
    if (!FAddress.host.isEmpty())
        conninfo += " host=" + conninfoValue(FAddress.host);
    if (FAddress.port > 0)
        conninfo += " port=" + conninfoValue(QString::number(FAddress.port));
    conninfo += " dbname=" + conninfoValue(FAddress.database);
    if (!FAddress.user.isEmpty())
        conninfo += " user=" + conninfoValue(FAddress.user);
    return PQping(conninfo.constData()) == PQPING_OK;
}

bool TLedgerConnection::ensureOpen()
{
    // A connection found broken by the last call is made again first.
    const bool open =
        QSqlDatabase::contains(FConnection) && QSqlDatabase::database(FConnection, false).isOpen();
    return open || reopen();
}

void TLedgerConnection::watch()
{
    if (FWatchdog)
        FWatchdog->arm(FSocket, FStall);
}

bool TLedgerConnection::unwatch()
{
    return FWatchdog && FWatchdog->disarm();
}

void TLedgerConnection::progress()
{
    if (FWatchdog)
        FWatchdog->kick();
}

void TLedgerConnection::fail(const char* step, const QString& text, TLedgerFailure failure)
{
    // One line, whatever the driver's message spread over.
    FError = QStringLiteral("ledger %1: %2: %3")
                 .arg(FDescription, QLatin1String(step), text.simplified());
    FFailure = failure;
}

void TLedgerConnection::classify(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    FErrorCode = code;
    FRetryable = isRetryable(code);
    const bool gone =
        FAddress.kind == TLedgerAddress::TKind::PostgreSQL &&
        (meansServerGone(code) || !QSqlDatabase::database(FConnection, false).isOpen());
    FFailure = gone ? TLedgerFailure::Unreachable : TLedgerFailure::Other;
}

QSqlQuery& TLedgerConnection::prepared(const QString& sql)
{
    if (const auto known = FQueries.find(sql); known != FQueries.end())
        return *known->second;
    auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(FConnection, false));
    query->setForwardOnly(true);
    if (query->prepare(sql))
        return *(FQueries[sql] = std::move(query));
    // Not kept past this call, so that the next one prepares it again; exec()
    // tells why.
    FUnprepared.push_back(std::move(query));
    return *FUnprepared.back();
}

bool TLedgerConnection::exec(QSqlQuery& query, const char* step, const QString& unprepared)
{
    // SQLite may fail a prepare without a word, and then tell why when run.
    if (query.lastError().isValid() &&
        std::any_of(FUnprepared.begin(), FUnprepared.end(),
                    [&query](const auto& failed) { return failed.get() == &query; })) {
        classify(query.lastError());
        fail(step, query.lastError().text(), FFailure);
        return false;
    }
    const bool done = unprepared.isEmpty() ? query.exec() : query.exec(unprepared);
    progress();
    if (done)
        return true;
    classify(query.lastError());
    fail(step, query.lastError().text(), FFailure);
    return false;
}

bool TLedgerConnection::execPlain(const char* step, const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    return exec(q, step, sql);
}

bool TLedgerConnection::readFailed(const QSqlQuery& query, const char* step)
{
    if (query.lastError().type() == QSqlError::NoError)
        return false;
    classify(query.lastError());
    fail(step, query.lastError().text(), FFailure);
    return true;
}

void TLedgerConnection::finishAll()
{
    for (auto& [sql, query] : FQueries)
        query->finish();
}

bool TLedgerConnection::lock(qint64 key, const char* step)
{
    if (!FEngine->lockKey)
        return true;
    QSqlQuery& q = prepared(QLatin1String(FEngine->lockKey));
    q.bindValue(QStringLiteral(":key"), key);
    return exec(q, step);
}

bool TLedgerConnection::commit(const char* step)
{
    finishAll();
    return execPlain(step, QStringLiteral("COMMIT"));
}

void TLedgerConnection::rollback()
{
    finishAll();
    // A connection gone has ended the transaction with it. Otherwise a
    // failure says nothing new: there was no transaction left to end.
    const QSqlDatabase db = QSqlDatabase::database(FConnection, false);
    if (!db.isOpen())
        return;
    QSqlQuery q(db);
    q.exec(QStringLiteral("ROLLBACK"));
}

bool TLedgerConnection::attempts(const std::function<bool()>& attempt, bool& mayHaveRun)
{
    bool reconnected = false;
    for (int n = 1;; ++n) {
        FUnprepared.clear();
        FError.clear();
        FFailure = TLedgerFailure::None;
        FRetryable = false;
        if (!ensureOpen())
            return false;
        watch();
        const bool done = attempt();
        // A server cut off for not answering is not asked again at once: it
        // would only make this call wait for the connect time-out too.
        const bool stalled = unwatch();
        if (done)
            return true;
        if (n == MaxAttempts || stalled)
            return false;
        if (FFailure == TLedgerFailure::Unreachable) {
            // The server may have committed before the connection went.
            if (reconnected || !reopen())
                return false;
            reconnected = true;
            mayHaveRun = true;
            continue;
        }
        if (!FRetryable)
            return false;
        // Apart, so that two stations that met do not meet again at once.
        QThread::msleep(10 + QRandomGenerator::global()->bounded(40));
    }
}

bool TLedgerConnection::transact(const char* step, std::optional<qint64> lockKey, bool mayHaveRun,
                                 const std::function<TStep(bool)>& body,
                                 std::chrono::milliseconds patience)
{
    if (FAccess == TLedgerAccess::ReadOnly) {
        fail(step, QStringLiteral("opened for reading only"));
        return false;
    }
    const bool lenient = patience.count() > 0;
    if (lenient)
        FStall = patience;
    const bool done = attempts(
        [&] {
            TStep result = TStep::Failed;
            if ((!lenient || beLenient(step, patience, false)) &&
                execPlain(step, QLatin1String(FEngine->beginWrite)) &&
                (!lenient || beLenient(step, patience, true)) && (!lockKey || lock(*lockKey, step)))
                result = body(mayHaveRun);
            const bool committed = result == TStep::Commit && commit(step);
            if (!committed)
                rollback();
            if (lenient)
                beLenient(step, {}, false);
            return committed || result == TStep::Rollback;
        },
        mayHaveRun);
    FStall = StallTimeout;
    return done;
}

// SQLite waits for another writer before the transaction, PostgreSQL within
// it (and forgets the setting with it); no patience is the usual bounds.
bool TLedgerConnection::beLenient(const char* step, std::chrono::milliseconds patience,
                                  bool inTransaction)
{
    const bool sqlite = FAddress.kind != TLedgerAddress::TKind::PostgreSQL;
    if (sqlite == inTransaction || (!sqlite && patience.count() == 0))
        return true;
    const qint64 ms = patience.count() > 0 ? patience.count() : BusyTimeoutMs;
    if (sqlite)
        return execPlain(step, QStringLiteral("PRAGMA busy_timeout = %1").arg(ms));
    return execPlain(step, QStringLiteral("SET LOCAL statement_timeout = %1").arg(ms)) &&
           execPlain(step, QStringLiteral("SET LOCAL lock_timeout = %1").arg(ms));
}

bool TLedgerConnection::read(const std::function<bool()>& body)
{
    bool repeated = false;
    return attempts(
        [&] {
            const bool done = body();
            finishAll();
            return done;
        },
        repeated);
}
