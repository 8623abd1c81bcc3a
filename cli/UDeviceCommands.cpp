/*
 * Carries out the commands that list serial ports and read, change, reset or save a module's
 * parameters, and declares the options and arguments that set and save take. Each command returns
 * a TEnd: an outcome, a message, text for people and JSON for programs. Steps that can fail hand
 * back an optional TEnd, empty on success, so a command stops at its first failure and returns it
 * as its own end. The commands that talk to a module share the session and the interrupt in
 * TContext, open the session before any exchange, and pass their end through signalDecides last.
 * Set and save check their arguments before they open the port, so a usage error costs no
 * exchange.
 */
#include "UDeviceCommands.h"

#include "UCheckedOutput.h"
#include "UInterrupt.h"
#include "UParamOutput.h"
#include "USaveFile.h"
#include "USession.h"
#include "UTerminalText.h"
#include "link/UPortInfo.h"
#include "protocol/UParamText.h"

#include <QCommandLineParser>
#include <QJsonArray>

namespace {

// Values a user sets by option, in the order they are applied; what each may
// be comes from the value tables.
struct TSetOption
{
    // The spelling on the command line, with a hyphen; name below is the key that setParameter and
    // allowedValues look up, with an underscore.
    const char* option;
    const char* name;
    const char* valueName;
    const char* help;
    // Goes into the help right after the allowed values, so it brings its own leading space.
    const char* note = "";
};
// One table drives both ends: addSetOptions declares an option for each row and setModule walks
// the same rows. Values are therefore checked and appended in row order, whatever order the user
// typed them in.
const TSetOption SetOptions[] = {
    {"net-id", "net_id", "HEX", "NET ID"},
    {"node-id", "node_id", "HEX", "NODE ID", " (12 is 0012)"},
    {"baud-rate", "baud_rate", "N", "The module's UART baud rate"},
    {"data-bits", "data_bits", "N", "The module's UART data bits"},
    {"parity", "parity", "NAME", "The module's UART parity"},
    {"stop-bits", "stop_bits", "N", "The module's UART stop bits"},
    {"band", "band", "N", "Radio band in MHz"},
    {"channel", "channel", "N", "Radio channel"},
    {"data-rate", "data_rate", "N", "Air data rate in bit/s"},
    {"power", "power", "N", "Transmit power"},
};

// The length is passed explicitly, so the model needs no terminating zero, and Latin-1 turns each
// byte into one character without a decoding failure.
QString modelOf(const TIdentity& identity)
{
    return QString::fromLatin1(identity.model.data(), qsizetype(identity.model.size()));
}

// Whatever the exchange in progress came to, the signal decides the status.
TEnd signalDecides(TEnd end, const TInterrupt& interrupt)
{
    // An end already marked Interrupted names the signal in its message, so adding it again would
    // say it twice.
    if (!interrupt.requested() || end.outcome == TOutcome::Interrupted)
        return end;
    const QString stopped = QStringLiteral("stopped by %1").arg(interrupt.reason());
    // A success message gives way to "stopped by X", while a failure keeps its cause: "no answer"
    // becomes "no answer; stopped by X". Text and JSON stay, so values already read are still
    // shown.
    end.message = end.outcome == TOutcome::Ok || end.message.isEmpty()
                      ? stopped
                      : end.message + QStringLiteral("; ") + stopped;
    end.outcome = TOutcome::Interrupted;
    return end;
}

TEnd parametersEnd(const TParamBlock& block, const QString& message = {})
{
    return {TOutcome::Ok, message, parametersText(block), parametersJson(block)};
}

// A failure that read the module shows what it holds, as read does, and which
// values differ from those written.
TEnd withParameters(TEnd end, const TParamBlock& block, const QStringList& differs)
{
    end.text = parametersText(block);
    QJsonObject object = parametersJson(block);
    object.insert(QStringLiteral("differs"), QJsonArray::fromStringList(differs));
    end.json = object;
    return end;
}

// An empty result means the session is open, which is why callers write "if (auto failure = ...)"
// and return what it holds.
std::optional<TEnd> openSession(TSession& session)
{
    QString reason;
    if (session.open(reason))
        return std::nullopt;
    return failed(TOutcome::Port, reason);
}

// The end of a command whose exchange did not go well; nothing when it did.
std::optional<TEnd> unlessOk(TCommandResult result, const QString& message)
{
    if (result == TCommandResult::Ok)
        return std::nullopt;
    return failed(commandOutcome(result), message);
}

// The identity is there to be used only when this returns nothing.
std::optional<TEnd> identifyModule(TSession& session, TIdentity& identity)
{
    QString message;
    // unlessOk takes the message by reference, so it sees the text that identify has filled in,
    // whichever argument is evaluated first. Taken by value, it could be copied while still empty.
    // The readBlock calls below rely on the same thing.
    return unlessOk(session.identify(identity, message), message);
}

// Shared by read and default, so both show the module's values in the same form.
TEnd readAndShow(TSession& session)
{
    TParamBlock block;
    QString message;
    if (auto failure = unlessOk(session.readBlock(block, message), message))
        return *failure;
    return parametersEnd(block);
}

// What SET and its read-back came to, as `set` ends (protocol/USetVerdict.h).
TEnd setEnd(const TSetExchange& x, const TParamBlock& written, const QString& device,
            const QString& setMessage, const QString& readMessage)
{
    // Names the values that came from the module, as against written, which is what was sent. Only
    // the verdicts that show or compare them use back.
    const TParamBlock& back = x.readBack.block;
    const QString nodeId = nodeIdText(written.nodeId());
    switch (x.verdict) {
    // The verdict rests on the read-back, so SET itself may have failed, say with its answer lost,
    // and the end is still Ok. The message then carries SET's complaint.
    case TSetVerdict::Ok:
        return parametersEnd(
            back, x.set.result == TCommandResult::Ok
                      ? QStringLiteral("Verified: the module holds the values written.")
                      : QStringLiteral("Verified: the module holds the values written, although "
                                       "%1.")
                            .arg(setMessage));
    case TSetVerdict::Mismatch: {
        const QStringList differs = differingNames(written, back);
        return withParameters(
            failed(TOutcome::Mismatch, QStringLiteral("the module holds other values than "
                                                      "written: %1")
                                           .arg(differs.join(QStringLiteral(", ")))),
            back, differs);
    }
    // The reasons add up: if SET failed and so did the read-back, the brackets hold "setMessage;
    // reading back: readMessage". If SET went well, only the second part appears.
    case TSetVerdict::Unverified: {
        QStringList why;
        if (x.set.result != TCommandResult::Ok)
            why << setMessage;
        why << (x.readBack.result == TCommandResult::Ok
                    ? QStringLiteral("it answers READ with neither these values nor those it had")
                    : QStringLiteral("reading back: %1").arg(readMessage));
        // Both texts go into one arg call, which fills the places in a single pass, so a "%1"
        // inside a reason is not replaced in turn. The JSON puts the values under "written", to
        // keep them apart from values read from the module.
        return failed(TOutcome::Unverified,
                      QStringLiteral("written, not verified: the module may hold NODE ID %1 (%2)")
                          .arg(nodeId, why.join(QStringLiteral("; "))),
                      {{"written", parametersJson(written)}});
    }
    case TSetVerdict::Refused:
        return failed(TOutcome::Refused,
                      setMessage + QStringLiteral("; it holds the values it had"));
    case TSetVerdict::Lost:
        return withParameters(
            failed(TOutcome::Lost,
                   QStringLiteral("no module answered SET on %1, and the module there does not "
                                  "hold what was written (NODE ID %2, not %3)")
                       .arg(device, nodeIdText(back.nodeId()), nodeId)),
            back, differingNames(written, back));
    }
    // Reached only by a verdict that no case names. It claims no success, since nothing is known
    // of what the module holds.
    return failed(TOutcome::Unverified, setMessage);
}

// A signal after SET: the read-back has finished, and the message says what
// the module now holds.
TEnd stoppedAfterSet(TEnd end, const TSetExchange& x, const TParamBlock& written,
                     const TInterrupt& interrupt)
{
    // Without a signal the end from setEnd goes through untouched.
    if (!interrupt.requested())
        return end;
    const QString stopped = QStringLiteral("stopped by %1").arg(interrupt.reason());
    // A refused or lost SET left the module as it was; any other changed it.
    if (x.verdict == TSetVerdict::Refused || x.verdict == TSetVerdict::Lost)
        end.message += QStringLiteral("; ") + stopped;
    else
        end.message =
            QStringLiteral("%1 after SET; the module changed: %2")
                .arg(stopped, x.verdict == TSetVerdict::Unverified
                                  ? QStringLiteral("written, not verified: the module may hold "
                                                   "NODE ID %1")
                                        .arg(nodeIdText(written.nodeId()))
                                  : QStringLiteral("it holds the values shown"));
    // This also makes the later signalDecides in runSet return the end as it is, so the fuller
    // message written here survives.
    end.outcome = TOutcome::Interrupted;
    return end;
}

TEnd setModule(TContext& c)
{
    TProfile edits;
    if (c.parser.isSet(ProfileOption)) {
        std::optional<TEnd> failure;
        const std::optional<TProfile> profile =
            readProfileOption(c.parser.value(ProfileOption), failure);
        if (!profile)
            return *failure;
        edits = *profile;
    }
    // Only a place to try the values on: it is never sent, and a value that setParameter rejects
    // ends the command before the port is opened. The block that is sent is built further down
    // from what the module holds.
    TParamBlock scratch = defaultParameters();
    for (const TSetOption& o : SetOptions) {
        const QString option = QString::fromLatin1(o.option);
        if (!c.parser.isSet(option))
            continue;
        const QString value = c.parser.value(option);
        if (const auto error = setParameter(scratch, o.name, value.toStdString()))
            return failed(TOutcome::Usage, QString::fromStdString(*error));
        // Appended after the profile's values, so an option that names the same value as the
        // profile comes later in the list.
        edits.values.append({QString::fromLatin1(o.name), value});
    }
    // Also catches a profile that was read but holds no values.
    if (edits.values.isEmpty())
        return failed(TOutcome::Usage,
                      QStringLiteral("set: name at least one value, by option or --profile"));

    TSession& session = *c.session;
    if (auto failure = openSession(session))
        return *failure;
    // The extra exchange to identify the module is made only if the profile names a model and
    // --any-model is absent.
    if (!edits.model.isEmpty() && !c.parser.isSet(AnyModelOption)) {
        TIdentity id;
        if (auto failure = identifyModule(session, id))
            return *failure;
        if (!fitsModel(edits, modelOf(id)))
            return failed(TOutcome::WrongModel,
                          QStringLiteral("the module is model %1, the profile is for model %2; "
                                         "nothing was written (--any-model writes it anyway)")
                              .arg(escaped(modelOf(id)), escaped(edits.model)),
                          {{"model", modelOf(id)}});
    }
    // The whole block is read first because SET sends a whole block: values the user did not name
    // must go back as they were. It is kept apart from the edited copy so that setAndReadBack can
    // tell the old values from the new.
    TParamBlock before;
    QString message;
    if (auto failure = unlessOk(session.readBlockAgainIfMerged(before, message), message))
        return *failure;
    TParamBlock block = before;
    applyProfile(edits, block);
    // The last point at which a signal can still end the command with nothing written. From the
    // next call on, stoppedAfterSet words the message instead.
    if (c.interrupt.requested())
        return failed(TOutcome::Interrupted,
                      QStringLiteral("stopped by %1 before SET; the module is unchanged")
                          .arg(c.interrupt.reason()));
    // Kept separate because setEnd may need both, one for SET and one for the read-back.
    QString setMessage, readMessage;
    const TSetExchange exchange = session.setAndReadBack(block, before, setMessage, readMessage);
    return stoppedAfterSet(setEnd(exchange, block, session.device(), setMessage, readMessage),
                           exchange, block, c.interrupt);
}

TEnd saveModule(TContext& c)
{
    // mid(1) skips the first positional argument and gives an empty list if there is no second.
    // Two positional arguments thus leave one file, and one or three are refused.
    const QStringList files = c.parser.positionalArguments().mid(1);
    if (files.size() != 1)
        return failed(TOutcome::Usage, QStringLiteral("save: give exactly one FILE"));
    // Checked before the port is opened, so a target that is refused costs no exchange with the
    // module.
    const QString path = files.first();
    if (auto refused = refusedSaveTarget(path))
        return failed(TOutcome::File, *refused);
    TSession& session = *c.session;
    if (auto failure = openSession(session))
        return *failure;
    TIdentity id;
    if (auto failure = identifyModule(session, id))
        return *failure;
    TParamBlock block;
    QString message;
    if (auto failure = unlessOk(session.readBlock(block, message), message))
        return *failure;
    // A value without text has nothing to put in the profile. It gets a line on the error output
    // and the save goes on, so the command can end Ok with such a warning.
    for (const TParamValue& v : formatParameters(block))
        if (isSettableName(v.name) && !v.text)
            printErr(QStringLiteral("netmodctl: %1 holds a code no list names; left out of the "
                                    "profile\n")
                         .arg(QString::fromLatin1(v.name.data(), qsizetype(v.name.size()))));
    if (auto failure = saveUserFile(path, profileDocument(block, modelOf(id))))
        return failed(TOutcome::File, *failure);
    return {TOutcome::Ok,
            QStringLiteral("Profile saved to %1.").arg(quoted(path)),
            {},
            QJsonObject{{"file", path}, {"model", modelOf(id)}}};
}

} // namespace

