#include "UInterrupt.h"

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int SignalPipe[2] = {-1, -1};

void onSigint(int)
{
    // The interrupted code may be about to read errno.
    const int savedErrno = errno;
    const char byte = 1;
    (void)!::write(SignalPipe[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

TInterrupt::TInterrupt()
{
    // Non-blocking, so a flood of signals can never stall the handler.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, SignalPipe) != 0)
        return;
    FNotifier = std::make_unique<QSocketNotifier>(SignalPipe[1], QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &TInterrupt::takeSignal);
    struct sigaction action = {};
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

TInterrupt::~TInterrupt()
{
    std::signal(SIGINT, SIG_DFL);
    FNotifier.reset();
    for (int& fd : SignalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TInterrupt::takeSignal()
{
    char byte;
    (void)!::read(SignalPipe[1], &byte, 1);
    std::signal(SIGINT, SIG_DFL);
    FRequested = true;
    emit interrupted();
}
