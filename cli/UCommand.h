#pragma once

#include "UOutcome.h"
#include "UProfile.h"

#include <QCommandLineOption>
#include <QString>

#include <optional>

class QCommandLineParser;
class TInterrupt;
class TSession;

// What a command runs with: its parsed command line, the signals, and the
// session for a command that talks to a module (null for any other).
struct TContext
{
    const QCommandLineParser& parser;
    TInterrupt& interrupt;
    TSession* session = nullptr;
    bool json = false;
};

enum TCommandFlag : unsigned
{
    TalksToModule = 1,
    TakesArgument = 2, // one positional argument: a FILE, a UNIT_ID
};

// One entry of the command table (UCommandTable.cpp). Every command runs the
// same way: it gets its context and says how it ended, for the one place that
// prints it.
struct TCommand
{
    const char* name;
    const char* syntax;
    const char* summary;
    unsigned flags;
    void (*addArguments)(QCommandLineParser&);
    TEnd (*run)(TContext&);
};

// Options more than one command family takes, under one spelling.
extern const QString PortOption;
extern const QString JsonOption;
extern const QString TraceOption;
extern const QString ProfileOption;
extern const QString AnyModelOption;
QCommandLineOption portOption();
QCommandLineOption traceOption();
QCommandLineOption jsonOption();

// The profile file a command was given, or how the command ends when it cannot
// be read (exit 1) or holds something wrong (exit 2).
std::optional<TProfile> readProfileOption(const QString& path, std::optional<TEnd>& failure);
