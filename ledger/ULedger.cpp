#include "ULedger.h"

#include "protocol/UHexText.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include <atomic>

namespace {

constexpr int SchemaVersion = 1;
constexpr int BlockShift = 8; // NODE IDs counted in blocks of 256
constexpr int BlockSize = 1 << BlockShift;
constexpr int BusyTimeoutMs = 15000;
// Advisory lock key of schema creation; NET IDs take the keys 0 … 2^32-1.
constexpr qint64 SchemaLockKey = -1;

struct TResultInfo
{
    TLedgerResult result;
    const char* name;
    bool holds;
};
// Checked against the enum below, so a new result cannot lack a name.
constexpr TResultInfo ResultTable[] = {
    {TLedgerResult::Pending, "pending", true},   {TLedgerResult::Ok, "ok", true},
    {TLedgerResult::Mismatch, "mismatch", true}, {TLedgerResult::Unverified, "unverified", true},
    {TLedgerResult::Unknown, "unknown", true},   {TLedgerResult::Refused, "refused", false},
    {TLedgerResult::Lost, "lost", false},        {TLedgerResult::WrongModel, "wrong-model", false},
    {TLedgerResult::Already, "already", false},  {TLedgerResult::Released, "released", false},
};
constexpr bool resultTableInOrder()
{
    int i = 0;
    for (const TResultInfo& r : ResultTable)
        if (int(r.result) != i++)
            return false;
    return i == int(TLedgerResult::Released) + 1;
}
static_assert(resultTableInOrder(), "ResultTable lists every result in enum order");

// The partial index and every query that relies on it carry the same text:
// SQLite uses a partial index only when the query repeats its condition.
QString heldCondition()
{
    QStringList names;
    for (const TResultInfo& r : ResultTable)
        if (r.holds)
            names << QStringLiteral("'%1'").arg(QLatin1String(r.name));
    return QStringLiteral("result IN (%1)").arg(names.join(u','));
}

const char* const RecordColumns =
    "id, started, ended, station, port, operator, tool_version, profile_name, profile_sha256, "
    "model, version, net_id, node_id, result, message, written, read_back";

QString storedBlock(const TParamBlock& block)
{
    return QString::fromStdString(blockHex(block));
}

std::optional<TParamBlock> blockFromHex(const QVariant& value)
{
    const QString text = value.toString();
    TParamBlock block;
    if (text.size() != int(2 * TParamBlock::Size) ||
        !HexToBytes(text.toStdString(), block.bytes.data(), block.bytes.size()))
        return std::nullopt;
    return block;
}

// SQLite hands times back as the text they were stored as, PostgreSQL as a
// date-time; both are UTC here.
QDateTime utcFrom(const QVariant& value)
{
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toUTC();
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs).toUTC();
}

QVariant utcText(const QDateTime& time)
{
    return time.isValid() ? QVariant(time.toUTC().toString(Qt::ISODateWithMs))
                          : QVariant(QMetaType(QMetaType::QString));
}

TLedgerRecord recordFrom(const QSqlQuery& q)
{
    TLedgerRecord r;
    r.id = q.value(0).toLongLong();
    r.started = utcFrom(q.value(1));
    r.ended = utcFrom(q.value(2));
    r.station = q.value(3).toString();
    r.port = q.value(4).toString();
    r.operatorName = q.value(5).toString();
    r.toolVersion = q.value(6).toString();
    r.profileName = q.value(7).toString();
    r.profileSha256 = q.value(8).toString();
    r.model = q.value(9).toString();
    r.version = q.value(10).toString();
    r.netId = quint32(q.value(11).toLongLong());
    r.nodeId = quint16(q.value(12).toInt());
    r.result = ledgerResultFromName(q.value(13).toString()).value_or(TLedgerResult::Unknown);
    r.message = q.value(14).toString();
    r.written = blockFromHex(q.value(15)).value_or(TParamBlock{});
    r.readBack = blockFromHex(q.value(16));
    return r;
}

// Every row of an executed query, which it then lets go of.
QList<TLedgerRecord> recordsFrom(QSqlQuery& q)
{
    QList<TLedgerRecord> list;
    while (q.next())
        list << recordFrom(q);
    q.finish();
    return list;
}

