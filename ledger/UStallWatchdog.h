#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Shuts a socket down once a call on it has made no progress for a while. A
// blocking client library waits in poll() without end on a server process
// that is stopped or cut off, since the server's kernel may still acknowledge
// every packet; shut down, the socket wakes it with an end of file.
class TStallWatchdog
{
public:
    // Looks at least every `lookEvery` whether the armed call has stalled.
    explicit TStallWatchdog(std::chrono::milliseconds lookEvery);
    ~TStallWatchdog();
    TStallWatchdog(const TStallWatchdog&) = delete;
    TStallWatchdog& operator=(const TStallWatchdog&) = delete;

    // Watches `socket` from now on; a negative one is not watched. A stall of
    // `stall` (not shorter than lookEvery) is noticed as it ends.
    void arm(int socket, std::chrono::milliseconds stall);
    // Progress: the stall is counted from now.
    void kick();
    // Stops watching; once it returns the socket is never shut down for this
    // arming. True when it was.
    bool disarm();

private:
    using TClock = std::chrono::steady_clock;
    void watch();

    const std::chrono::milliseconds FLookEvery;
    std::chrono::milliseconds FStall{0};
    std::mutex FMutex;
    std::condition_variable FWake;
    int FSocket = -1;
    bool FFired = false;
    bool FQuit = false;
    TClock::time_point FLastProgress;
    std::thread FThread;
};
