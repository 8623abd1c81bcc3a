#pragma once

#include <QString>

// Everything netmodctl prints goes through here: results to stdout, messages to
// stderr, each flushed at once so a pipe sees every line as it happens. A
// result that did not reach stdout (a full disk, /dev/full, a reader that went
// away: SIGPIPE is ignored) is remembered, so the program never ends with a
// success that nobody received.
void printOut(const QString& text);
void printErr(const QString& text);

// The system's reason the first time stdout did not take what was printed;
// empty while everything went out.
QString stdoutFailure();

// The status a command ends with once its output is judged: a success whose
// results did not reach stdout becomes ExitOutput, with the reason on stderr;
// any other status stands.
int statusAfterOutput(int status);