// Needs neither the session nor the interrupt, so the context stays unnamed. The JSON is an array
// with one object for each port.
TEnd runPorts(TContext&)
{
    const QList<TPortInfo> ports = presentPorts();
    TEnd end;
    QJsonArray array;
    // null in JSON and "-" in text for whatever this machine does not know.
    const auto value = [](const QString& text) {
        return text.isEmpty() ? QJsonValue() : QJsonValue(text);
    };
    const auto field = [](const QString& text) {
        return text.isEmpty() ? QStringLiteral("-") : escaped(text);
    };
    for (const TPortInfo& p : ports) {
        array.append(QJsonObject{
            {"device", value(p.device)},
            {"description", value(p.description)},
            {"manufacturer", value(p.manufacturer)},
            {"serial_number", value(p.serialNumber)},
            {"vid_pid", value(p.vidPid)},
            {"by_id", value(p.byIdPath)},
            {"com", p.comNumber > 0 ? QJsonValue(p.comNumber) : QJsonValue()},
        });
        // The "-" keeps a column in place when its value is unknown, so each row has seven fields
        // parted by tabs. A port with comNumber 3 shows COM3, and one with 0 shows "-".
        end.text += QStringList{field(p.device),
                                p.comNumber > 0 ? QStringLiteral("COM%1").arg(p.comNumber)
                                                : QStringLiteral("-"),
                                field(p.description),
                                field(p.manufacturer),
                                field(p.serialNumber),
                                field(p.vidPid),
                                field(p.byIdPath)}
                        .join(u'\t') +
                    u'\n';
    }
    end.json = array;
    // The JSON is then an empty array, not null, so a reader can loop over it without a special
    // case.
    if (ports.isEmpty())
        end.message = QStringLiteral("No serial ports are present.");
    return end;
}