// A null QString binds as SQL NULL; the text columns hold "" instead.
QString notNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// What every new record says of its start, station, tool, profile and module.
void bindWhoAndWhat(QSqlQuery& q, const TLedgerRecord& record)
{
    q.bindValue(QStringLiteral(":started"), utcText(record.started));
    q.bindValue(QStringLiteral(":station"), notNull(record.station));
    q.bindValue(QStringLiteral(":port"), notNull(record.port));
    q.bindValue(QStringLiteral(":operator"), notNull(record.operatorName));
    q.bindValue(QStringLiteral(":tool"), notNull(record.toolVersion));
    q.bindValue(QStringLiteral(":profile"), notNull(record.profileName));
    q.bindValue(QStringLiteral(":sha"), notNull(record.profileSha256));
    q.bindValue(QStringLiteral(":model"), notNull(record.model));
    q.bindValue(QStringLiteral(":version"), notNull(record.version));
    q.bindValue(QStringLiteral(":net"), qint64(record.netId));
}

QString connectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("netmodledger-%1").arg(counter++);
}

} // namespace

// Everything the two engines do differently.
struct TLedgerEngine
{
    const char* driver;
    const char* idColumn;
    const char* timeType;
    // Starts a transaction that writes: SQLite takes the file's write lock at
    // once, so two stations never both read the same free NODE ID.
    const char* beginWrite;
    // Serialises writers of one NET ID (PostgreSQL); null where beginWrite
    // locked already.
    const char* lockKey;
    const char* const* afterOpen;
};

namespace {

// Several stations on one PC share the file; a committed record survives a
// power cut.
const char* const SQLiteAfterOpen[] = {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                                       nullptr};
const char* const PostgreSQLAfterOpen[] = {"SET client_min_messages = warning", nullptr};

// clang-format off
const TLedgerEngine SQLiteEngine = {"QSQLITE",
                                    "INTEGER PRIMARY KEY AUTOINCREMENT",
                                    "TEXT",
                                    "BEGIN IMMEDIATE",
                                    nullptr,
                                    SQLiteAfterOpen};
// clang-format on
const TLedgerEngine PostgreSQLEngine = {"QPSQL",
                                        "BIGSERIAL PRIMARY KEY",
                                        "TIMESTAMPTZ",
                                        "BEGIN",
                                        "SELECT pg_advisory_xact_lock(:key)",
                                        PostgreSQLAfterOpen};

const TLedgerEngine* engineFor(TLedgerSpec::TKind kind)
{
    switch (kind) {
    case TLedgerSpec::TKind::SQLite:
        return &SQLiteEngine;
    case TLedgerSpec::TKind::PostgreSQL:
        return &PostgreSQLEngine;
    case TLedgerSpec::TKind::None:
        break;
    }
    return nullptr;
}

} // namespace

QString ledgerResultName(TLedgerResult result)
{
    return QString::fromLatin1(ResultTable[int(result)].name);
}

std::optional<TLedgerResult> ledgerResultFromName(const QString& name)
{
    for (const TResultInfo& r : ResultTable)
        if (name == QLatin1String(r.name))
            return r.result;
    return std::nullopt;
}

bool holdsNodeId(TLedgerResult result)
{
    return ResultTable[int(result)].holds;
}

QList<TLedgerResult> allLedgerResults()
{
    QList<TLedgerResult> results;
    for (const TResultInfo& r : ResultTable)
        results << r.result;
    return results;
}

QString defaultLedgerPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/netmodtool/ledger.sqlite");
}

TLedgerSpec inMemoryLedgerSpec()
{
    TLedgerSpec spec;
    spec.kind = TLedgerSpec::TKind::SQLite;
    spec.path = QStringLiteral(":memory:");
    return spec;
}

