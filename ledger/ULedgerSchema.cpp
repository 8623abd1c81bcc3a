/*
 * Creates the ledger's tables and brings an older ledger up to date by running, in order, the SQL
 * steps between its version and the current one. The select list comes from the table of columns
 * and the index check from the steps themselves, so a new column needs both a step and a row in
 * that table. The functions that query the database return false when a query fails and hand their
 * findings back through a reference; what they find, even a missing index or a damaged page, still
 * returns true.
 */
#include "ULedgerSchema.h"

#include "ULedgerConnection.h"
#include "ULedgerResult.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Every column a record has had, in the order recordFrom() reads them, with
// the value it reads as in a ledger made before it.
struct TColumn
{
    const char* name;
    // The schema version whose step adds the column; it must agree with stepTo().
    int since;
    // SQL text put into the select list, not a value: '' in quotes reads as an empty string, NULL
    // as null. Columns of version 1 need none, since recordColumns() uses it only for columns
    // newer than the ledger.
    const char* before;
};
const TColumn Columns[] = {
    {"id", 1, nullptr},           {"started", 1, nullptr},      {"ended", 1, nullptr},
    {"station", 1, nullptr},      {"port", 1, nullptr},         {"operator", 1, nullptr},
    {"tool_version", 1, nullptr}, {"profile_name", 1, nullptr}, {"profile_sha256", 1, nullptr},
    {"model", 1, nullptr},        {"version", 1, nullptr},      {"net_id", 1, nullptr},
    {"node_id", 1, nullptr},      {"result", 1, nullptr},       {"message", 1, nullptr},
    {"written", 1, nullptr},      {"read_back", 1, nullptr},    {"uid", 2, "NULL"},
    {"unit_id", 2, "''"},         {"released_by", 2, "''"},     {"release_reason", 2, "''"},
    {"released_at", 2, "NULL"},   {"release_how", 2, "''"},     {"released_from", 2, "''"},
    {"hook_failed", 3, "''"},
};

