/*
 * Maps outcomes to their names and exit codes and prints the end of a command. Both mappings look
 * up one table, so several outcomes can share an exit code while the name still tells them apart.
 * A command's end travels as a TEnd, which failed builds for errors, and printEnd turns it into
 * output on stdout and stderr and the exit status.
 */
#include "UOutcome.h"

#include "UCheckedOutput.h"
#include "UExitStatus.h"
#include "UInterrupt.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

struct TOutcomeInfo
{
    TOutcome outcome;
    const char* name;
    int exitCode;
};

const TOutcomeInfo Outcomes[] = {
    {TOutcome::Ok, "ok", ExitOk},
    {TOutcome::NoAnswer, "no-answer", ExitNoAnswer},
    {TOutcome::Refused, "refused", ExitRefused},
    {TOutcome::BadReply, "bad-reply", ExitRefused},
    {TOutcome::WrongModel, "wrong-model", ExitRefused},
    {TOutcome::Mismatch, "mismatch", ExitMismatch},
    {TOutcome::Unverified, "unverified", ExitUnverified},
    {TOutcome::Lost, "lost", ExitNoAnswer},
    {TOutcome::Usage, "usage", ExitUsage},
    {TOutcome::File, "file", ExitPort},
    {TOutcome::Port, "port", ExitPort},
    {TOutcome::Ledger, "ledger", ExitPort},
    {TOutcome::Held, "held", ExitUsage},
    {TOutcome::NothingHeld, "nothing-held", ExitNothingHeld},
    {TOutcome::Output, "output", ExitOutput},
    {TOutcome::Interrupted, "interrupted", ExitSignalBase},
};

const TOutcomeInfo& outcomeInfo(TOutcome outcome)
{
    for (const TOutcomeInfo& info : Outcomes)
        if (info.outcome == outcome)
            return info;
    // Static because a reference is returned. It is initialised once and so keeps the first
    // outcome it met; callers use only its name and exit code.
    static const TOutcomeInfo Unlisted{outcome, "", ExitUsage}; // cast from outside the enum
    return Unlisted;
}

} // namespace

QString outcomeName(TOutcome outcome)
{
    return QString::fromLatin1(outcomeInfo(outcome).name);
}

int outcomeExitCode(TOutcome outcome)
{
    return outcomeInfo(outcome).exitCode;
}

TOutcome commandOutcome(TCommandResult result)
{
    switch (result) {
    case TCommandResult::Ok:
        return TOutcome::Ok;
    case TCommandResult::NoAnswer:
        return TOutcome::NoAnswer;
    case TCommandResult::Refused:
        return TOutcome::Refused;
    case TCommandResult::BadReply:
        return TOutcome::BadReply;
    }
    return TOutcome::BadReply; // a value cast from outside the enum
}

TEnd failed(TOutcome outcome, const QString& message, const QJsonObject& details)
{
    // The text stays empty; the details become the JSON value, an object even when none are given,
    // so printEnd still prints the error as JSON when asked to.
    return {outcome, message, {}, details};
}

int printEnd(const TEnd& end, bool json, const TInterrupt& interrupt)
{
    const bool ok = end.outcome == TOutcome::Ok;
    // Only stdout is skipped; a message still goes to stderr below.
    if (end.json.isUndefined()) {
        // Printed as it went.
    } else if (json && ok && end.json.isArray()) {
        printOut(QString::fromUtf8(QJsonDocument(end.json.toArray()).toJson()));
    } else if (json) {
        // A failed end that carries an array lands here too: toObject then gives an empty object,
        // and only result and error are printed.
        QJsonObject object = end.json.toObject();
        if (!ok) {
            object.insert(QStringLiteral("result"), outcomeName(end.outcome));
            object.insert(QStringLiteral("error"), end.message);
        }
        printOut(QString::fromUtf8(jsonText(object)));
    } else if (!end.text.isEmpty()) {
        printOut(end.text);
    }
    if (!end.message.isEmpty())
        printErr((ok ? QString() : QStringLiteral("netmodctl: ")) + end.message + u'\n');
    // The table holds only the base for signals, so the exit status comes from the interrupt
    // instead.
    if (end.outcome == TOutcome::Interrupted)
        return interrupt.exitCode();
    return outcomeExitCode(end.outcome);
}

QByteArray jsonText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}
