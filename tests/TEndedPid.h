#pragma once

#include <QtGlobal>

#include <sys/wait.h>
#include <unistd.h>

// A pid that no process has: a child that has already been reaped. Lock files
// naming it are what a killed instance leaves behind.
inline qint64 endedPid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}
