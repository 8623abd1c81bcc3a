#pragma once

#include "UCommand.h"
#include "ledger/ULedger.h"

#include <memory>
#include <optional>

// The commands that read the production ledger: report, export, history. None
// talks to a module; none starts a new SQLite file.
void addReportOptions(QCommandLineParser& parser);
TEnd runReport(TContext& c);
void addExportOptions(QCommandLineParser& parser);
TEnd runExport(TContext& c);
void addHistoryOptions(QCommandLineParser& parser);
TEnd runHistory(TContext& c);

// What every command on the ledger shares.
// --ledger, as every command on the ledger and the line take it.
void addLedgerOption(QCommandLineParser& parser);
// Opens the ledger --ledger names; how the command ends when it cannot.
std::optional<TEnd> openLedger(const QCommandLineParser& parser, std::unique_ptr<TLedger>& ledger,
                               TLedgerAccess access);
// --net-id and --node-id, both required by `command`.
void addIdOptions(QCommandLineParser& parser);
bool readIds(const QCommandLineParser& parser, const char* command, quint32& netId, quint16& nodeId,
             QString& error);