TEnd runIdentify(TContext& c)
{
    if (auto failure = openSession(*c.session))
        return signalDecides(*failure, c.interrupt);
    TIdentity id;
    if (auto failure = identifyModule(*c.session, id))
        return signalDecides(*failure, c.interrupt);
    // Text escapes what JSON escapes by itself.
    return signalDecides(
        {TOutcome::Ok,
         {},
         QStringLiteral("model %1\nversion %2\n").arg(escaped(id.model), escaped(id.version)),
         QJsonObject{
             {"model", modelOf(id)},
             {"version", QString::fromLatin1(id.version.data(), qsizetype(id.version.size()))}}},
        c.interrupt);
}

TEnd runRead(TContext& c)
{
    if (auto failure = openSession(*c.session))
        return signalDecides(*failure, c.interrupt);
    return signalDecides(readAndShow(*c.session), c.interrupt);
}

// setModule has many returns, and wrapping the call here covers them all with one signal check.
TEnd runSet(TContext& c)
{
    return signalDecides(setModule(c), c.interrupt);
}

TEnd runDefault(TContext& c)
{
    if (auto failure = openSession(*c.session))
        return signalDecides(*failure, c.interrupt);
    // The restore must succeed before the read, so the values shown are those the module reports
    // afterwards, not a built-in list of defaults.
    QString message;
    if (auto failure = unlessOk(c.session->restoreDefaults(message), message))
        return signalDecides(*failure, c.interrupt);
    return signalDecides(readAndShow(*c.session), c.interrupt);
}

