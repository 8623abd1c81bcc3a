#include "UScanInput.h"

#include <cerrno>
#include <unistd.h>

namespace {

// Longer than any label; a line past this is cut here and refused as too long
// instead of growing without end.
const qsizetype MaxLine = 1024;

} // namespace

TScanInput::TScanInput(int fd) : FFd(fd), FNotifier(fd, QSocketNotifier::Read)
{
    connect(&FNotifier, &QSocketNotifier::activated, this, &TScanInput::readAvailable);
}

std::optional<QString> TScanInput::takeLine()
{
    if (FLines.isEmpty())
        return std::nullopt;
    return FLines.takeFirst();
}

void TScanInput::readAvailable()
{
    char buf[4096];
    const ssize_t n = ::read(FFd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        // At the end a file or pipe stays readable: stop watching it.
        FNotifier.setEnabled(false);
        if (!FPartial.isEmpty())
            completeLine(std::exchange(FPartial, {}));
        FEnded = true;
        emit arrived();
        return;
    }
    FPartial.append(buf, n);
    if (FSkipToLineEnd) {
        const qsizetype end = FPartial.indexOf('\n');
        FPartial = end < 0 ? QByteArray() : FPartial.mid(end + 1);
        FSkipToLineEnd = end < 0;
    }
    bool any = false;
    for (qsizetype end; (end = FPartial.indexOf('\n')) >= 0; any = true) {
        completeLine(FPartial.left(end));
        FPartial.remove(0, end + 1);
    }
    if (FPartial.size() > MaxLine) {
        completeLine(std::exchange(FPartial, {}));
        FSkipToLineEnd = true;
        any = true;
    }
    if (any)
        emit arrived();
}

void TScanInput::completeLine(QByteArray bytes)
{
    // A scanner set to end with CR LF, or a terminal in raw mode.
    while (bytes.endsWith('\r'))
        bytes.chop(1);
    FLines << QString::fromUtf8(bytes);
}
