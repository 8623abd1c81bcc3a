#pragma once

class QCommandLineParser;

// The commands that read or tidy the production ledger; none talks to a
// module. Each adds its options, then runs on the parsed command line and
// returns the exit status.
// --ledger, as every command on the ledger and the line take it.
void addLedgerOption(QCommandLineParser& parser);
void addReleaseOptions(QCommandLineParser& parser);
int runRelease(const QCommandLineParser& parser);
void addReportOptions(QCommandLineParser& parser);
int runReport(const QCommandLineParser& parser);
void addExportOptions(QCommandLineParser& parser);
int runExport(const QCommandLineParser& parser);
