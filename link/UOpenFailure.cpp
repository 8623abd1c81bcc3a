#include "UOpenFailure.h"

#include "protocol/UEscapeText.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

// Searched in this order by QSerialPort; the first readable one that holds the
// file or can take it is used.
const char* const LockDirectories[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                       "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                       "/var/lock/lockdev", "/run/lock"};

struct TLockOwner
{
    qint64 pid = 0;
    QString program; // empty when the lock does not name one
};

// Both the QLockFile layout (pid, program, host, …) and the classic UUCP one
// (the pid alone, space-padded) start with the pid on the first line.
TLockOwner readLockOwner(const QString& lockFile)
{
    QFile file(lockFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.read(4096).split('\n');
    TLockOwner owner;
    owner.pid = lines.value(0).trimmed().toLongLong();
    owner.program = QString::fromLocal8Bit(lines.value(1).trimmed());
    return owner;
}

QString programOf(qint64 pid)
{
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!exe.isEmpty())
        return QFileInfo(exe).fileName();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(comm.readAll().trimmed());
    return {};
}

// QLockFile counts a lock as stale when its process has ended, or when the pid
// now belongs to another program; it removes such a lock only if it may, so a
// stale lock of another user blocks.
bool ownerIsAlive(const TLockOwner& owner)
{
    if (owner.pid <= 0)
        return false;
    if (::kill(pid_t(owner.pid), 0) != 0 && errno == ESRCH)
        return false;
    if (owner.program.isEmpty())
        return true;
    const QString running = programOf(owner.pid);
    // /proc/<pid>/comm is cut at 15 characters.
    return running.isEmpty() || owner.program.startsWith(running) ||
           running.startsWith(owner.program);
}

bool mayReadAndWrite(const QString& device)
{
    const QByteArray path = QFile::encodeName(device);
    return ::access(path.constData(), R_OK | W_OK) == 0 || (errno != EACCES && errno != EPERM);
}

} // namespace

QString serialLockFilePath(const QString& device)
{
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char* directory : LockDirectories) {
        const QString path = QString::fromLatin1(directory) + QStringLiteral("/LCK..") + name;
        const QFileInfo info{QString::fromLatin1(directory)};
        if (info.isReadable() && (QFileInfo::exists(path) || info.isWritable()))
            return path;
    }
    return {};
}

TOpenFailure classifyOpenFailure(const QString& device, QSerialPort::SerialPortError error,
                                 const QString& errorString)
{
    TOpenFailure failure;
    failure.device = device;
    failure.systemMessage = errorString;
    switch (error) {
    case QSerialPort::NoError:
        failure.error = TOpenError::None;
        return failure;
    case QSerialPort::DeviceNotFoundError:
        failure.error = TOpenError::NotFound;
        return failure;
    case QSerialPort::OpenError:
        failure.error = TOpenError::InUse;
        return failure;
    case QSerialPort::PermissionError:
        break;
    default:
        failure.error = TOpenError::Other;
        return failure;
    }
    // QSerialPort reports a held lock, a device opened exclusively by another
    // program (EBUSY) and a refused device all as a permission error. The lock
    // is taken first, so a lock file still there is what stopped us.
    const QString lockFile = serialLockFilePath(device);
    if (!lockFile.isEmpty() && QFileInfo::exists(lockFile)) {
        const TLockOwner owner = readLockOwner(lockFile);
        failure.lockFile = lockFile;
        failure.lockOwner = owner.pid;
        failure.error = ownerIsAlive(owner) ? TOpenError::InUse : TOpenError::StaleLock;
        return failure;
    }
    failure.error = mayReadAndWrite(device) ? TOpenError::InUse : TOpenError::PermissionDenied;
    return failure;
}

QString shownDevice(const QString& device)
{
    const QByteArray bytes = device.toUtf8();
    return QString::fromStdString(
        escapeText(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
}

QString describeOpenFailure(const TOpenFailure& failure)
{
    const QString device =
        failure.device.isEmpty() ? QStringLiteral("(no device)") : shownDevice(failure.device);
    const QString owner = failure.lockOwner > 0
                              ? QStringLiteral("process %1").arg(failure.lockOwner)
                              : QStringLiteral("a process");
    switch (failure.error) {
    case TOpenError::None:
        return {};
    case TOpenError::NotFound:
        return QStringLiteral("Cannot open %1: no such device.").arg(device);
    case TOpenError::PermissionDenied:
        return QStringLiteral("Cannot open %1: permission denied. Join the dialout group with "
                              "\"sudo usermod -aG dialout $USER\", then log out and in again.")
            .arg(device);
    case TOpenError::InUse:
        if (failure.lockFile.isEmpty())
            return QStringLiteral("Cannot open %1: in use by another program.").arg(device);
        return QStringLiteral("Cannot open %1: in use by %2 (lock file %3).")
            .arg(device, owner, shownDevice(failure.lockFile));
    case TOpenError::StaleLock:
        // An empty or unreadable lock names no process at all.
        if (failure.lockOwner <= 0)
            return QStringLiteral("Cannot open %1: the lock file %2 names no running process; "
                                  "remove it (sudo rm %2) and try again.")
                .arg(device, shownDevice(failure.lockFile));
        return QStringLiteral("Cannot open %1: the lock file %2 was left by process %3, which "
                              "is no longer running; remove it (sudo rm %2) and try again.")
            .arg(device, shownDevice(failure.lockFile), QString::number(failure.lockOwner));
    case TOpenError::Other:
        break;
    }
    return QStringLiteral("Cannot open %1: %2.").arg(device, failure.systemMessage);
}
