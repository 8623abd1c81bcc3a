#pragma once

#include "UCommand.h"

// The commands on one module, and the one that lists ports: ports, identify,
// read, set, default, save. Whatever the exchange in progress came to, a
// signal that arrived meanwhile decides the status.
TEnd runPorts(TContext& c);
TEnd runIdentify(TContext& c);
TEnd runRead(TContext& c);
TEnd runSet(TContext& c);
TEnd runDefault(TContext& c);
TEnd runSave(TContext& c);

void addSetOptions(QCommandLineParser& parser);
void addSaveArguments(QCommandLineParser& parser);
