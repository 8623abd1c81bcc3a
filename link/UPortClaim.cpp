#include "UPortClaim.h"

#include "UOpenFailure.h"
#include "UPortMap.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opened without O_CREAT when it exists: a sticky lock directory may refuse to
// create over another user's file, but lets everyone open one left writable.
int openClaimFile(const QByteArray& path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            // Whoever comes next, of whatever user, must be able to take it.
            ::fchmod(fd, 0666);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// The owner writes its PID just after taking the lock, so a claim taken this
// moment may not show it yet.
qint64 ownerOf(int fd)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        const qint64 pid = n > 0 ? QByteArray(text).trimmed().toLongLong() : 0;
        if (pid > 0)
            return pid;
        ::usleep(10000);
    }
    return 0;
}

// The path, every symlink it passes through, and the device at the end.
QStringList namesOf(const QString& device)
{
    QStringList names{device};
    QFileInfo hop(device);
    // A loop of symlinks ends where the kernel's would.
    for (int i = 0; i < 40 && hop.isSymLink(); ++i) {
        hop.setFile(hop.symLinkTarget());
        names << hop.absoluteFilePath();
    }
    const QString canonical = canonicalDevicePath(device);
    if (!canonical.isEmpty())
        names << canonical;
    names.removeDuplicates();
    return names;
}

} // namespace

TPortClaim::~TPortClaim()
{
    for (const THeld& held : FHeld)
        ::close(held.fd);
}

bool TPortClaim::claim(const QString& device, QString& reason)
{
    for (const QString& name : namesOf(device))
        if (!claimName(name, reason))
            return false;
    return true;
}

bool TPortClaim::claimName(const QString& device, QString& reason)
{
    const QString lockFile = serialLockFilePath(device);
    if (lockFile.isEmpty()) {
        reason = QStringLiteral("Cannot claim %1: no lock directory is writable.").arg(device);
        return false;
    }
    const QString path = lockFile + QStringLiteral(".line");
    for (const THeld& held : FHeld)
        if (held.path == path)
            return true;
    const QByteArray name = QFile::encodeName(path);
    const int fd = openClaimFile(name);
    if (fd < 0) {
        reason = QStringLiteral("Cannot claim %1: %2: %3.")
                     .arg(device, path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const qint64 pid = ownerOf(fd);
        ::close(fd);
        reason =
            QStringLiteral("Cannot open %1: a production line holds it (%2, claim file %3).")
                .arg(device,
                     pid > 0 ? QStringLiteral("process %1").arg(pid) : QStringLiteral("a process"),
                     path);
        return false;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Written over the last owner's before cut to length: never empty meanwhile.
    (void)!::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    (void)!::ftruncate(fd, pid.size());
    FHeld.append({path, fd});
    return true;
}
