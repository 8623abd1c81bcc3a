#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class TLedgerConnection;

// The ledger's tables, version by version. A ledger of an older version is
// brought up to this one by the first station that opens it; readers read
// any version up to this one.
constexpr int LedgerSchemaVersion = 3;

// The condition of the index that refuses a NODE ID held twice, word for word
// as every query that relies on it repeats it: SQLite uses a partial index
// only then.
QString heldCondition();
// The columns of a record, in the order recordFrom() reads them, as a ledger
// of `version` has them: one it lacks reads as its default.
QString recordColumns(int version);

// What the database holds. For use inside a call of the connection.
struct TSchemaState
{
    std::optional<int> version; // none: no schema_version table
    bool tables = false;        // any table at all
};
bool readSchemaState(TLedgerConnection& c, TSchemaState& state);
// Inside a writing transaction: from `from` (0: an empty database) up to
// LedgerSchemaVersion, and the version written.
bool upgradeSchema(TLedgerConnection& c, int from);
// The indexes a ledger of `version` must have, that this one lacks.
bool missingIndexes(TLedgerConnection& c, int version, QStringList& missing);
// SQLite's own check of every page, row and index; an empty list when sound.
bool integrityProblems(TLedgerConnection& c, QStringList& problems);
