#include "ULineLog.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

const int LockWaitMs = 10000;
const int LockPollMs = 50;

// Held for one append; released on every way out. Waited for a bounded time,
// so a writer that hangs on to the log cannot hang the line without a word.
struct TAppendLock
{
    int fd;
    bool held = false;
    explicit TAppendLock(int f) : fd(f)
    {
        for (int waited = 0; !held && waited <= LockWaitMs; waited += LockPollMs) {
            held = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
            if (!held)
                ::usleep(LockPollMs * 1000);
        }
    }
    ~TAppendLock()
    {
        if (held)
            ::flock(fd, LOCK_UN);
    }
};

} // namespace

TLineLog::~TLineLog()
{
    if (FFd >= 0)
        ::close(FFd);
}

bool TLineLog::open(const QString& path, const QByteArray& header, QString& error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st = {};
    const bool exists = ::stat(name.constData(), &st) == 0;
    FRegular = !exists || S_ISREG(st.st_mode);
    // A regular file is also read, for its last byte; a FIFO opened for reading
    // would be its own reader. O_NONBLOCK: a FIFO without a reader fails at
    // once (ENXIO) instead of holding the line before its first module.
    const int flags = (FRegular ? O_RDWR | O_CREAT : O_WRONLY | O_NONBLOCK) | O_APPEND | O_CLOEXEC;
    FFd = ::open(name.constData(), flags, 0666);
    if (FFd < 0) {
        error = errno == ENXIO ? QStringLiteral("it is a FIFO that nobody reads; start its reader "
                                                "first")
                               : systemReason(errno);
        return false;
    }
    ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) & ~O_NONBLOCK);
    FHeader = header;
    FHeaderDue = !FRegular;
    return append({}, error);
}

bool TLineLog::append(const QByteArray& row, QString& error)
{
    const TAppendLock lock(FFd);
    if (!lock.held) {
        error = QStringLiteral("another process has held its lock for %1 s").arg(LockWaitMs / 1000);
        return false;
    }
    QByteArray bytes;
    off_t size = 0;
    if (FRegular) {
        struct stat st = {};
        if (::fstat(FFd, &st) != 0) {
            error = systemReason(errno);
            return false;
        }
        size = st.st_size;
        char last = '\n';
        if (size == 0)
            bytes = FHeader;
        else if (::pread(FFd, &last, 1, size - 1) == 1 && last != '\n')
            bytes = "\n"; // an earlier writer's last line, or an edit, left it open
    } else if (FHeaderDue) {
        bytes = FHeader;
        FHeaderDue = false;
    }
    bytes += row;
    if (bytes.isEmpty())
        return true;
    if (!writeAll(FFd, bytes)) {
        const int reason = errno;
        // Only this append's bytes: every writer appends under the lock.
        if (FRegular)
            (void)!::ftruncate(FFd, size);
        error = systemReason(reason);
        return false;
    }
    // A pipe or a terminal cannot be synced and need not be.
    if (::fsync(FFd) != 0 && errno != EINVAL) {
        error = systemReason(errno);
        return false;
    }
    return true;
}
