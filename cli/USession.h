#pragma once

#include "link/UComm.h"
#include "link/UModuleCommands.h"

#include <QElapsedTimer>
#include <QString>

#include <string_view>

// Exit statuses, documented in --help and the manual.
enum TExitCode : int
{
    ExitOk = 0,
    ExitPort = 1,     // the port (or a file) could not be opened
    ExitUsage = 2,    // usage error or invalid value; nothing was sent
    ExitNoAnswer = 3, // no module answered
    ExitRefused = 4,  // reply other than OK, a READ reply not 14 bytes, or no identity
    ExitMismatch = 5, // read-back after SET differs
    // SET went out and the read-back got no answer: the module may hold it.
    ExitUnverified = 6,
    // Stopped by a signal: 128 + its number (TInterrupt::exitCode).
};

// The one link a command uses, opened from what the user typed as the port.
class TSession
{
public:
    TSession(const QString& portSpec, bool trace);

    // A message quoting what the user gave as the port when it names no device;
    // empty when fine.
    QString checkSpec() const;
    // Opens the port; on failure `reason` says which device and why.
    bool open(QString& reason);
    const TOpenFailure& lastOpenFailure() const { return FLink.LastOpenFailure(); }
    void close() { FLink.Close(); }
    bool isOpen() const { return FLink.IsOpen(); }
    QString device() const { return FDevice; }
    TKVComm& link() { return FLink; }

    // IDENTIFY: ExitOk with the identity, else ExitNoAnswer / ExitRefused (an
    // answer that is no identity, quoted escaped) with a message.
    TExitCode identify(TIdentity& identity, QString& message);
    // READ: ExitOk with the block, else ExitNoAnswer / ExitRefused with a message.
    TExitCode readBlock(TParamBlock& block, QString& message);
    // SET and DEFAULT: ExitOk on an "OK" reply, else ExitNoAnswer / ExitRefused
    // with a message.
    TExitCode writeBlock(const TParamBlock& block, QString& message);
    TExitCode restoreDefaults(QString& message);
    // What the command layer made of the last of these answers; the exit
    // status above tells a refusal from a malformed reply only through it.
    TCommandResult lastResult() const { return FLastResult; }

private:
    // `expected` names what a good answer is, for the message on a bad one.
    TExitCode outcome(const TCommandReply& answer, const char* command, const char* expected,
                      QString& message);

    QString FSpec;
    QString FDevice; // empty when the port given names none
    QElapsedTimer FClock;
    TKVComm FLink;
    TCommandResult FLastResult = TCommandResult::NoAnswer;
};
