/*
 * Watches the SQLite file behind a ledger for changes made under it, and puts new ledger files in
 * place. remember() has to succeed first: it records the identity and size that state() later
 * compares with what the path and SQLite's open descriptor show. Each clean check raises the
 * recorded size, so a later shrink stands out. createLedgerFile() uses none of that state; it
 * builds under a temporary name and hard-links the result to the final path.
 */
#include "ULedgerFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Room for a transaction, the write-ahead log until its next checkpoint and a
// region of shared memory, with plenty to spare.
constexpr qint64 MinFreeBytes = 1 << 20;
constexpr int HeaderSize = 100;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

bool TLedgerFile::remember(const QString& path, QString& error)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        error = systemError(errno);
        return false;
    }
    // Reached only once stat() has succeeded, so a failed call leaves the file watched before in
    // place.
    FPath = path;
    FLargestSize = st.st_size;
    FDevice = st.st_dev;
    FInode = st.st_ino;
    return true;
}

TLedgerFile::TState TLedgerFile::state(sqlite3* db, QString& reason)
{
    struct stat st;
    if (::stat(QFile::encodeName(FPath).constData(), &st) != 0) {
        reason = errno == ENOENT
                     ? QStringLiteral("the file is gone")
                     : QStringLiteral("the file cannot be found: ") + systemError(errno);
        return TState::Elsewhere;
    }
    // An inode number is unique only within its filesystem, hence the device as well.
    if (st.st_dev != FDevice || st.st_ino != FInode) {
        reason = QStringLiteral("the file was replaced by another one");
        return TState::Elsewhere;
    }
    sqlite3_file* file = nullptr;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods) {
        reason = QStringLiteral("SQLite does not show the file it holds");
        return TState::Elsewhere;
    }
    sqlite3_int64 size = 0;
    unsigned char header[HeaderSize] = {};
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < HeaderSize ||
        file->pMethods->xRead(file, header, HeaderSize, 0) != SQLITE_OK) {
        reason = QStringLiteral("the file was truncated to %1 bytes").arg(size);
        return TState::Damaged;
    }
    // The text has 15 characters; the 16th byte compared is the terminating zero, which SQLite's
    // header also holds.
    if (std::memcmp(header, "SQLite format 3", 16) != 0) {
        reason = QStringLiteral("the file's first page was overwritten: it is no longer a "
                                "SQLite database");
        return TState::Damaged;
    }
    // The file only grows: no vacuum ever runs on it. (Its header's page
    // count is no measure: another connection checkpointing into the file
    // may have written the header before the pages it counts.)
    if (size < FLargestSize) {
        reason = QStringLiteral("the file was truncated: it holds %1 bytes, it held %2")
                     .arg(size)
                     .arg(FLargestSize);
        return TState::Damaged;
    }
    // Never lowers the mark: after 8192 bytes, a size of 12288 raises it, and 8192 seen again
    // counts as damage.
    FLargestSize = size;
    return TState::Unchanged;
}

void TLedgerFile::leaveAsFound(sqlite3* db)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

bool TLedgerFile::hasRoom(QString& reason) const
{
    struct statvfs fs;
    const QByteArray folder = QFile::encodeName(QFileInfo(FPath).absolutePath());
    if (::statvfs(folder.constData(), &fs) != 0) {
        reason = systemError(errno);
        return false;
    }
    // Widened before multiplying. 200 free blocks of 4096 bytes make 819200, under the 1048576
    // needed, and are reported as 800 KiB.
    const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    if (free >= MinFreeBytes)
        return true;
    reason = QStringLiteral("%1: %2 KiB free where it lives, and a write needs %3 KiB")
                 .arg(systemError(ENOSPC))
                 .arg(free / 1024)
                 .arg(MinFreeBytes / 1024);
    return false;
}

bool createLedgerFile(const QString& path,
                      const std::function<bool(const QString& temporary, QString& error)>& build,
                      QString& error)
{
    const QFileInfo info(path);
    QString name;
    {
        // Only a free name: the ledger is built on it by SQLite.
        QTemporaryFile temporary(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                 QStringLiteral(".new-XXXXXX"));
        if (!temporary.open()) {
            error = temporary.errorString();
            return false;
        }
        // Copied before the block ends, when the destructor deletes the file and frees its name.
        name = temporary.fileName();
    }
    const QByteArray from = QFile::encodeName(name);
    const QByteArray to = QFile::encodeName(info.absoluteFilePath());
    bool made = build(name, error);
    // Unlike a rename, link() never replaces an existing file. EEXIST counts as success, so true
    // means that the path is taken, not that this build's file took it.
    if (made && ::link(from.constData(), to.constData()) != 0 && errno != EEXIST) {
        error = systemError(errno);
        made = false;
    }
    // After a link the data lives on under the final name. Only the main file is linked, so
    // `build` must leave nothing it needs in the journals removed here.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((from + suffix).constData());
    return made;
}