std::optional<TLedgerSpec> parseLedgerSpec(const QString& given, QString& error)
{
    QString text = given;
    if (text.isEmpty())
        text = qEnvironmentVariable("NETMODCTL_LEDGER");
    TLedgerSpec spec;
    if (text.isEmpty()) {
        spec.kind = TLedgerSpec::TKind::SQLite;
        spec.path = defaultLedgerPath();
        return spec;
    }
    if (text == QLatin1String("none"))
        return spec;
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    const QRegularExpressionMatch schemeMatch = scheme.match(text);
    if (!schemeMatch.hasMatch()) {
        spec.kind = TLedgerSpec::TKind::SQLite;
        spec.path = text;
        return spec;
    }
    const QString name = schemeMatch.captured(1);
    if (name != QLatin1String("postgresql") && name != QLatin1String("postgres")) {
        error = QStringLiteral("ledger: unknown kind \"%1://\"; give a file, "
                               "postgresql://user@host[:port]/dbname or none")
                    .arg(name);
        return std::nullopt;
    }
    // user:password@ anywhere before the path, whatever else is wrong.
    static const QRegularExpression password(QStringLiteral("^[A-Za-z]+://[^/]*:[^/]*@"));
    if (password.match(text).hasMatch()) {
        error = QStringLiteral("ledger: a password in the URL is refused, since every user of this "
                               "machine can read a command line; put it in ~/.pgpass or "
                               "PGPASSWORD");
        return std::nullopt;
    }
    static const QRegularExpression url(
        QStringLiteral("^[a-z]+://(?:([^@/]*)@)?([^@/:]*)(?::([0-9]{1,5}))?/([^/?#]+)$"));
    const QRegularExpressionMatch m = url.match(text);
    const int port = m.captured(3).isEmpty() ? -1 : m.captured(3).toInt();
    if (!m.hasMatch() || port == 0 || port > 65535) {
        error = QStringLiteral("ledger: give postgresql://user@host[:port]/dbname");
        return std::nullopt;
    }
    spec.kind = TLedgerSpec::TKind::PostgreSQL;
    spec.user = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
    // A host of %2F… is a socket folder, as libpq has it.
    spec.host = QUrl::fromPercentEncoding(m.captured(2).toUtf8());
    spec.port = port;
    spec.database = QUrl::fromPercentEncoding(m.captured(4).toUtf8());
    return spec;
}

TLedger::TLedger() : FConnection(connectionName()) {}

TLedger::~TLedger()
{
    FQueries.clear();
    if (!QSqlDatabase::contains(FConnection))
        return;
    QSqlDatabase::database(FConnection, false).close();
    QSqlDatabase::removeDatabase(FConnection);
}