// The statements that make version `version` out of the one before it.
QStringList stepTo(int version, const TLedgerEngine& engine)
{
    const QString time = QLatin1String(engine.timeType);
    if (version == 1)
        return {
            QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
            QStringLiteral(
                "CREATE TABLE records (id %1, started %2 NOT NULL, ended %2, "
                "station TEXT NOT NULL, port TEXT NOT NULL, operator TEXT NOT NULL, "
                "tool_version TEXT NOT NULL, profile_name TEXT NOT NULL, "
                "profile_sha256 TEXT NOT NULL, model TEXT NOT NULL, version TEXT NOT NULL, "
                "net_id BIGINT NOT NULL, node_id INTEGER NOT NULL, result TEXT NOT NULL, "
                "message TEXT NOT NULL, written TEXT NOT NULL, read_back TEXT)")
                .arg(QLatin1String(engine.idColumn), time),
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
    if (version == 2)
        return {
            // Columns come before the indexes that name them. uid may be NULL because older rows
            // have none, and NULLs do not collide in a unique index, so any number of such rows
            // can stand under records_uid. The NOT NULL columns need their default to give the
            // rows already there a value.
            QStringLiteral("ALTER TABLE records ADD COLUMN uid TEXT"),
            QStringLiteral("ALTER TABLE records ADD COLUMN unit_id TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE records ADD COLUMN released_by TEXT NOT NULL DEFAULT ''"),
            QStringLiteral(
                "ALTER TABLE records ADD COLUMN release_reason TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE records ADD COLUMN released_at %1").arg(time),
            QStringLiteral("ALTER TABLE records ADD COLUMN release_how TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE records ADD COLUMN released_from TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("CREATE UNIQUE INDEX records_uid ON records (uid)"),
            QStringLiteral("CREATE INDEX records_ids ON records (net_id, node_id)"),
            QStringLiteral("CREATE INDEX records_unit ON records (unit_id) WHERE unit_id <> ''"),
            // A unit holds at most one NODE ID of a NET ID.
            QStringLiteral("CREATE UNIQUE INDEX records_unit_held ON records (net_id, unit_id) "
                           "WHERE unit_id <> '' AND %1")
                .arg(heldCondition()),
            QStringLiteral("CREATE INDEX records_waiting ON records (started) "
                           "WHERE result IN ('pending', 'unknown')"),
        };
    // Rows already there get the same empty text that recordColumns() supplies for a ledger still
    // at version 1 or 2.
    if (version == 3)
        return {
            QStringLiteral("ALTER TABLE records ADD COLUMN hook_failed TEXT NOT NULL DEFAULT ''"),
        };
    // A version without a step yields no statements and no error, so raising LedgerSchemaVersion
    // needs a branch above; otherwise the new number would be written with nothing changed.
    return {};
}

// Takes the names out of the CREATE INDEX statements, so an index added to a step is checked for
// without a second list. Version 1 gives records_held, records_started and records_pending;
// version 2 adds five more, and version 3 none. A step that dropped an index would have to be
// handled here, as only creations are matched.
QStringList indexesOf(int version, const TLedgerEngine& engine)
{
    static const QRegularExpression index(QStringLiteral("^CREATE (?:UNIQUE )?INDEX (\\w+)"));
    QStringList names;
    for (int v = 1; v <= version; ++v)
        for (const QString& statement : stepTo(v, engine))
            if (const QRegularExpressionMatch m = index.match(statement); m.hasMatch())
                names << m.captured(1);
    return names;
}

// Records released before releases were kept as data carry them in the
// message the release wrote: "released by USER on HOST at TIME; was RESULT: …".
bool releasesFromMessages(TLedgerConnection& c)
{
    const char* step = "upgrading the ledger: reading earlier releases";
    QSqlQuery& q = c.prepared(
        QStringLiteral("SELECT id, message FROM records WHERE result = 'released' ORDER BY id"));
    if (!c.exec(q, step))
        return false;
    // The first group is greedy, so a user name may itself contain " on "; the host may not
    // contain spaces. A message of another form does not match, and its record keeps the defaults
    // of the new columns.
    static const QRegularExpression said(QStringLiteral(
        "^released by (.*) on (\\S*) at (\\d{4}-\\d\\d-\\d\\d) (\\d\\d:\\d\\d:\\d\\d) "
        "([+-]\\d\\d:\\d\\d); was ([a-z-]+): "));
    struct TFound
    {
        qint64 id;
        QRegularExpressionMatch match;
    };
    // The matches are gathered first and written afterwards, so no row is updated while the SELECT
    // over the same table is still being read.
    QList<TFound> found;
    while (q.next())
        if (QRegularExpressionMatch m = said.match(q.value(1).toString()); m.hasMatch())
            found.append({q.value(0).toLongLong(), m});
    if (c.readFailed(q, step))
        return false;
    q.finish();
    QSqlQuery& update =
        c.prepared(QStringLiteral("UPDATE records SET released_by = :by, released_at = :at, "
                                  "release_how = :how, released_from = :from WHERE id = :id"));
    for (const TFound& f : found) {
        // The message has a space before the offset, which ISO 8601 does not, so the parts are
        // joined anew. A time of 14:02:11 +02:00 is stored as 12:02:11.000Z, and "line2 on PC7" as
        // line2@PC7.
        const QDateTime at = QDateTime::fromString(
            f.match.captured(3) + u'T' + f.match.captured(4) + f.match.captured(5), Qt::ISODate);
        update.bindValue(QStringLiteral(":by"),
                         QStringLiteral("%1@%2").arg(f.match.captured(1), f.match.captured(2)));
        // The pattern checks only digits, so a month of 13 gets this far and fails to parse; the
        // time is then stored as null and the rest of the release is still kept.
        update.bindValue(QStringLiteral(":at"),
                         at.isValid() ? QVariant(at.toUTC().toString(Qt::ISODateWithMs))
                                      : QVariant(QMetaType(QMetaType::QString)));
        // Freed on a person's word: the earlier program asked for nothing more.
        update.bindValue(QStringLiteral(":how"), releaseHowName(TReleaseHow::Forced));
        update.bindValue(QStringLiteral(":from"), f.match.captured(6));
        update.bindValue(QStringLiteral(":id"), f.id);
        if (!c.exec(update, step))
            return false;
    }
    return true;
}

} // namespace

// Gives result IN ('pending','ok','mismatch','unverified','unknown'), in enum order. Steps 1 and 2
// build it into unique indexes, and an index already made keeps its old text. Changing which
// results hold, their names or their order therefore also needs a step that makes those indexes
// again.
QString heldCondition()
{
    QStringList names;
    for (const TLedgerResult result : allLedgerResults())
        if (holdsNodeId(result))
            names << QStringLiteral("'%1'").arg(ledgerResultName(result));
    return QStringLiteral("result IN (%1)").arg(names.join(u','));
}

// The list has the same length and order for every version, so a reader can go by position. For
// version 2 it ends in "released_from, '' AS hook_failed"; for version 3 in plain "hook_failed".
QString recordColumns(int version)
{
    QStringList list;
    for (const TColumn& column : Columns)
        list << (column.since <= version
                     ? QLatin1String(column.name)
                     : QStringLiteral("%1 AS %2")
                           .arg(QLatin1String(column.before), QLatin1String(column.name)));
    return list.join(QStringLiteral(", "));
}

// Tells an empty database (no tables, no version) from one holding other tables (tables, but no
// version). A schema_version table without rows also leaves the version empty.
bool readSchemaState(TLedgerConnection& c, TSchemaState& state)
{
    const char* step = "reading the schema version";
    QSqlQuery& tables = c.prepared(QLatin1String(c.engine().tablesQuery));
    if (!c.exec(tables, step))
        return false;
    state = {};
    bool versioned = false;
    while (tables.next()) {
        state.tables = true;
        versioned = versioned || tables.value(0).toString() == QLatin1String("schema_version");
    }
    // next() returns false at the end and on an error alike; without this check a list cut short
    // could pass for a database without a version.
    if (c.readFailed(tables, step))
        return false;
    tables.finish();
    if (!versioned)
        return true;
    QSqlQuery& q = c.prepared(QStringLiteral("SELECT MAX(version) FROM schema_version"));
    if (!c.exec(q, step))
        return false;
    // MAX gives one row even for an empty table, with null in it. Upgrades add a row instead of
    // changing one, so a ledger made at 1 and raised to 3 holds both numbers and the highest
    // counts.
    if (q.next() && !q.value(0).isNull())
        state.version = q.value(0).toInt();
    if (c.readFailed(q, step))
        return false;
    q.finish();
    return true;
}

// Stops at the first statement that fails and undoes nothing itself, so the caller has to roll its
// transaction back. The version is written last, after every step has succeeded.
bool upgradeSchema(TLedgerConnection& c, int from)
{
    const char* step = from == 0 ? "creating the tables" : "upgrading the ledger";
    for (int version = from + 1; version <= LedgerSchemaVersion; ++version)
        for (const QString& statement : stepTo(version, c.engine()))
            if (!c.execPlain(step, statement))
                return false;
    // Only a ledger coming from version 1 has releases told in messages alone: a new one has no
    // records, and one of version 2 already had the columns. It runs after the steps because it
    // fills columns that step 2 adds.
    if (from == 1 && !releasesFromMessages(c))
        return false;
    QSqlQuery& q = c.prepared(QStringLiteral("INSERT INTO schema_version (version) VALUES (:v)"));
    q.bindValue(QStringLiteral(":v"), LedgerSchemaVersion);
    return c.exec(q, "writing the schema version");
}

bool missingIndexes(TLedgerConnection& c, int version, QStringList& missing)
{
    const char* step = "checking the indexes";
    QSqlQuery& q = c.prepared(QLatin1String(c.engine().indexesQuery));
    if (!c.exec(q, step))
        return false;
    // Starts with every index expected and strikes out those found, so indexes the schema does not
    // know are ignored.
    missing = indexesOf(version, c.engine());
    while (q.next())
        missing.removeAll(q.value(0).toString());
    // A read broken off midway would leave indexes that exist in the list as missing.
    if (c.readFailed(q, step))
        return false;
    q.finish();
    return true;
}

// The 5 makes SQLite stop after five errors, which keeps the list short for a badly damaged file.
// A sound file answers with the single row "ok", which is left out.
bool integrityProblems(TLedgerConnection& c, QStringList& problems)
{
    const char* step = "checking the file";
    // quick_check would pass an index that lost a row, and such an index
    // lets a NODE ID be held twice.
    QSqlQuery& q = c.prepared(QStringLiteral("PRAGMA integrity_check(5)"));
    if (!c.exec(q, step))
        return false;
    problems.clear();
    while (q.next())
        if (const QString line = q.value(0).toString(); line != QLatin1String("ok"))
            problems << line;
    if (c.readFailed(q, step))
        return false;
    q.finish();
    return true;
}
