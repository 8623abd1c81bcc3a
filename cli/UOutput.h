#pragma once

#include "link/UModuleCommands.h"
#include "protocol/UParamBlock.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <string_view>

// What the commands print: results on stdout, in a stable text form or as one
// JSON document, and messages for people on stderr.

// Both flushed at once, so a pipe sees every line as it happens.
void printOut(const QString& text);
void printErr(const QString& text);

// How a single command ended. Its name in JSON and its exit status come from
// one switch, so a new outcome cannot go without either.
enum class TOutcome
{
    Ok,
    NoAnswer,
    Refused,     // a reply other than OK to SET or DEFAULT
    BadReply,    // a READ reply not 14 bytes, an identity that is not one
    WrongModel,  // the profile is for another model; nothing was written
    Mismatch,    // the read-back after SET differs
    Unverified,  // SET went out and the read-back got no answer
    Lost,        // SET got no reply and the module holds another block
    Usage,       // usage error, invalid value or bad file content; nothing sent
    File,        // a file could not be opened, read or written
    Port,        // the port could not be opened
    Ledger,      // the ledger could not be opened, read or written
    Held,        // release: the record holding the NODE ID may not be freed
    Interrupted, // a signal; its exit status is 128 + its number
};
QString outcomeName(TOutcome outcome);
// For Interrupted the caller's signal decides; this gives 128.
int outcomeExitCode(TOutcome outcome);
// How a command ends on what the module's command layer made of the answer.
TOutcome commandOutcome(TCommandResult result);

// How a command ended: what goes to stdout (text, or the JSON value) and the
// message for stderr. On failure the JSON object gains "result" and "error".
struct TEnd
{
    TOutcome outcome = TOutcome::Ok;
    QString message;
    QString text;
    QJsonValue json = QJsonObject();
};

TEnd failed(TOutcome outcome, const QString& message, const QJsonObject& details = {});

// Text a user typed or a file held, quoted for a message: escaped and cut.
QString quoted(const QString& text);
// Text that came from the module, escaped for a terminal.
QString moduleText(std::string_view bytes);

// "name value" lines in the shared order; "?" for a code no list item names.
QString parametersText(const TParamBlock& block);
// The same names as keys; numbers as JSON numbers, IDs and raw as hex strings,
// null for a code no list item names.
QJsonObject parametersJson(const TParamBlock& block);
// One value's text as parametersText shows it ("0400" for node_id).
QString parameterText(const TParamBlock& block, std::string_view name);
// The IDs alone, as parametersText shows them ("000001E5", "0400").
QString netIdHex(quint32 id);
QString nodeIdHex(quint16 id);

// Names whose values differ between two blocks, in the shared order.
QStringList differingNames(const TParamBlock& wanted, const TParamBlock& actual);

QByteArray jsonText(const QJsonObject& object);

// --trace: a first line with the wall-clock time its milliseconds count from,
// then one line per frame, written (>, with the command's name) or received (<).
QString traceStartLine(const QDateTime& zero);
QString traceLine(qint64 elapsedMs, char direction, const QByteArray& bytes);