bool TLedger::open(const TLedgerSpec& spec)
{
    FEngine = engineFor(spec.kind);
    if (!FEngine) {
        FError = QStringLiteral("no ledger to open");
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(FEngine->driver), FConnection);
    if (spec.kind == TLedgerSpec::TKind::SQLite) {
        FDescription = spec.path;
        const QString folder = QFileInfo(spec.path).absolutePath();
        if (!QDir().mkpath(folder)) {
            FError =
                QStringLiteral("ledger %1: cannot create the folder %2").arg(spec.path, folder);
            return false;
        }
        db.setDatabaseName(spec.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    } else {
        FDescription = QStringLiteral("postgresql://%1@%2%3/%4")
                           .arg(spec.user, spec.host,
                                spec.port > 0 ? QStringLiteral(":%1").arg(spec.port) : QString(),
                                spec.database);
        db.setUserName(spec.user);
        db.setHostName(spec.host);
        db.setPort(spec.port);
        db.setDatabaseName(spec.database);
        // No password here: libpq reads ~/.pgpass and PGPASSWORD itself.
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    }
    if (!db.open()) {
        FError = QStringLiteral("ledger %1: opening: %2").arg(FDescription, db.lastError().text());
        return false;
    }
    QSqlQuery q(db);
    for (const char* const* s = FEngine->afterOpen; *s; ++s) {
        // Switching a new SQLite file to WAL while another station does the
        // same fails at once instead of waiting for the busy timeout.
        QDeadlineTimer deadline(BusyTimeoutMs);
        while (!q.exec(QLatin1String(*s))) {
            const QString code = q.lastError().nativeErrorCode();
            const bool busy = code == QLatin1String("5") || code == QLatin1String("6");
            if (!busy || deadline.hasExpired()) {
                FError = QStringLiteral("ledger %1: setting up the connection: %2")
                             .arg(FDescription, q.lastError().text());
                return false;
            }
            QThread::msleep(20);
        }
    }
    return createSchema();
}

QSqlQuery& TLedger::prepared(const QString& sql)
{
    std::unique_ptr<QSqlQuery>& query = FQueries[sql];
    if (!query) {
        query = std::make_unique<QSqlQuery>(QSqlDatabase::database(FConnection, false));
        query->setForwardOnly(true);
        // A statement that fails to prepare fails again, with its reason, in exec().
        query->prepare(sql);
    }
    return *query;
}

void TLedger::finishAll()
{
    for (auto& [sql, query] : FQueries)
        query->finish();
}

bool TLedger::exec(QSqlQuery& query, const char* step, const QString& unprepared)
{
    if (unprepared.isEmpty() ? query.exec() : query.exec(unprepared))
        return true;
    FError = QStringLiteral("ledger %1: %2: %3")
                 .arg(FDescription, QLatin1String(step), query.lastError().text());
    return false;
}

bool TLedger::begin(const char* step, std::optional<qint64> lockKey)
{
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    if (!exec(q, step, QLatin1String(FEngine->beginWrite)))
        return false;
    if (!lockKey || lock(*lockKey, step))
        return true;
    rollback();
    return false;
}

bool TLedger::lock(qint64 key, const char* step)
{
    if (!FEngine->lockKey)
        return true;
    QSqlQuery& q = prepared(QLatin1String(FEngine->lockKey));
    q.bindValue(QStringLiteral(":key"), key);
    return exec(q, step);
}

bool TLedger::commit(const char* step)
{
    finishAll();
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    if (exec(q, step, QStringLiteral("COMMIT")))
        return true;
    rollback();
    return false;
}

void TLedger::rollback()
{
    finishAll();
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    q.exec(QStringLiteral("ROLLBACK"));
}

bool TLedger::createSchema()
{
    const char* step = "creating the tables";
    // Two stations opening a new ledger at once: one creates, the other waits
    // and then finds the version.
    if (!begin(step, SchemaLockKey))
        return false;
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    if (!exec(q, step,
              QStringLiteral(
                  "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")) ||
        !exec(q, "reading the schema version",
              QStringLiteral("SELECT MAX(version) FROM schema_version"))) {
        rollback();
        return false;
    }
    const QVariant version = q.next() ? q.value(0) : QVariant();
    q.finish();
    if (!version.isNull()) {
        rollback();
        if (version.toInt() <= SchemaVersion)
            return true;
        FError = QStringLiteral("ledger %1: schema version %2 is newer than this program's (%3)")
                     .arg(FDescription)
                     .arg(version.toInt())
                     .arg(SchemaVersion);
        return false;
    }
    const QString statements[] = {
        QStringLiteral(
            "CREATE TABLE records (id %1, started %2 NOT NULL, ended %2, "
            "station TEXT NOT NULL, port TEXT NOT NULL, operator TEXT NOT NULL, "
            "tool_version TEXT NOT NULL, profile_name TEXT NOT NULL, profile_sha256 TEXT NOT NULL, "
            "model TEXT NOT NULL, version TEXT NOT NULL, net_id BIGINT NOT NULL, "
            "node_id INTEGER NOT NULL, result TEXT NOT NULL, message TEXT NOT NULL, "
            "written TEXT NOT NULL, read_back TEXT)")
            .arg(QLatin1String(FEngine->idColumn), QLatin1String(FEngine->timeType)),
        // The database itself refuses a NODE ID held twice.
        QStringLiteral("CREATE UNIQUE INDEX records_held ON records (net_id, node_id) WHERE %1")
            .arg(heldCondition()),
        QStringLiteral("CREATE INDEX records_started ON records (started)"),
        QStringLiteral("CREATE INDEX records_pending ON records (station, port) "
                       "WHERE result = 'pending'"),
        // How many NODE IDs of each block of 256 are held, so that choosing
        // the lowest free one skips full blocks instead of reading every record.
        QStringLiteral("CREATE TABLE node_blocks (net_id BIGINT NOT NULL, "
                       "block INTEGER NOT NULL, held INTEGER NOT NULL, "
                       "PRIMARY KEY (net_id, block))"),
    };
    for (const QString& s : statements) {
        if (!exec(q, step, s)) {
            rollback();
            return false;
        }
    }
    q.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (:v)"));
    q.bindValue(QStringLiteral(":v"), SchemaVersion);
    if (!exec(q, "writing the schema version")) {
        rollback();
        return false;
    }
    return commit(step);
}

bool TLedger::adjustHeld(quint32 netId, quint16 nodeId, int delta)
{
    if (delta == 0)
        return true;
    QSqlQuery& q = prepared(QStringLiteral(
        "INSERT INTO node_blocks (net_id, block, held) VALUES (:n, :b, :d) "
        "ON CONFLICT (net_id, block) DO UPDATE SET held = node_blocks.held + excluded.held"));
    q.bindValue(QStringLiteral(":n"), qint64(netId));
    q.bindValue(QStringLiteral(":b"), nodeId >> BlockShift);
    q.bindValue(QStringLiteral(":d"), delta);
    return exec(q, "counting held NODE IDs");
}

std::optional<quint16> TLedger::lowestFree(quint32 netId, quint16 first, quint16 last, bool& failed)
{
    failed = false;
    QSqlDatabase db = QSqlDatabase::database(FConnection, false);
    const int firstBlock = first >> BlockShift;
    const int lastBlock = last >> BlockShift;
    QSqlQuery& q = prepared(QStringLiteral("SELECT block, held FROM node_blocks "
                                           "WHERE net_id = :n AND block BETWEEN :f AND :l"));
    q.bindValue(QStringLiteral(":n"), qint64(netId));
    q.bindValue(QStringLiteral(":f"), firstBlock);
    q.bindValue(QStringLiteral(":l"), lastBlock);
    if (!exec(q, "choosing a NODE ID")) {
        failed = true;
        return std::nullopt;
    }
    QList<int> held(lastBlock - firstBlock + 1, 0);
    while (q.next())
        held[q.value(0).toInt() - firstBlock] = q.value(1).toInt();

    QSqlQuery& ids =
        prepared(QStringLiteral("SELECT node_id FROM records WHERE net_id = :n "
                                "AND node_id BETWEEN :lo AND :hi AND %1 ORDER BY node_id")
                     .arg(heldCondition()));
    for (int block = firstBlock; block <= lastBlock; ++block) {
        const int lo = std::max<int>(first, block << BlockShift);
        const int hi = std::min<int>(last, (block << BlockShift) + BlockSize - 1);
        if (held[block - firstBlock] >= hi - lo + 1 && hi - lo + 1 == BlockSize)
            continue;
        ids.bindValue(QStringLiteral(":n"), qint64(netId));
        ids.bindValue(QStringLiteral(":lo"), lo);
        ids.bindValue(QStringLiteral(":hi"), hi);
        if (!exec(ids, "choosing a NODE ID")) {
            failed = true;
            return std::nullopt;
        }
        int candidate = lo;
        while (ids.next() && ids.value(0).toInt() == candidate)
            ++candidate;
        if (candidate <= hi)
            return quint16(candidate);
    }
    return std::nullopt;
}

TReserveStatus TLedger::reserve(TLedgerRecord& record, quint16 first, quint16 last)
{
    if (first > last) {
        FError =
            QStringLiteral("ledger %1: the NODE ID range ends before it starts").arg(FDescription);
        return TReserveStatus::Failed;
    }
    if (!record.started.isValid())
        record.started = QDateTime::currentDateTimeUtc();
    const char* step = "reserving a NODE ID";
    if (!begin(step, qint64(record.netId)))
        return TReserveStatus::Failed;
    bool failed = false;
    const std::optional<quint16> nodeId = lowestFree(record.netId, first, last, failed);
    if (!nodeId) {
        rollback();
        return failed ? TReserveStatus::Failed : TReserveStatus::RangeUsedUp;
    }
    QSqlQuery& q = prepared(QStringLiteral(
        "INSERT INTO records (started, station, port, operator, tool_version, profile_name, "
        "profile_sha256, model, version, net_id, node_id, result, message, written) VALUES "
        "(:started, :station, :port, :operator, :tool, :profile, :sha, :model, :version, "
        ":net, :node, :result, :message, :written) RETURNING id"));
    bindWhoAndWhat(q, record);
    q.bindValue(QStringLiteral(":node"), int(*nodeId));
    q.bindValue(QStringLiteral(":result"), ledgerResultName(TLedgerResult::Pending));
    q.bindValue(QStringLiteral(":message"), notNull(record.message));
    // The block carries the IDs it is recorded under.
    TParamBlock written = record.written;
    written.setNetId(record.netId);
    written.setNodeId(*nodeId);
    q.bindValue(QStringLiteral(":written"), storedBlock(written));
    if (!exec(q, step)) {
        rollback();
        return TReserveStatus::Failed;
    }
    if (!q.next()) {
        FError = QStringLiteral("ledger %1: %2: no record id came back")
                     .arg(FDescription, QLatin1String(step));
        rollback();
        return TReserveStatus::Failed;
    }
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    if (!adjustHeld(record.netId, *nodeId, 1) || !commit(step)) {
        rollback();
        return TReserveStatus::Failed;
    }
    record.id = id;
    record.nodeId = *nodeId;
    record.written = written;
    record.result = TLedgerResult::Pending;
    return TReserveStatus::Reserved;
}

std::optional<quint16> TLedger::lowestFreeNodeId(quint32 netId, quint16 first, quint16 last,
                                                 bool& failed)
{
    const std::optional<quint16> id = lowestFree(netId, first, last, failed);
    finishAll();
    return id;
}

bool TLedger::complete(qint64 id, TLedgerResult result, const QString& message,
                       const std::optional<TParamBlock>& readBack, const QDateTime& ended)
{
    const char* step = "completing a record";
    if (!begin(step))
        return false;
    QSqlQuery& q =
        prepared(QStringLiteral("SELECT result, net_id, node_id FROM records WHERE id = :id"));
    q.bindValue(QStringLiteral(":id"), id);
    if (!exec(q, step)) {
        rollback();
        return false;
    }
    if (!q.next()) {
        rollback();
        FError = QStringLiteral("ledger %1: %2: there is no record %3")
                     .arg(FDescription, QLatin1String(step))
                     .arg(id);
        return false;
    }
    const TLedgerResult was =
        ledgerResultFromName(q.value(0).toString()).value_or(TLedgerResult::Unknown);
    const quint32 netId = quint32(q.value(1).toLongLong());
    const quint16 nodeId = quint16(q.value(2).toInt());
    q.finish();
    const int delta = int(holdsNodeId(result)) - int(holdsNodeId(was));
    if (delta != 0 && !lock(qint64(netId), step)) {
        rollback();
        return false;
    }
    QSqlQuery& update =
        prepared(QStringLiteral("UPDATE records SET result = :r, message = :m, read_back = :b, "
                                "ended = :e WHERE id = :id"));
    update.bindValue(QStringLiteral(":r"), ledgerResultName(result));
    update.bindValue(QStringLiteral(":m"), notNull(message));
    update.bindValue(QStringLiteral(":b"), readBack ? QVariant(storedBlock(*readBack))
                                                    : QVariant(QMetaType(QMetaType::QString)));
    update.bindValue(QStringLiteral(":e"), utcText(ended));
    update.bindValue(QStringLiteral(":id"), id);
    if (!exec(update, step) || !adjustHeld(netId, nodeId, delta)) {
        rollback();
        return false;
    }
    return commit(step);
}

std::optional<QList<TLedgerRecord>> TLedger::pendingRecords(const QString& station,
                                                            const QString& port)
{
    QSqlQuery& q =
        prepared(QStringLiteral("SELECT %1 FROM records WHERE result = 'pending' AND station = :s "
                                "AND port = :p ORDER BY id")
                     .arg(QLatin1String(RecordColumns)));
    q.bindValue(QStringLiteral(":s"), station);
    q.bindValue(QStringLiteral(":p"), port);
    if (!exec(q, "reading pending records"))
        return std::nullopt;
    return recordsFrom(q);
}

std::optional<TLedgerRecord> TLedger::okRecord(quint32 netId, quint16 nodeId)
{
    FError.clear();
    QSqlQuery& q =
        prepared(QStringLiteral("SELECT %1 FROM records WHERE net_id = :n AND node_id = :d "
                                "AND result = 'ok' ORDER BY id")
                     .arg(QLatin1String(RecordColumns)));
    q.bindValue(QStringLiteral(":n"), qint64(netId));
    q.bindValue(QStringLiteral(":d"), int(nodeId));
    if (!exec(q, "looking for an ok record") || !q.next())
        return std::nullopt;
    const TLedgerRecord record = recordFrom(q);
    q.finish();
    return record;
}

std::optional<TLedgerRecord> TLedger::heldRecord(quint32 netId, quint16 nodeId)
{
    FError.clear();
    QSqlQuery& q =
        prepared(QStringLiteral("SELECT %1 FROM records WHERE net_id = :n AND node_id = :d AND %2")
                     .arg(QLatin1String(RecordColumns), heldCondition()));
    q.bindValue(QStringLiteral(":n"), qint64(netId));
    q.bindValue(QStringLiteral(":d"), int(nodeId));
    if (!exec(q, "looking for the record that holds a NODE ID") || !q.next())
        return std::nullopt;
    const TLedgerRecord record = recordFrom(q);
    q.finish();
    return record;
}

bool TLedger::note(TLedgerRecord& record)
{
    const char* step = "writing a record";
    if (holdsNodeId(record.result)) {
        FError = QStringLiteral("ledger %1: %2: a %3 record must be reserved")
                     .arg(FDescription, QLatin1String(step), ledgerResultName(record.result));
        return false;
    }
    if (!begin(step))
        return false;
    QSqlQuery& q = prepared(QStringLiteral(
        "INSERT INTO records (started, ended, station, port, operator, tool_version, "
        "profile_name, profile_sha256, model, version, net_id, node_id, result, message, written, "
        "read_back) VALUES (:started, :ended, :station, :port, :operator, :tool, :profile, :sha, "
        ":model, :version, :net, :node, :result, :message, :written, :back) RETURNING id"));
    bindWhoAndWhat(q, record);
    q.bindValue(QStringLiteral(":ended"), utcText(record.ended));
    q.bindValue(QStringLiteral(":node"), int(record.nodeId));
    q.bindValue(QStringLiteral(":result"), ledgerResultName(record.result));
    q.bindValue(QStringLiteral(":message"), notNull(record.message));
    q.bindValue(QStringLiteral(":written"), storedBlock(record.written));
    q.bindValue(QStringLiteral(":back"), record.readBack ? QVariant(storedBlock(*record.readBack))
                                                         : QVariant(QMetaType(QMetaType::QString)));
    if (!exec(q, step)) {
        rollback();
        return false;
    }
    if (!q.next()) {
        FError = QStringLiteral("ledger %1: %2: no record id came back")
                     .arg(FDescription, QLatin1String(step));
        rollback();
        return false;
    }
    record.id = q.value(0).toLongLong();
    q.finish();
    return commit(step);
}

TReleaseStatus TLedger::release(quint32 netId, quint16 nodeId, const QString& message,
                                TLedgerRecord& record, bool freePending)
{
    const char* step = "releasing a NODE ID";
    if (!begin(step, qint64(netId)))
        return TReleaseStatus::Failed;
    QSqlQuery& q =
        prepared(QStringLiteral("SELECT %1 FROM records WHERE net_id = :n AND node_id = :d AND %2")
                     .arg(QLatin1String(RecordColumns), heldCondition()));
    q.bindValue(QStringLiteral(":n"), qint64(netId));
    q.bindValue(QStringLiteral(":d"), int(nodeId));
    if (!exec(q, step)) {
        rollback();
        return TReleaseStatus::Failed;
    }
    if (!q.next()) {
        rollback();
        return TReleaseStatus::NothingHeld;
    }
    record = recordFrom(q);
    q.finish();
    if (record.result == TLedgerResult::Ok) {
        rollback();
        return TReleaseStatus::RefusedOk;
    }
    if (record.result == TLedgerResult::Pending && !freePending) {
        rollback();
        return TReleaseStatus::RefusedPending;
    }
    QSqlQuery& update =
        prepared(QStringLiteral("UPDATE records SET result = :r, message = :m WHERE id = :id"));
    update.bindValue(QStringLiteral(":r"), ledgerResultName(TLedgerResult::Released));
    // What the record said before stays in it.
    update.bindValue(QStringLiteral(":m"),
                     QStringLiteral("%1; was %2: %3")
                         .arg(message, ledgerResultName(record.result), record.message));
    update.bindValue(QStringLiteral(":id"), record.id);
    if (!exec(update, step) || !adjustHeld(netId, nodeId, -1) || !commit(step)) {
        rollback();
        return TReleaseStatus::Failed;
    }
    return TReleaseStatus::Released;
}

std::optional<QList<TLedgerRecord>> TLedger::records(const TRecordFilter& filter)
{
    QStringList conditions{QStringLiteral("1 = 1")};
    if (filter.since.isValid())
        conditions << QStringLiteral("started >= :since");
    if (filter.until.isValid())
        conditions << QStringLiteral("started < :until");
    if (!filter.station.isEmpty())
        conditions << QStringLiteral("station = :station");
    QSqlQuery& q =
        prepared(QStringLiteral("SELECT %1 FROM records WHERE %2 ORDER BY started, id")
                     .arg(QLatin1String(RecordColumns), conditions.join(QStringLiteral(" AND "))));
    if (filter.since.isValid())
        q.bindValue(QStringLiteral(":since"), utcText(filter.since));
    if (filter.until.isValid())
        q.bindValue(QStringLiteral(":until"), utcText(filter.until));
    if (!filter.station.isEmpty())
        q.bindValue(QStringLiteral(":station"), filter.station);
    if (!exec(q, "reading records"))
        return std::nullopt;
    return recordsFrom(q);
}
