#pragma once

#include "UCommand.h"

// `line`: its options, read into the production line's settings, and the line
// run on them (ULine.h).
void addLineOptions(QCommandLineParser& parser);
TEnd runLine(TContext& c);
