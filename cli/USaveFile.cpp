#include "USaveFile.h"

#include "UTerminalText.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace {

// A write cut short by a full disk leaves Qt's text at "Unknown error" while
// errno still names the cause.
QString systemReason(const QFileDevice& file, int error)
{
    if (error != 0 && file.error() != QFileDevice::OpenError)
        return QString::fromLocal8Bit(std::strerror(error));
    return file.errorString();
}

} // namespace

std::optional<QString> refusedSaveTarget(const QString& path)
{
    if (const QFileInfo target(path); target.exists() && !target.isFile())
        return QStringLiteral("cannot write %1: not a regular file").arg(quoted(path));
    return std::nullopt;
}

std::optional<QString> saveUserFile(const QString& path, const QByteArray& bytes)
{
    if (auto refused = refusedSaveTarget(path))
        return refused;
    QSaveFile file(path);
    // commit() renames even after its own flush met a full disk, so the flush
    // is checked first; an uncommitted QSaveFile leaves the old file alone.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        !file.commit())
        return QStringLiteral("cannot write %1: %2; the file is unchanged")
            .arg(quoted(path), systemReason(file, errno));
    return std::nullopt;
}
