#pragma once

#include "UCommand.h"

// The commands that read or tidy the production ledger: release, report,
// export. None talks to a module; none starts a new SQLite file.
void addReleaseOptions(QCommandLineParser& parser);
TEnd runRelease(TContext& c);
void addReportOptions(QCommandLineParser& parser);
TEnd runReport(TContext& c);
void addExportOptions(QCommandLineParser& parser);
TEnd runExport(TContext& c);

// --ledger, as every command on the ledger and the line take it.
void addLedgerOption(QCommandLineParser& parser);
