#pragma once

#include "UOutput.h"

class QCommandLineParser;

// The commands that read or tidy the production ledger; none talks to a
// module. Each adds its options, then runs on the parsed command line and
// says how it ended, for the one place that prints it.
void addReleaseOptions(QCommandLineParser& parser);
TEnd runRelease(const QCommandLineParser& parser);
void addReportOptions(QCommandLineParser& parser);
TEnd runReport(const QCommandLineParser& parser);
void addExportOptions(QCommandLineParser& parser);
TEnd runExport(const QCommandLineParser& parser);

// --ledger, as every command on the ledger and the line take it.
void addLedgerOption(QCommandLineParser& parser);
