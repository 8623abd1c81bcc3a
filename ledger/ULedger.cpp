/*
 * Keeps records of the parameter blocks written to modules, in SQLite or PostgreSQL, and hands out
 * NODE IDs so that one record at a time holds each. Opening checks the schema and, for a writer,
 * creates or upgrades it; then reserve() takes an ID with a pending record, complete() settles it
 * and release() frees it, while note() adds records that hold none. These writes check the file
 * first and run as one transaction through FConn. The counts in node_blocks must change in the
 * same transaction as the records they count. The last record written is remembered, and
 * verifyStorage() looks for it again.
 */
#include "ULedger.h"

#include "ULedgerSchema.h"
#include "protocol/UHexText.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

namespace {

using TStep = TLedgerConnection::TStep;

constexpr int BlockShift = 8; // NODE IDs counted in blocks of 256
// NODE ID 0x0234 lies in block 2, which covers 0x0200 to 0x02FF.
constexpr int BlockSize = 1 << BlockShift;
// Advisory lock key of the schema; NET IDs take the keys 0 … 2^32-1.
constexpr qint64 SchemaLockKey = -1;
constexpr int WalSwitchMs = 15000;
// An upgrade builds indexes over every record, once.
constexpr std::chrono::minutes UpgradePatience{10};

QString storedBlock(const TParamBlock& block)
{
    return QString::fromStdString(blockHex(block));
}

// Gives nothing for a null, a wrong length or a character that is no hex digit. The length is
// tested here because HexToBytes takes a longer text and reads only its start.
std::optional<TParamBlock> blockFromHex(const QVariant& value)
{
    const QString text = value.toString();
    TParamBlock block;
    if (text.size() != int(2 * TParamBlock::Size) ||
        !HexToBytes(text.toStdString(), block.bytes.data(), block.bytes.size()))
        return std::nullopt;
    return block;
}

// A record's own identity: the time first, so that new ones go to the end of
// their index, as ids do, then 80 random bits.
QString newUid()
{
    // The parts are 12, 12 and 8 hex digits, padded with zeros to 32 characters in all. The fixed
    // width makes the order of the texts the order of the times.
    QRandomGenerator* random = QRandomGenerator::system();
    return QStringLiteral("%1%2%3")
        .arg(QDateTime::currentMSecsSinceEpoch(), 12, 16, QLatin1Char('0'))
        .arg(random->generate64() & 0xFFFFFFFFFFFFull, 12, 16, QLatin1Char('0'))
        .arg(random->generate() & 0xFFFFFFFFu, 8, 16, QLatin1Char('0'));
}

QVariant nullText()
{
    // A null that still carries the text type, so that it binds as SQL NULL in a text column.
    return QVariant(QMetaType(QMetaType::QString));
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

// UTC with milliseconds always gives the same layout, so where times are stored as text, comparing
// texts compares times. The range in records() and the match on released_at in release() need
// this. An invalid time becomes NULL, which utcFrom turns back into an invalid one.
QVariant utcText(const QDateTime& time)
{
    return time.isValid() ? QVariant(time.toUTC().toString(Qt::ISODateWithMs)) : nullText();
}

// In the order of recordColumns().
TLedgerRecord recordFrom(const QSqlQuery& q)
{
    // The values are taken by position, so a change to recordColumns() needs the same change here.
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
    // A NET ID may be as large as 2^32-1, which a signed 32-bit integer cannot hold, so it travels
    // as a 64-bit one here and in every binding.
    r.netId = quint32(q.value(11).toLongLong());
    r.nodeId = quint16(q.value(12).toInt());
    // A result name this program does not know is read as unknown, so the record still shows up
    // and is not dropped.
    r.result = ledgerResultFromName(q.value(13).toString()).value_or(TLedgerResult::Unknown);
    r.message = q.value(14).toString();
    // An unreadable written block becomes an empty one, while an unreadable or absent read-back
    // stays absent, so that it is not taken for a block that was read.
    r.written = blockFromHex(q.value(15)).value_or(TParamBlock{});
    r.readBack = blockFromHex(q.value(16));
    r.uid = q.value(17).toString();
    r.unitId = q.value(18).toString();
    const std::optional<TReleaseHow> how = releaseHowFromName(q.value(22).toString());
    // The release columns count only when the result is released and the way of release is a known
    // one. The last of them holds the result the record had before, which release() needs when it
    // meets its own earlier work.
    if (r.result == TLedgerResult::Released && how)
        r.release = TLedgerRelease{
            q.value(19).toString(), q.value(20).toString(), utcFrom(q.value(21)), *how,
            ledgerResultFromName(q.value(23).toString()).value_or(TLedgerResult::Unknown)};
    r.hookFailed = q.value(24).toString();
    return r;
}

// A null QString binds as SQL NULL; the text columns hold "" instead.
QString notNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// A station's name as a person may type it again: "Station A", "station a"
// and "StationA" are one station.
QString stationKey(const QString& name)
{
    // For comparing in memory only: the database holds the name as it was typed, so a query on the
    // station column matches just that spelling.
    QString key = name.toCaseFolded();
    key.removeIf([](QChar c) { return c.isSpace(); });
    return key;
}

// What every new record says of itself, its station, tool, profile and module.
void bindNewRecord(QSqlQuery& q, const TLedgerRecord& record, quint16 nodeId, TLedgerResult result,
                   const TParamBlock& written)
{
    // The names must match the placeholders of InsertRecord. The NODE ID, result and block come as
    // arguments of their own because reserve() decides them, while note() passes what the record
    // holds. The release and hook columns are not set for a new record.
    q.bindValue(QStringLiteral(":uid"), record.uid);
    q.bindValue(QStringLiteral(":started"), utcText(record.started));
    q.bindValue(QStringLiteral(":ended"), utcText(record.ended));
    q.bindValue(QStringLiteral(":station"), notNull(record.station));
    q.bindValue(QStringLiteral(":port"), notNull(record.port));
    q.bindValue(QStringLiteral(":operator"), notNull(record.operatorName));
    q.bindValue(QStringLiteral(":tool"), notNull(record.toolVersion));
    q.bindValue(QStringLiteral(":profile"), notNull(record.profileName));
    q.bindValue(QStringLiteral(":sha"), notNull(record.profileSha256));
    q.bindValue(QStringLiteral(":unit"), notNull(record.unitId));
    q.bindValue(QStringLiteral(":model"), notNull(record.model));
    q.bindValue(QStringLiteral(":version"), notNull(record.version));
    q.bindValue(QStringLiteral(":net"), qint64(record.netId));
    q.bindValue(QStringLiteral(":node"), int(nodeId));
    q.bindValue(QStringLiteral(":result"), ledgerResultName(result));
    q.bindValue(QStringLiteral(":message"), notNull(record.message));
    q.bindValue(QStringLiteral(":written"), storedBlock(written));
    q.bindValue(QStringLiteral(":back"),
                record.readBack ? QVariant(storedBlock(*record.readBack)) : nullText());
}

// Held by every transaction that adds a record, from taking its id to its
// commit, so that records become visible in the order of their ids: a reader
// that takes the records after the last id it saw never passes over one still
// being written. (NET ID locks use keys 0 to 2^32 - 1.)
constexpr qint64 RecordOrderLock = -1;

// RETURNING hands back the new id from the insert itself, so no second query is needed that could
// see another station's record.
const char* const InsertRecord =
    "INSERT INTO records (uid, started, ended, station, port, operator, tool_version, "
    "profile_name, profile_sha256, unit_id, model, version, net_id, node_id, result, message, "
    "written, read_back) VALUES (:uid, :started, :ended, :station, :port, :operator, :tool, "
    ":profile, :sha, :unit, :model, :version, :net, :node, :result, :message, :written, :back) "
    "RETURNING id";

} // namespace

TLedger::TLedger() = default;

TLedger::~TLedger() = default;

bool TLedger::open(const TLedgerAddress& address, TLedgerAccess access)
{
    // The object may be opened again on another ledger. With the last id at 0, verifyStorage()
    // does not look there for a record written to the one before.
    FFile.reset();
    FVersion = 0;
    FLastId = 0;
    const bool reader = access == TLedgerAccess::ReadOnly;
    const bool file = address.kind == TLedgerAddress::TKind::SQLite;
    if (!FConn.configure(address, access,
                         file && reader ? readerFileOpen(address.path) : TFileOpen::Existing))
        return false;
    // Only a writer makes a missing SQLite file. It is built whole before FConn opens it, so
    // openSchema() finds a finished ledger and never an empty file.
    if (file && !reader && !QFileInfo::exists(address.path) && !createFile(address))
        return false;
    if (!FConn.open() || !openSchema())
        return false;
    if (address.kind == TLedgerAddress::TKind::SQLite) {
        // Remembered only once the schema has been accepted, so that later checks in fileSound()
        // compare against a file known to be a ledger.
        FFile.emplace();
        if (QString error; !FFile->remember(address.path, error)) {
            FConn.fail("opening", error);
            return false;
        }
    }
    return true;
}

// SQLite reads a ledger in WAL mode through shared memory beside it, which a
// reader would make when no station has the file open: files of the
// reader's own, which a read-only folder or mount refuses and which another
// user's station could not write. With no journal beside it the file alone
// holds every record, and is read as it is.
TFileOpen TLedger::readerFileOpen(const QString& path)
{
    // In SQLite the -wal file may hold committed records that the main file lacks, and -journal
    // the pages that undo an interrupted write. With either present, the main file alone may not
    // show the true state.
    const bool journal = QFileInfo::exists(path + QStringLiteral("-wal")) ||
                         QFileInfo::exists(path + QStringLiteral("-journal"));
    return journal ? TFileOpen::Existing : TFileOpen::Unchanging;
}

bool TLedger::createFile(const TLedgerAddress& address)
{
    const QString folder = QFileInfo(address.path).absolutePath();
    // mkpath also succeeds when the folder is there already.
    if (!QDir().mkpath(folder)) {
        FConn.fail("opening", QStringLiteral("cannot create the folder %1").arg(folder));
        return false;
    }
    QString error;
    // Builds the ledger under the temporary path it is given, over a connection of its own, so
    // FConn is not touched. Failures travel out through buildError and reach FConn only at the end
    // of createFile().
    const auto build = [&address](const QString& temporary, QString& buildError) {
        TLedgerAddress at = address;
        at.path = temporary;
        // WAL mode is set before the transaction because SQLite cannot switch to it inside one.
        // The mode is stored in the file, so stations that open it later find it on. The tables
        // start from version 0, which means none yet.
        TLedgerConnection c;
        const char* step = "creating the tables";
        // Several stations on one PC share the file, each its own reader.
        const bool made =
            c.configure(at, TLedgerAccess::ReadWrite, TFileOpen::Create) && c.open() &&
            c.execPlain(step, QStringLiteral("PRAGMA journal_mode=WAL")) &&
            c.transact(step, std::nullopt, false,
                       [&c](bool) { return upgradeSchema(c, 0) ? TStep::Commit : TStep::Failed; });
        if (!made)
            buildError = c.error();
        return made;
    };
    if (createLedgerFile(address.path, build, error))
        return true;
    FConn.fail("creating the ledger", error);
    return false;
}

// Sorts out what was found: no version is refused unless a writer meets an empty database that is
// not SQLite; a newer version is refused; an older one is upgraded by a writer and read as it
// stands by a reader.
bool TLedger::openSchema()
{
    TSchemaState state;
    if (!FConn.read([this, &state] { return readSchemaState(FConn, state); }))
        return false;
    const bool writer = FConn.access() == TLedgerAccess::ReadWrite;
    // A SQLite ledger is made whole (createFile), so a file without one is
    // someone else's, or a ledger emptied under its stations.
    const bool mayMake = writer && !state.tables && FConn.kind() != TLedgerAddress::TKind::SQLite;
    if (!state.version && !mayMake) {
        FConn.fail("opening", state.tables ? QStringLiteral("not a ledger: its tables are another "
                                                            "program's (no schema_version table)")
                                           : QStringLiteral("not a ledger: the database is empty"));
        return false;
    }
    // A newer program may have given the tables rules this one would break, so even reading stops
    // here.
    if (state.version && *state.version > LedgerSchemaVersion) {
        FConn.fail("opening", QStringLiteral("schema version %1 is newer than this program's (%2)")
                                  .arg(*state.version)
                                  .arg(LedgerSchemaVersion));
        return false;
    }
    // A missing version counts as 0, so making the tables for the first time and upgrading old
    // ones take the same path.
    if (writer && state.version.value_or(0) < LedgerSchemaVersion) {
        // One transaction; another station may be at it too, and the one that
        // comes second finds it done.
        const bool upgraded = FConn.transact(
            "upgrading the ledger", SchemaLockKey, false,
            [this, &state](bool) {
                // The state read before was read without the lock and may be out of date, so it is
                // read again here and everything below goes by the new values.
                if (!readSchemaState(FConn, state))
                    return TStep::Failed;
                // Nothing is left to write. A rollback still counts as done, and state.version
                // already holds the version the other station made.
                if (state.version.value_or(0) >= LedgerSchemaVersion)
                    return TStep::Rollback;
                // The database was empty at the first look. Tables without a version now belong to
                // something else, and ours must not be mixed in.
                if (!state.version && state.tables) {
                    FConn.fail("creating the tables",
                               QStringLiteral("another program made tables here meanwhile"));
                    return TStep::Failed;
                }
                if (!upgradeSchema(FConn, state.version.value_or(0)))
                    return TStep::Failed;
                state.version = LedgerSchemaVersion;
                return TStep::Commit;
            },
            UpgradePatience);
        if (!upgraded)
            return false;
    }
    // There is a version by now: a reader without one was refused above, and a writer has just
    // made one. For a reader it may be older than LedgerSchemaVersion, so the column list is made
    // for the version found.
    FVersion = *state.version;
    FColumns = recordColumns(FVersion);
    return checkSchema() && (!writer || useWriteAheadLog());
}

// A damaged ledger is refused; so is one that lacks an index that keeps it
// true, to a station (a reader goes on: the report shows what got through).
bool TLedger::checkSchema()
{
    const char* step = "checking the ledger";
    QStringList problems, missing;
    // The integrity check is for SQLite files and runs for readers too; the index check runs on
    // both databases, but only for a writer.
    const bool sqlite = FConn.kind() != TLedgerAddress::TKind::PostgreSQL;
    const bool writer = FConn.access() == TLedgerAccess::ReadWrite;
    if (!FConn.read([&] {
            return (!sqlite || integrityProblems(FConn, problems)) &&
                   (!writer || missingIndexes(FConn, FVersion, missing));
        }))
        return false;
    if (!problems.isEmpty()) {
        FConn.fail(
            step,
            QStringLiteral("the database is damaged: %1").arg(problems.join(QStringLiteral("; "))));
        return false;
    }
    if (!missing.isEmpty()) {
        FConn.fail(step, QStringLiteral("missing index %1: the indexes keep a NODE ID and a unit "
                                        "to one record each, and a station does not write "
                                        "without them")
                             .arg(missing.join(QStringLiteral(", "))));
        return false;
    }
    return true;
}

// Several stations on one PC share a SQLite file, each its own reader. A
// ledger made here is in WAL mode already; one restored from elsewhere may not be.
bool TLedger::useWriteAheadLog()
{
    if (FConn.kind() != TLedgerAddress::TKind::SQLite)
        return true;
    // The mode is asked for first, so that a ledger already in WAL mode, the usual case, is not
    // asked to change anything.
    const char* step = "setting up the connection";
    QString mode;
    if (!FConn.read([this, &mode, step] {
            QSqlQuery& q = FConn.prepared(QStringLiteral("PRAGMA journal_mode"));
            if (!FConn.exec(q, step))
                return false;
            mode = q.next() ? q.value(0).toString() : QString();
            return !FConn.readFailed(q, step);
        }))
        return false;
    // Another station may be switching it at this moment.
    QDeadlineTimer deadline(WalSwitchMs);
    // The mode is not read again, so the loop ends only through its returns. The switch is tried
    // before the deadline is looked at, so at least one try is made, then one about every 20 ms
    // for up to 15 seconds. After that the error of the last try stands.
    while (mode != QLatin1String("wal")) {
        if (FConn.execPlain(step, QStringLiteral("PRAGMA journal_mode=WAL")))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Does not upgrade or rebuild the column list. The statements are made for FVersion, so any other
// version, older, newer or missing, ends the work with this ledger.
bool TLedger::reconnect()
{
    if (!FConn.reopen())
        return false;
    TSchemaState state;
    if (!FConn.read([this, &state] { return readSchemaState(FConn, state); }))
        return false;
    if (state.version == FVersion)
        return true;
    FConn.fail("reconnecting", QStringLiteral("the schema is now version %1, not %2: start again")
                                   .arg(state.version.value_or(0))
                                   .arg(FVersion));
    return false;
}

// Called before a transaction starts, so that nothing is written to a file that was replaced or
// damaged. Without a remembered file, as with PostgreSQL, there is nothing to check and the answer
// is yes.
bool TLedger::fileSound(const char* step, bool forWriting)
{
    if (!FFile)
        return true;
    QString reason;
    const TLedgerFile::TState state = FFile->state(FConn.sqliteHandle(), reason);
    if (state == TLedgerFile::TState::Damaged)
        TLedgerFile::leaveAsFound(FConn.sqliteHandle());
    // Room is asked about only for a write and only when the file is unchanged. Whichever check
    // fails has filled in the reason reported below.
    if (state == TLedgerFile::TState::Unchanged && (!forWriting || FFile->hasRoom(reason)))
        return true;
    FConn.fail(step, reason);
    return false;
}

// Answers whether this is still the ledger that was opened: the file, then the schema version,
// then the last record this station wrote.
bool TLedger::verifyStorage()
{
    const char* step = "checking the ledger";
    if (!fileSound(step, FConn.access() == TLedgerAccess::ReadWrite))
        return false;
    return FConn.read([this, step] {
        TSchemaState state;
        if (!readSchemaState(FConn, state))
            return false;
        if (state.version != FVersion) {
            FConn.fail(step,
                       state.version
                           ? QStringLiteral("the schema is now version %1").arg(*state.version)
                           : QStringLiteral("it is no longer a ledger"));
            return false;
        }
        // Nothing has been written since opening, so there is no record to look for.
        if (FLastId == 0)
            return true;
        QSqlQuery& q = FConn.prepared(QStringLiteral("SELECT uid FROM records WHERE id = :id"));
        q.bindValue(QStringLiteral(":id"), FLastId);
        if (!FConn.exec(q, step))
            return false;
        // The id alone would not do: in a ledger put back from a copy, another record may have
        // been given the same id. The uid tells them apart.
        const bool found = q.next() && q.value(0).toString() == FLastUid;
        if (FConn.readFailed(q, step))
            return false;
        if (!found)
            FConn.fail(step, QStringLiteral("record %1, which this station wrote, no longer "
                                            "reads back")
                                 .arg(FLastId));
        return found;
    });
}

void TLedger::wrote(qint64 id, const QString& uid)
{
    // Called only after a commit, or when an earlier run turns out to have committed. The id and
    // the uid belong to one record and must change together.
    FLastId = id;
    FLastUid = uid;
}

bool TLedger::recordsFrom(QSqlQuery& q, const char* step, QList<TLedgerRecord>& list)
{
    // Emptied first, so that a read run a second time does not add to the rows of the first.
    list.clear();
    while (q.next()) {
        list << recordFrom(q);
        FConn.progress();
    }
    // next() returns false both at the end of the rows and on an error, so a list cut short is
    // told from a whole one only by asking here.
    if (FConn.readFailed(q, step))
        return false;
    q.finish();
    return true;
}

// Runs in a read of its own. The condition goes into the SQL as it stands, so it must be fixed
// text, with every value passed through bind. An empty list means no such records; no list at all
// means the read failed.
std::optional<QList<TLedgerRecord>> TLedger::select(const char* step, const QString& where,
                                                    const std::function<void(QSqlQuery&)>& bind)
{
    QList<TLedgerRecord> list;
    const bool done = FConn.read([&] {
        QSqlQuery& q =
            FConn.prepared(QStringLiteral("SELECT %1 FROM records WHERE %2").arg(FColumns, where));
        bind(q);
        return FConn.exec(q, step) && recordsFrom(q, step, list);
    });
    return done ? std::optional(list) : std::nullopt;
}

// Opens no read or transaction of its own, so callers use it inside one. Only the first row is
// taken, so where several may match, the condition must end in an ORDER BY. The return value tells
// whether the query worked; a record not found leaves found empty and still returns true.
bool TLedger::findOne(const char* step, const QString& where,
                      const std::function<void(QSqlQuery&)>& bind,
                      std::optional<TLedgerRecord>& found)
{
    QSqlQuery& q =
        FConn.prepared(QStringLiteral("SELECT %1 FROM records WHERE %2").arg(FColumns, where));
    bind(q);
    if (!FConn.exec(q, step))
        return false;
    found = q.next() ? std::optional(recordFrom(q)) : std::nullopt;
    if (FConn.readFailed(q, step))
        return false;
    q.finish();
    return true;
}

bool TLedger::findByUid(const char* step, const QString& uid, std::optional<TLedgerRecord>& found)
{
    return findOne(
        step, QStringLiteral("uid = :uid"),
        [&uid](QSqlQuery& q) { q.bindValue(QStringLiteral(":uid"), uid); }, found);
}

// The first change in a block inserts its row with delta as the count; later ones add to it. Call
// it in the transaction that changes the record, under the lock of the NET ID, or count and
// records drift apart. A zero delta writes nothing, which complete() counts on.
bool TLedger::adjustHeld(quint32 netId, quint16 nodeId, int delta)
{
    if (delta == 0)
        return true;
    QSqlQuery& q = FConn.prepared(QStringLiteral(
        "INSERT INTO node_blocks (net_id, block, held) VALUES (:n, :b, :d) "
        "ON CONFLICT (net_id, block) DO UPDATE SET held = node_blocks.held + excluded.held"));
    q.bindValue(QStringLiteral(":n"), qint64(netId));
    q.bindValue(QStringLiteral(":b"), nodeId >> BlockShift);
    q.bindValue(QStringLiteral(":d"), delta);
    return FConn.exec(q, "counting held NODE IDs");
}

// Works in two steps: the counts tell which blocks are full, then the IDs of the remaining blocks
// are read until one shows a gap. No ID with failed false means the range is used up; with failed
// true, the query went wrong.
std::optional<quint16> TLedger::lowestFree(quint32 netId, quint16 first, quint16 last, bool& failed)
{
    const char* step = "choosing a NODE ID";
    // Set at once, so that each early return below reports a failure. Only the two real answers
    // clear it.
    failed = true;
    const int firstBlock = first >> BlockShift;
    const int lastBlock = last >> BlockShift;
    QSqlQuery& q = FConn.prepared(QStringLiteral("SELECT block, held FROM node_blocks "
                                                 "WHERE net_id = :n AND block BETWEEN :f AND :l"));
    q.bindValue(QStringLiteral(":n"), qint64(netId));
    q.bindValue(QStringLiteral(":f"), firstBlock);
    q.bindValue(QStringLiteral(":l"), lastBlock);
    if (!FConn.exec(q, step))
        return std::nullopt;
    // A block without a row has never held an ID, so it starts at 0.
    QList<int> held(lastBlock - firstBlock + 1, 0);
    while (q.next())
        held[q.value(0).toInt() - firstBlock] = q.value(1).toInt();
    if (FConn.readFailed(q, step))
        return std::nullopt;

    QSqlQuery& ids =
        FConn.prepared(QStringLiteral("SELECT node_id FROM records WHERE net_id = :n "
                                      "AND node_id BETWEEN :lo AND :hi AND %1 ORDER BY node_id")
                           .arg(heldCondition()));
    for (int block = firstBlock; block <= lastBlock; ++block) {
        // For a range of 0x0110 to 0x0325 the three passes cover 0x0110-0x01FF, 0x0200-0x02FF and
        // 0x0300-0x0325.
        const int lo = std::max<int>(first, block << BlockShift);
        const int hi = std::min<int>(last, (block << BlockShift) + BlockSize - 1);
        // Only a block that lies wholly in the range is skipped on its count, since for a part of
        // one the count does not say where the held IDs lie. A count too low costs just one more
        // query, but one too high would hide free IDs.
        if (held[block - firstBlock] >= hi - lo + 1 && hi - lo + 1 == BlockSize)
            continue;
        ids.bindValue(QStringLiteral(":n"), qint64(netId));
        ids.bindValue(QStringLiteral(":lo"), lo);
        ids.bindValue(QStringLiteral(":hi"), hi);
        if (!FConn.exec(ids, step))
            return std::nullopt;
        // The IDs come in rising order, so the first that differs from the candidate shows a gap.
        // With 0x10, 0x11 and 0x13 held from 0x10 on, the candidate stops at 0x12. In a full block
        // it ends at hi + 1, and as an int it does not wrap after 0xFFFF.
        int candidate = lo;
        while (ids.next() && ids.value(0).toInt() == candidate)
            ++candidate;
        if (FConn.readFailed(ids, step))
            return std::nullopt;
        if (candidate <= hi) {
            failed = false;
            return quint16(candidate);
        }
    }
    failed = false;
    return std::nullopt;
}

// Finds the lowest free NODE ID in the range and takes it with a pending record, all under the
// lock of the NET ID, so that two stations cannot choose the same one. The caller's record gets
// its id, NODE ID and block only on success.
TReserveStatus TLedger::reserve(TLedgerRecord& record, quint16 first, quint16 last)
{
    const char* step = "reserving a NODE ID";
    if (first > last) {
        FConn.fail(step, QStringLiteral("the NODE ID range ends before it starts"));
        return TReserveStatus::Failed;
    }
    if (!record.started.isValid())
        record.started = QDateTime::currentDateTimeUtc();
    // A record that comes with a uid is a repeat of an earlier call whose outcome is not known.
    // The uid is put into the caller's record before the transaction, so after a failure the same
    // record can be handed in again.
    const bool repeated = !record.uid.isEmpty();
    if (!repeated)
        record.uid = newUid();
    if (!fileSound(step, true))
        return TReserveStatus::Failed;
    TReserveStatus status = TReserveStatus::Failed;
    // The transaction works on this copy, so a failed run leaves no half-filled values in the
    // caller's record.
    TLedgerRecord made = record;
    const bool done = FConn.transact(step, qint64(record.netId), repeated, [&](bool mayHaveRun) {
        std::optional<TLedgerRecord> found;
        if (mayHaveRun && !findByUid(step, record.uid, found))
            return TStep::Failed;
        // An earlier run did commit. Its record is taken over, so a second NODE ID is not used up
        // for the same module.
        if (found) {
            made = *found;
            status = TReserveStatus::Reserved;
            return TStep::Rollback;
        }
        // A unit may hold one NODE ID in a NET ID. Records without a unit id are exempt, or the
        // first of them would block all others.
        if (!record.unitId.isEmpty()) {
            if (!findOne(
                    step,
                    QStringLiteral("net_id = :n AND unit_id = :u AND unit_id <> '' AND %1")
                        .arg(heldCondition()),
                    [&](QSqlQuery& q) {
                        q.bindValue(QStringLiteral(":n"), qint64(record.netId));
                        q.bindValue(QStringLiteral(":u"), record.unitId);
                    },
                    found))
                return TStep::Failed;
            if (found) {
                FConn.fail(step, QStringLiteral("unit %1 holds NODE ID %2 of this NET ID already "
                                                "(record %3)")
                                     .arg(record.unitId)
                                     .arg(found->nodeId, 4, 16, QLatin1Char('0'))
                                     .arg(found->id));
                return TStep::Failed;
            }
        }
        bool failed = false;
        const std::optional<quint16> nodeId = lowestFree(record.netId, first, last, failed);
        if (!nodeId) {
            // A used-up range is an answer and not an error, so the transaction is rolled back as
            // done and the status carries the news.
            status = failed ? TReserveStatus::Failed : TReserveStatus::RangeUsedUp;
            return failed ? TStep::Failed : TStep::Rollback;
        }
        // The block carries the IDs it is recorded under.
        made.written.setNetId(record.netId);
        made.written.setNodeId(*nodeId);
        // A record just reserved has no outcome yet, whatever the caller's record held from
        // before.
        made.ended = {};
        made.readBack.reset();
        // Taken after the lock of the NET ID and just before the insert, since it makes every
        // other station that adds a record wait until the commit. Keep this order of the two locks
        // wherever both are needed, or two stations could wait for each other.
        if (!FConn.lock(RecordOrderLock, step))
            return TStep::Failed;
        QSqlQuery& q = FConn.prepared(QLatin1String(InsertRecord));
        bindNewRecord(q, made, *nodeId, TLedgerResult::Pending, made.written);
        if (!FConn.exec(q, step))
            return TStep::Failed;
        if (!q.next()) {
            FConn.fail(step, QStringLiteral("no record id came back"));
            return TStep::Failed;
        }
        made.id = q.value(0).toLongLong();
        made.nodeId = *nodeId;
        q.finish();
        // Counted in the same transaction as the insert, so a rollback undoes both.
        if (!adjustHeld(record.netId, *nodeId, 1))
            return TStep::Failed;
        status = TReserveStatus::Reserved;
        return TStep::Commit;
    });
    if (!done)
        return TReserveStatus::Failed;
    if (status == TReserveStatus::Reserved) {
        record.id = made.id;
        record.nodeId = made.nodeId;
        record.written = made.written;
        record.result = TLedgerResult::Pending;
        wrote(record.id, record.uid);
    }
    return status;
}

// Only looks and takes no lock, so another station may have the ID a moment later. reserve() makes
// its own choice and does not rely on this answer.
std::optional<quint16> TLedger::lowestFreeNodeId(quint32 netId, quint16 first, quint16 last,
                                                 bool& failed)
{
    std::optional<quint16> id;
    failed = !FConn.read([&] {
        bool lookupFailed = false;
        id = lowestFree(netId, first, last, lookupFailed);
        return !lookupFailed;
    });
    return failed ? std::nullopt : id;
}

// Settles a record by its id. The transaction starts without a lock because the NET ID to lock is
// known only once the record has been read.
bool TLedger::complete(qint64 id, TLedgerResult result, const QString& message,
                       const std::optional<TParamBlock>& readBack, const QDateTime& ended)
{
    const char* step = "completing a record";
    if (!fileSound(step, true))
        return false;
    QString uid;
    const bool done = FConn.transact(step, std::nullopt, false, [&](bool) {
        QSqlQuery& q = FConn.prepared(
            QStringLiteral("SELECT result, net_id, node_id, uid FROM records WHERE id = :id"));
        q.bindValue(QStringLiteral(":id"), id);
        if (!FConn.exec(q, step))
            return TStep::Failed;
        if (!q.next()) {
            if (!FConn.readFailed(q, step))
                FConn.fail(step, QStringLiteral("there is no record %1").arg(id));
            return TStep::Failed;
        }
        const TLedgerResult was =
            ledgerResultFromName(q.value(0).toString()).value_or(TLedgerResult::Unknown);
        const quint32 netId = quint32(q.value(1).toLongLong());
        const quint16 nodeId = quint16(q.value(2).toInt());
        uid = q.value(3).toString();
        // The change in the count: a result that holds the NODE ID turning into one that does not
        // gives 0 - 1 = -1, the other way gives 1, and two of the same kind give 0. On a second
        // run the old result equals the new one, so it is 0 again.
        q.finish();
        // Settled again after a lost connection: the same values, no count twice.
        const int delta = int(holdsNodeId(result)) - int(holdsNodeId(was));
        // The lock guards the count and the choice of free IDs, so it is needed only when the
        // holding changes.
        if (delta != 0 && !FConn.lock(qint64(netId), step))
            return TStep::Failed;
        QSqlQuery& update = FConn.prepared(
            QStringLiteral("UPDATE records SET result = :r, message = :m, read_back = :b, "
                           "ended = :e WHERE id = :id"));
        update.bindValue(QStringLiteral(":r"), ledgerResultName(result));
        update.bindValue(QStringLiteral(":m"), notNull(message));
        update.bindValue(QStringLiteral(":b"),
                         readBack ? QVariant(storedBlock(*readBack)) : nullText());
        update.bindValue(QStringLiteral(":e"), utcText(ended));
        update.bindValue(QStringLiteral(":id"), id);
        if (!FConn.exec(update, step) || !adjustHeld(netId, nodeId, delta))
            return TStep::Failed;
        return TStep::Commit;
    });
    // The caller gave only the id, so the uid comes from the row read in the transaction.
    if (done)
        wrote(id, uid);
    return done;
}

// Leaves the result and the held NODE ID alone, so it needs no lock. Run twice, it writes the same
// text again, so it needs no search for an earlier run either.
bool TLedger::noteHookFailure(qint64 id, const QString& reason)
{
    const char* step = "noting a failed record hook";
    if (!fileSound(step, true))
        return false;
    return FConn.transact(step, std::nullopt, false, [&](bool) {
        QSqlQuery& q =
            FConn.prepared(QStringLiteral("UPDATE records SET hook_failed = :f WHERE id = :id"));
        q.bindValue(QStringLiteral(":f"), notNull(reason));
        q.bindValue(QStringLiteral(":id"), id);
        return FConn.exec(q, step) ? TStep::Commit : TStep::Failed;
    });
}

bool TLedger::note(TLedgerRecord& record)
{
    const char* step = "writing a record";
    // Such a record needs the lock, the search for a free ID and the count, which only reserve()
    // does.
    if (holdsNodeId(record.result)) {
        FConn.fail(
            step,
            QStringLiteral("a %1 record must be reserved").arg(ledgerResultName(record.result)));
        return false;
    }
    // As in reserve(), a uid already set marks a repeat, and the uid stays in the record if the
    // call fails.
    const bool repeated = !record.uid.isEmpty();
    if (!repeated)
        record.uid = newUid();
    if (!fileSound(step, true))
        return false;
    qint64 id = 0;
    // No lock of the NET ID is asked for, since a record that holds nothing changes no count and
    // takes no NODE ID from anyone. The NODE ID is stored just as the caller gave it.
    const bool done = FConn.transact(step, std::nullopt, repeated, [&](bool mayHaveRun) {
        std::optional<TLedgerRecord> found;
        if (mayHaveRun && !findByUid(step, record.uid, found))
            return TStep::Failed;
        // The record is in the ledger from an earlier run; its id is handed back as if it had just
        // been written.
        if (found) {
            id = found->id;
            return TStep::Rollback;
        }
        if (!FConn.lock(RecordOrderLock, step))
            return TStep::Failed;
        QSqlQuery& q = FConn.prepared(QLatin1String(InsertRecord));
        bindNewRecord(q, record, record.nodeId, record.result, record.written);
        if (!FConn.exec(q, step))
            return TStep::Failed;
        if (!q.next()) {
            FConn.fail(step, QStringLiteral("no record id came back"));
            return TStep::Failed;
        }
        id = q.value(0).toLongLong();
        q.finish();
        return TStep::Commit;
    });
    if (!done)
        return false;
    record.id = id;
    wrote(id, record.uid);
    return true;
}

// Frees a NODE ID by turning the record that holds it into a released one; the record itself
// stays. On success the caller gets the record as it was before. An ok record is refused here in
// every case, a pending one unless freePending is set.
TReleaseStatus TLedger::release(quint32 netId, quint16 nodeId, const TLedgerRelease& given,
                                TLedgerRecord& record, bool freePending, qint64 onlyId)
{
    const char* step = "releasing a NODE ID";
    TLedgerRelease how = given;
    // Fixed before the transaction, because a second run finds its own release by this time and
    // the name of the person. A time taken inside would differ from run to run.
    if (!how.at.isValid())
        how.at = QDateTime::currentDateTimeUtc();
    if (!fileSound(step, true))
        return TReleaseStatus::Failed;
    TReleaseStatus status = TReleaseStatus::Failed;
    const auto bindIds = [&](QSqlQuery& q) {
        q.bindValue(QStringLiteral(":n"), qint64(netId));
        q.bindValue(QStringLiteral(":d"), int(nodeId));
    };
    const bool done = FConn.transact(step, qint64(netId), false, [&](bool) {
        std::optional<TLedgerRecord> held;
        if (!findOne(step,
                     QStringLiteral("net_id = :n AND node_id = :d AND %1").arg(heldCondition()),
                     bindIds, held))
            return TStep::Failed;
        if (!held) {
            // This very release, made by a call whose answer was lost?
            std::optional<TLedgerRecord> mine;
            if (!findOne(
                    step,
                    QStringLiteral("net_id = :n AND node_id = :d AND result = 'released' "
                                   "AND released_by = :by AND released_at = :at"),
                    [&](QSqlQuery& q) {
                        bindIds(q);
                        q.bindValue(QStringLiteral(":by"), notNull(how.by));
                        q.bindValue(QStringLiteral(":at"), utcText(how.at));
                    },
                    mine))
                return TStep::Failed;
            status = mine ? TReleaseStatus::Released : TReleaseStatus::NothingHeld;
            if (mine) {
                record = *mine;
                // The row already says released, so the earlier result is put back and the release
                // taken out. The caller then sees the same record as from a run that did the
                // release itself.
                record.result = mine->release ? mine->release->was : TLedgerResult::Unknown;
                record.release.reset();
            }
            return TStep::Rollback;
        }
        record = *held;
        // The caller may have decided on a particular record. If another one holds the NODE ID by
        // now, that decision does not apply to it. An onlyId of 0 accepts whichever record holds
        // it.
        if (onlyId != 0 && record.id != onlyId) {
            status = TReleaseStatus::Changed;
            return TStep::Rollback;
        }
        if (record.result == TLedgerResult::Ok) {
            status = TReleaseStatus::RefusedOk;
            return TStep::Rollback;
        }
        if (record.result == TLedgerResult::Pending && !freePending) {
            status = TReleaseStatus::RefusedPending;
            return TStep::Rollback;
        }
        // The old result goes into released_from, the only place it is kept once result is
        // overwritten.
        QSqlQuery& update = FConn.prepared(QStringLiteral(
            "UPDATE records SET result = :r, released_by = :by, release_reason = :why, "
            "released_at = :at, release_how = :how, released_from = :from WHERE id = :id"));
        update.bindValue(QStringLiteral(":r"), ledgerResultName(TLedgerResult::Released));
        update.bindValue(QStringLiteral(":by"), notNull(how.by));
        update.bindValue(QStringLiteral(":why"), notNull(how.reason));
        update.bindValue(QStringLiteral(":at"), utcText(how.at));
        update.bindValue(QStringLiteral(":how"), releaseHowName(how.how));
        update.bindValue(QStringLiteral(":from"), ledgerResultName(record.result));
        update.bindValue(QStringLiteral(":id"), record.id);
        // The record was found holding the ID under the lock, so exactly one is taken off the
        // count.
        if (!FConn.exec(update, step) || !adjustHeld(netId, nodeId, -1))
            return TStep::Failed;
        status = TReleaseStatus::Released;
        return TStep::Commit;
    });
    if (!done)
        return TReleaseStatus::Failed;
    if (status == TReleaseStatus::Released)
        wrote(record.id, record.uid);
    return status;
}

// Matches station and port just as they were stored; openRecordsNear() is the wider search.
std::optional<QList<TLedgerRecord>> TLedger::pendingRecords(const QString& station,
                                                            const QString& port)
{
    return select("reading pending records",
                  QStringLiteral("result = 'pending' AND station = :s AND port = :p ORDER BY id"),
                  [&](QSqlQuery& q) {
                      q.bindValue(QStringLiteral(":s"), station);
                      q.bindValue(QStringLiteral(":p"), port);
                  });
}

std::optional<QList<TLedgerRecord>> TLedger::openRecordsNear(const QString& station,
                                                             const QString& port)
{
    std::optional<QList<TLedgerRecord>> open = select(
        "reading pending and unknown records",
        QStringLiteral("result IN ('pending', 'unknown') ORDER BY started, id"), [](QSqlQuery&) {});
    // Filtered here because stationKey() has no counterpart in the SQL. A record stays if either
    // its port or its station matches: one of "Station A" on another port stays for "station a",
    // and one of another station stays if the port is the same.
    if (open)
        open->removeIf([key = stationKey(station), &port](const TLedgerRecord& r) {
            return r.port != port && stationKey(r.station) != key;
        });
    return open;
}

std::optional<QList<TLedgerRecord>> TLedger::needingAPerson(const QDateTime& staleBefore)
{
    std::optional<QList<TLedgerRecord>> open = select(
        "reading the records that need a person",
        QStringLiteral("result IN ('pending', 'unknown', 'foreign') ORDER BY started, id"),
        [](QSqlQuery&) {});
    // Foreign records stay whatever their age; for pending and unknown ones waitsForAPerson()
    // decides, by the time given.
    if (open)
        open->removeIf([&](const TLedgerRecord& r) {
            return r.result != TLedgerResult::Foreign && !waitsForAPerson(r, staleBefore);
        });
    return open;
}

// With several ok records the one with the lowest id is returned. A failed read gives no record
// either, just as when there is none; heldRecord() and unitRecord() do the same.
std::optional<TLedgerRecord> TLedger::okRecord(quint32 netId, quint16 nodeId)
{
    std::optional<TLedgerRecord> found;
    const char* step = "looking for an ok record";
    FConn.read([&] {
        return findOne(
            step, QStringLiteral("net_id = :n AND node_id = :d AND result = 'ok' ORDER BY id"),
            [&](QSqlQuery& q) {
                q.bindValue(QStringLiteral(":n"), qint64(netId));
                q.bindValue(QStringLiteral(":d"), int(nodeId));
            },
            found);
    });
    return found;
}

// Unlike okRecord(), takes any result that holds the NODE ID, a pending one too.
std::optional<TLedgerRecord> TLedger::heldRecord(quint32 netId, quint16 nodeId)
{
    std::optional<TLedgerRecord> found;
    const char* step = "looking for the record that holds a NODE ID";
    FConn.read([&] {
        return findOne(
            step, QStringLiteral("net_id = :n AND node_id = :d AND %1").arg(heldCondition()),
            [&](QSqlQuery& q) {
                q.bindValue(QStringLiteral(":n"), qint64(netId));
                q.bindValue(QStringLiteral(":d"), int(nodeId));
            },
            found);
    });
    return found;
}

std::optional<TLedgerRecord> TLedger::unitRecord(quint32 netId, const QString& unitId)
{
    std::optional<TLedgerRecord> found;
    const char* step = "looking for the record of a unit";
    FConn.read([&] {
        // A ledger from before unit ids has none to find.
        if (FVersion < 2 || unitId.isEmpty())
            return true;
        return findOne(
            step,
            QStringLiteral("net_id = :n AND unit_id = :u AND unit_id <> '' AND %1")
                .arg(heldCondition()),
            [&](QSqlQuery& q) {
                q.bindValue(QStringLiteral(":n"), qint64(netId));
                q.bindValue(QStringLiteral(":u"), unitId);
            },
            found);
    });
    return found;
}

std::optional<QList<TLedgerRecord>> TLedger::unitHistory(const QString& unitId)
{
    // An empty list and not a failure: a ledger this old has no unit ids to search by.
    if (FVersion < 2)
        return QList<TLedgerRecord>();
    return select("reading a unit's records",
                  QStringLiteral("unit_id = :u AND unit_id <> '' ORDER BY started, id"),
                  [&](QSqlQuery& q) { q.bindValue(QStringLiteral(":u"), unitId); });
}

// Covers all results, released ones too, so a NODE ID that was freed and given out again shows
// each of its records.
std::optional<QList<TLedgerRecord>> TLedger::nodeHistory(quint32 netId, quint16 nodeId)
{
    return select("reading a NODE ID's records",
                  QStringLiteral("net_id = :n AND node_id = :d ORDER BY started, id"),
                  [&](QSqlQuery& q) {
                      q.bindValue(QStringLiteral(":n"), qint64(netId));
                      q.bindValue(QStringLiteral(":d"), int(nodeId));
                  });
}

std::optional<QList<TLedgerRecord>> TLedger::records(const TRecordFilter& filter)
{
    // A condition that is always true, so that the joined text is valid when the filter is empty.
    QStringList conditions{QStringLiteral("1 = 1")};
    // The start is included and the end is not, so ranges that follow one another neither miss a
    // record nor show it twice.
    if (filter.since.isValid())
        conditions << QStringLiteral("started >= :since");
    if (filter.until.isValid())
        conditions << QStringLiteral("started < :until");
    if (!filter.station.isEmpty())
        conditions << QStringLiteral("station = :station");
    if (filter.afterRecord)
        conditions << QStringLiteral("id > :after");
    // After a given record the order is by id, so the last one in the list has the highest id and
    // can be given as afterRecord in the next call. RecordOrderLock is what keeps such a reader
    // from missing records.
    return select("reading records",
                  conditions.join(QStringLiteral(" AND ")) +
                      (filter.afterRecord ? QStringLiteral(" ORDER BY id")
                                          : QStringLiteral(" ORDER BY started, id")),
                  [&](QSqlQuery& q) {
                      // These tests must mirror those that built the conditions, so that each
                      // placeholder in the text gets its value and no other is bound.
                      if (filter.since.isValid())
                          q.bindValue(QStringLiteral(":since"), utcText(filter.since));
                      if (filter.until.isValid())
                          q.bindValue(QStringLiteral(":until"), utcText(filter.until));
                      if (!filter.station.isEmpty())
                          q.bindValue(QStringLiteral(":station"), filter.station);
                      if (filter.afterRecord)
                          q.bindValue(QStringLiteral(":after"), *filter.afterRecord);
                  });
}
