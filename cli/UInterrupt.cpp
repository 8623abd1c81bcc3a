/*
 * Hands a signal from the asynchronous handler to Qt's event loop through a socket pair: onSignal
 * writes to end 0, the notifier watches end 1, and takeSignal drains it. The pair is global
 * because a plain handler gets no object, so one TInterrupt may exist at a time. Handlers are
 * installed after the pair exists and removed before it closes.
 */
#include "UInterrupt.h"

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int SignalPipe[2] = {-1, -1};

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int signal)
{
    // The interrupted code may be about to read errno.
    const int savedErrno = errno;
    const char byte = char(signal);
    (void)!::write(SignalPipe[0], &byte, 1);
    errno = savedErrno;
}

// Also works in the destructor: a signal left ignored still reads SIG_IGN, while one with onSignal
// installed does not.
bool ignoredAtStart(int signal)
{
    struct sigaction current = {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

TInterrupt::TInterrupt()
{
    std::signal(SIGPIPE, SIG_IGN);
    // Non-blocking, so a flood of signals can never stall the handler.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, SignalPipe) != 0)
        return;
    FNotifier = std::make_unique<QSocketNotifier>(SignalPipe[1], QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &TInterrupt::takeSignal);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : HandledSignals) {
        // Started under nohup (or with Ctrl+C ignored by a job's shell): keep it so.
        if (!ignoredAtStart(signal))
            sigaction(signal, &action, nullptr);
    }
}

TInterrupt::~TInterrupt()
{
    for (const int signal : HandledSignals) {
        if (!ignoredAtStart(signal))
            std::signal(signal, SIG_DFL);
    }
    // The notifier goes first, as it still watches SignalPipe[1].
    FNotifier.reset();
    for (int& fd : SignalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

QString TInterrupt::reason() const
{
    switch (FSignal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("Ctrl+C");
    }
}

void TInterrupt::takeSignal()
{
    char byte;
    while (::read(SignalPipe[1], &byte, 1) == 1) {
        if (FSignal == 0) {
            // Set before the emit, so slots already see requested() as true.
            FSignal = static_cast<unsigned char>(byte);
            emit interrupted();
        }
    }
}
