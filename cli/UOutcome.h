#pragma once

#include "link/UModuleCommands.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class TInterrupt;

// How a command ended. Its name in JSON and its exit status come from one
// table, so a new outcome cannot go without either.
enum class TOutcome
{
    Ok,
    NoAnswer,
    Refused,     // a reply other than OK to SET or DEFAULT
    BadReply,    // a READ reply not 14 bytes, an identity that is not one
    WrongModel,  // the profile is for another model; nothing was written
    Mismatch,    // the read-back after SET differs
    Unverified,  // SET went out and nothing shows whether the module holds it
    Lost,        // SET got no reply and the module holds another NODE ID
    Usage,       // usage error, invalid value or bad file content; nothing sent
    File,        // a file could not be opened, read or written
    Port,        // the port could not be opened
    Ledger,      // the ledger could not be opened, read or written
    Held,        // release: the record holding the NODE ID may not be freed
    NothingHeld, // release: no record holds the NODE ID
    Output,      // stdout did not take the results
    Interrupted, // a signal; its exit status is 128 + its number
};
QString outcomeName(TOutcome outcome);
// For Interrupted the caller's signal decides; this gives 128.
int outcomeExitCode(TOutcome outcome);
// How a command ends on what the module's command layer made of the answer.
TOutcome commandOutcome(TCommandResult result);

// How a command ended: what goes to stdout (text, or the JSON value) and the
// message for stderr. On failure the JSON object gains "result" and "error".
// A command that printed its results as it went (the line) leaves json
// undefined: nothing more is printed.
struct TEnd
{
    TOutcome outcome = TOutcome::Ok;
    QString message;
    QString text;
    QJsonValue json = QJsonObject();
};

TEnd failed(TOutcome outcome, const QString& message, const QJsonObject& details = {});

// The one place a command's end is printed: stdout gets the text or exactly one
// JSON value, stderr the message. Returns the exit status.
int printEnd(const TEnd& end, bool json, const TInterrupt& interrupt);

QByteArray jsonText(const QJsonObject& object);