TEnd runSave(TContext& c)
{
    return signalDecides(saveModule(c), c.interrupt);
}

// Must run before the command line is parsed, as setModule asks the parser about these same names.
void addSetOptions(QCommandLineParser& parser)
{
    parser.addOption({ProfileOption, QStringLiteral("Apply the values in this profile first."),
                      QStringLiteral("FILE")});
    // No value name is given, so this is a plain switch that setModule tests with isSet.
    parser.addOption(
        {AnyModelOption, QStringLiteral("Write even when the profile names another model than the "
                                        "module's.")});
    // The node-id row, for example, reads "NODE ID: ... (12 is 0012).", with the allowed values in
    // the middle taken from the same name that setParameter checks against.
    for (const TSetOption& o : SetOptions)
        parser.addOption(
            {QString::fromLatin1(o.option),
             QStringLiteral("%1: %2%3.")
                 .arg(QString::fromLatin1(o.help), QString::fromStdString(allowedValues(o.name)),
                      QString::fromLatin1(o.note)),
             QString::fromLatin1(o.valueName)});
}

// This only feeds the help text: QCommandLineParser does not enforce the number of positional
// arguments, so saveModule counts them itself.
void addSaveArguments(QCommandLineParser& parser)
{
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The profile to write (JSON), with the module's "
                                                "model."));
}
