#pragma once

#include <QString>

// netmodctl's exit statuses. Their meanings are in one table (UExitStatus.cpp),
// from which --help prints them; the manual's table is checked against --help.
enum TExitCode : int
{
    ExitOk = 0,
    ExitPort = 1,
    ExitUsage = 2,
    ExitNoAnswer = 3,
    ExitRefused = 4,
    ExitMismatch = 5,
    ExitUnverified = 6,
    ExitOutput = 7,
    ExitNothingHeld = 8,
    // Stopped by a signal: 128 + its number (TInterrupt::exitCode).
    ExitSignalBase = 128,
};

// "Exit status:" and one entry per status, as --help ends.
QString exitStatusHelp();
