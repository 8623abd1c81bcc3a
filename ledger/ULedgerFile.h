#pragma once

#include <QString>

#include <functional>
#include <sys/types.h>

struct sqlite3;

// The SQLite file a ledger opened, watched for being replaced, truncated or
// overwritten under the program: SQLite writes on to the file it holds open
// and serves pages from its cache, so neither shows in its own answers.
class TLedgerFile
{
public:
    enum class TState
    {
        Unchanged,
        Elsewhere, // the path leads to another file, or to none
        Damaged    // truncated or overwritten
    };

    // The file at `path` now is the one to watch.
    bool remember(const QString& path, QString& error);
    // Elsewhere or Damaged, with the reason, when the path no longer leads to
    // that file, or the file (read through SQLite's own descriptor: one of our
    // own, once closed, would drop SQLite's locks on it) lacks its header or
    // pages.
    TState state(sqlite3* db, QString& reason);
    // A damaged file is left as it was found: SQLite would otherwise write
    // its journal back into it on closing, and the journal stays beside it.
    static void leaveAsFound(sqlite3* db);
    // False, with the system's reason, when the filesystem that holds the file
    // (and its journal and shared memory) has too little room left for a
    // write: SQLite maps its shared memory, and a page it cannot get there
    // would kill the program instead of failing the write.
    bool hasRoom(QString& reason) const;

private:
    QString FPath;
    dev_t FDevice = 0;
    ino_t FInode = 0;
    qint64 FLargestSize = 0; // the most it has held since it was opened
};

// A new ledger file appears whole or not at all: `build` makes it under a
// temporary name beside `path`, which then takes the path only if nothing
// holds it yet (another station may have been quicker; its file stays).
bool createLedgerFile(const QString& path,
                      const std::function<bool(const QString& temporary, QString& error)>& build,
                      QString& error);
