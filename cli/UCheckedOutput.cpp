#include "UCheckedOutput.h"

#include "UExitStatus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

QString firstStdoutFailure;

bool writeAll(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    errno = 0;
    const bool written = std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream) ==
                         std::size_t(bytes.size());
    return std::fflush(stream) == 0 && written;
}

} // namespace

void printOut(const QString& text)
{
    if (writeAll(stdout, text) || !firstStdoutFailure.isEmpty())
        return;
    // A stream that failed once keeps its error flag; the reason is the first one's.
    firstStdoutFailure = QString::fromLocal8Bit(std::strerror(errno != 0 ? errno : EIO));
}

void printErr(const QString& text)
{
    // Nowhere left to say that messages were lost.
    writeAll(stderr, text);
}

QString stdoutFailure()
{
    return firstStdoutFailure;
}

int statusAfterOutput(int status)
{
    // Whatever stdio still holds, and a stream that failed before we knew.
    if (firstStdoutFailure.isEmpty() && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        firstStdoutFailure = QString::fromLocal8Bit(std::strerror(errno != 0 ? errno : EIO));
    if (firstStdoutFailure.isEmpty())
        return status;
    printErr(QStringLiteral("netmodctl: the results could not be written to stdout: %1\n")
                 .arg(firstStdoutFailure));
    return status == ExitOk ? ExitOutput : status;
}
