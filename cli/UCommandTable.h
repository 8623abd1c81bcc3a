#pragma once

#include <QStringList>

class TInterrupt;

// The whole program behind main(): arguments in (the program name first), exit
// status out. Results go to stdout, messages to stderr.
int runNetmodctl(const QStringList& arguments, TInterrupt& interrupt);
