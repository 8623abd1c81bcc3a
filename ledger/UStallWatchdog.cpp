#include "UStallWatchdog.h"

#include <sys/socket.h>

TStallWatchdog::TStallWatchdog(std::chrono::milliseconds lookEvery) : FLookEvery(lookEvery) {}

TStallWatchdog::~TStallWatchdog()
{
    {
        std::lock_guard lock(FMutex);
        FQuit = true;
    }
    FWake.notify_one();
    if (FThread.joinable())
        FThread.join();
}

// Neither arming nor progress wakes the watching thread: a station makes
// calls all the time, and each wake-up would cost it a switch to that thread.
// It looks again at the latest when a stall would have run its course.
void TStallWatchdog::arm(int socket, std::chrono::milliseconds stall)
{
    std::lock_guard lock(FMutex);
    FSocket = socket;
    FStall = stall;
    FFired = false;
    FLastProgress = TClock::now();
    if (!FThread.joinable())
        FThread = std::thread(&TStallWatchdog::watch, this);
}

void TStallWatchdog::kick()
{
    std::lock_guard lock(FMutex);
    FLastProgress = TClock::now();
}

bool TStallWatchdog::disarm()
{
    std::lock_guard lock(FMutex);
    FSocket = -1;
    return FFired;
}

void TStallWatchdog::watch()
{
    std::unique_lock lock(FMutex);
    while (!FQuit) {
        if (FSocket < 0) {
            FWake.wait_for(lock, FLookEvery);
            continue;
        }
        // Woken early or late, the deadline is counted from the last progress.
        const TClock::time_point deadline = FLastProgress + FStall;
        if (TClock::now() < deadline) {
            FWake.wait_until(lock, std::min(deadline, TClock::now() + FLookEvery));
            continue;
        }
        ::shutdown(FSocket, SHUT_RDWR);
        FFired = true;
        FSocket = -1;
    }
}
