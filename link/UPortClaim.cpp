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
#include <sys/sysmacros.h>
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

// The path and every symlink it passes through. The device at the end is no
// name: its number is the kernel's, given to whatever is plugged in next.
QStringList namesOf(const QString& device)
{
    QStringList names{device};
    QFileInfo hop(device);
    // A loop of symlinks ends where the kernel's would.
    for (int i = 0; i < 40 && hop.isSymLink(); ++i) {
        hop.setFile(hop.symLinkTarget());
        if (hop.isSymLink() || !hop.exists())
            names << hop.absoluteFilePath();
    }
    names.removeDuplicates();
    return names;
}

// The process holding an flock on the file open at fd, from the kernel's
// table of locks; 0 when it cannot be told.
qint64 lockHolderOf(int fd)
{
    struct stat st;
    QFile locks(QStringLiteral("/proc/locks"));
    if (::fstat(fd, &st) != 0 || !locks.open(QIODevice::ReadOnly))
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 4242 00:18:6 0 EOF"; waiters carry "->".
    const QByteArray file = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(quint64(st.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == file)
            return fields[4].toLongLong();
    }
    return 0;
}

QString heldMessage(const QString& device, qint64 pid, const QString& detail)
{
    const QString holder =
        pid > 0 ? QStringLiteral("process %1").arg(pid) : QStringLiteral("a process");
    return QStringLiteral("Cannot open %1: a production line holds it (%2%3).")
        .arg(shownDevice(device), holder, detail);
}

} // namespace

TPortClaim::~TPortClaim()
{
    releaseDevice();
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
        reason = QStringLiteral("Cannot claim %1: no lock directory is writable.")
                     .arg(shownDevice(device));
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
                     .arg(shownDevice(device), shownDevice(path),
                          QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const qint64 pid = ownerOf(fd);
        ::close(fd);
        reason = heldMessage(device, pid, QStringLiteral(", claim file ") + shownDevice(path));
        return false;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Written over the last owner's before cut to length: never empty meanwhile.
    (void)!::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    (void)!::ftruncate(fd, pid.size());
    FHeld.append({path, fd});
    return true;
}

TPortClaim::THold TPortClaim::holdDevice(const QString& device, QString& reason)
{
    releaseDevice();
    const QString node = canonicalDevicePath(device);
    // Opened beside the line's own open of it, which has set the port up
    // already: this open changes nothing on the line.
    const int fd =
        ::open(QFile::encodeName(node).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = QStringLiteral("Cannot open %1: %2.")
                     .arg(shownDevice(device), QString::fromLocal8Bit(std::strerror(errno)));
        return THold::Gone;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        reason = heldMessage(device, lockHolderOf(fd), QString());
        ::close(fd);
        return THold::HeldByAnother;
    }
    FDevice = fd;
    return THold::Held;
}

void TPortClaim::releaseDevice()
{
    if (FDevice >= 0)
        ::close(FDevice);
    FDevice = -1;
}
