#pragma once

#include "link/UComm.h"
#include "link/UModuleCommands.h"

#include <QElapsedTimer>
#include <QString>

// The one link a command uses, opened from what the user typed as the port.
// Each exchange gives what the module's command layer made of the answer and,
// unless it is Ok, a message that says which command and what came.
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

    TCommandResult identify(TIdentity& identity, QString& message);
    TCommandResult readBlock(TParamBlock& block, QString& message);
    // READ, asked again after an answer merged with a late one.
    TCommandResult readBlockAgainIfMerged(TParamBlock& block, QString& message);
    TCommandResult restoreDefaults(QString& message);
    // SET, its read-back and the verdict; the messages describe each answer
    // that was not a good one.
    TSetExchange setAndReadBack(const TParamBlock& written, const TParamBlock& before,
                                QString& setMessage, QString& readMessage);

private:
    // `expected` names what a good answer is, for the message on a bad one.
    QString describe(const TCommandReply& answer, const char* command, const char* expected) const;
    TCommandResult readResult(const TReadReply& answer, TParamBlock& block, QString& message);

    QString FSpec;
    QString FDevice; // empty when the port given names none
    QElapsedTimer FClock;
    TKVComm FLink;
};
