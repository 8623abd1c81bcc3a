/*
 * Parses the command line in two passes, runs the chosen command and turns its end into output and
 * an exit status. The first pass takes the options before the command's name; the second, built
 * from the command's table entry, reads those again together with the command's own. A module
 * command opens the session, may identify the module, reads or writes it and returns a TEnd. The
 * helpers on the way return an optional TEnd, where a filled one ends the command at once. report
 * prints that end and picks the status, except that line prints its progress and returns its own
 * status once its options are accepted.
 */
#include "UCommands.h"

#include "UInterrupt.h"
#include "ULedgerCommands.h"
#include "ULine.h"
#include "UOutput.h"
#include "UProfile.h"
#include "USession.h"
#include "link/UPortInfo.h"
#include "protocol/UIdentity.h"
#include "protocol/UParamText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Written by hand, while the statuses themselves come from outcomeExitCode and interrupt.exitCode,
// so a change there has to be repeated here. The last three follow the shell's habit of 128 plus
// the signal number: SIGHUP 1 gives 129, SIGINT 2 gives 130, SIGTERM 15 gives 143.
const QString ExitCodesText = QStringLiteral(
    "Exit status:\n"
    "  0    success\n"
    "  1    the port, a file or the ledger could not be opened, or a file could not\n"
    "       be read or written\n"
    "  2    usage error, invalid value or a file with wrong content; nothing was sent\n"
    "  3    no module answered, or SET got no reply and the module does not hold it\n"
    "  4    the module refused (a reply other than OK), a reply was malformed, or the\n"
    "       module is not the profile's model\n"
    "  5    the parameters read back after SET differ from those written\n"
    "  6    written, not verified: SET went out and the read-back got no answer\n"
    "  129  stopped by SIGHUP\n"
    "  130  stopped by Ctrl+C\n"
    "  143  stopped by SIGTERM\n");

const QString HelpHint =
    QStringLiteral("-p/--port, --json and --trace may come before or after the command.\n"
                   "'netmodctl help COMMAND' or 'netmodctl COMMAND --help' shows its options.");

// Bits that runCommand tests with &, so one entry can carry several: save has both, 1 | 2 = 3. A
// new flag needs the next free bit, 4.
enum TCommandFlag : unsigned
{
    // Gives the command the port and trace options and a session whose port text has been checked.
    TalksToModule = 1,
    // Lets positional arguments after the command's name through. It does not count them; runSave
    // does that itself.
    TakesFile = 2,
};

// Holds references only, to the parser and interrupt of one runCommand call, and must not outlive
// that call.
struct TContext
{
    QCommandLineParser& parser;
    TInterrupt& interrupt;
};

// Values a user sets by option, in the order they are applied.
struct TSetOption
{
    // The spelling on the command line, with dashes: net-id.
    const char* option;
    // The parameter's name as setParameter and a profile's values take it, with underscores:
    // net_id.
    const char* name;
    // The placeholder in the help text. A non-empty one is also what makes Qt expect a value after
    // the option.
    const char* valueName;
    const char* help;
};
// Both addSetOptions and runSet walk this table, so one row adds the option, its help and its
// handling. The ranges in the help texts are only words; setParameter is what accepts or rejects a
// value.
const TSetOption SetOptions[] = {
    {"net-id", "net_id", "HEX", "NET ID, hex, 1 to 8 digits."},
    {"node-id", "node_id", "HEX", "NODE ID, hex, 1 to 4 digits (12 is 0012)."},
    {"baud-rate", "baud_rate", "N", "The module's UART baud rate."},
    {"data-bits", "data_bits", "N", "The module's UART data bits: 7, 8 or 9."},
    {"parity", "parity", "NAME", "The module's UART parity: None, Odd or Even."},
    {"stop-bits", "stop_bits", "N", "The module's UART stop bits: 1 or 2."},
    {"band", "band", "N", "Radio band in MHz: 433, 470, 868 or 915."},
    {"channel", "channel", "N", "Radio channel, 1 to 40."},
    {"data-rate", "data_rate", "N", "Air data rate in bit/s."},
    {"power", "power", "N", "Transmit power, 0 to 7."},
};

// The long names serve both to declare an option and to look it up. Looking up port also finds a
// value given as -p, since both names belong to one option.
const QString PortOption = QStringLiteral("port");
const QString JsonOption = QStringLiteral("json");
const QString TraceOption = QStringLiteral("trace");
const QString ProfileOption = QStringLiteral("profile");
const QString AnyModelOption = QStringLiteral("any-model");

QCommandLineOption portOption()
{
    // No default is handed to Qt, because portSpec has to tell an option that was given from one
    // that was not before it turns to the environment.
    return {{QStringLiteral("p"), PortOption},
            QStringLiteral("Serial port: COM3, 3 or a device path such as /dev/ttyUSB0. "
                           "Default: $NETMODCTL_PORT, else COM1."),
            QStringLiteral("PORT")};
}

QCommandLineOption traceOption()
{
    // Without a value name this is a plain switch, as json is: it is set or not and takes no
    // argument.
    return {TraceOption, QStringLiteral("Show every frame written (>) and every reply received "
                                        "(<) on stderr, in milliseconds from the time on the "
                                        "first line.")};
}

QCommandLineOption jsonOption()
{
    return {JsonOption, QStringLiteral("Print one JSON object on stdout, also on failure.")};
}

QString portSpec(const QCommandLineParser& parser)
{
    // The option beats the environment, and the environment beats COM1. With
    // NETMODCTL_PORT=/dev/ttyUSB1, '-p 3' still gives 3. An empty value given by option is
    // returned as it is, not replaced by a default.
    if (parser.isSet(PortOption))
        return parser.value(PortOption);
    const QString fromEnvironment = qEnvironmentVariable("NETMODCTL_PORT");
    return fromEnvironment.isEmpty() ? QStringLiteral("COM1") : fromEnvironment;
}

// Digits only: a sign, a space or a base prefix is a typing slip, not a number.
std::optional<int> wholeNumber(const QString& text, int least, int most)
{
    // Nine digits at most keep the value within an int: 999999999 is below 2147483647, so toInt
    // cannot overflow. Leading zeros pass, and 007 is 7.
    if (text.isEmpty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int value = text.toInt();
    // Both bounds are inclusive. A number out of range and a text that is no number give the same
    // empty result, so the caller's message has to cover both.
    if (value < least || value > most)
        return std::nullopt;
    return value;
}

// A write cut short by a full disk leaves Qt's text at "Unknown error" while
// errno still names the cause.
QString systemReason(const QFileDevice& file, int error)
{
    // errno is used only when it is set and the error is not a failed open; in the other cases
    // Qt's own text stands.
    if (error != 0 && file.error() != QFileDevice::OpenError)
        return QString::fromLocal8Bit(std::strerror(error));
    return file.errorString();
}

TEnd parametersEnd(const TParamBlock& block)
{
    // Carries the block as text and as JSON, since the command does not know which one report will
    // print. The empty message keeps stderr quiet.
    return {TOutcome::Ok, {}, parametersText(block), parametersJson(block)};
}

// A failure that read the module shows what it holds, as read does, and which
// values differ from those written.
TEnd withParameters(TEnd end, const TParamBlock& block, const QStringList& differs)
{
    // Outcome and message stay as they came in. report later adds result and error to the same
    // JSON object, so no parameter may use those names, nor differs.
    end.text = parametersText(block);
    QJsonObject object = parametersJson(block);
    object.insert(QStringLiteral("differs"), QJsonArray::fromStringList(differs));
    end.json = object;
    return end;
}

// An empty return means the port is open, the reverse of the usual bool, so that a caller can
// write 'if (auto failure = ...) return *failure'. The helpers below keep the same convention.
std::optional<TEnd> openSession(TSession& session)
{
    QString reason;
    if (session.open(reason))
        return std::nullopt;
    return failed(TOutcome::Port, reason);
}

// The end of a command whose exchange did not go well; nothing when it did.
std::optional<TEnd> unlessOk(const TSession& session, TExitCode code, const QString& message)
{
    // code only tells whether the exchange went well; the kind of failure comes from the session's
    // last result. So this has to run before the session starts another exchange, or it would
    // judge the wrong one.
    if (code == ExitOk)
        return std::nullopt;
    return failed(commandOutcome(session.lastResult()), message);
}

// The session must be open. Callers use block only after an empty return.
std::optional<TEnd> readModule(TSession& session, TParamBlock& block)
{
    QString message;
    const TExitCode code = session.readBlock(block, message);
    return unlessOk(session, code, message);
}

// Works as readModule does, for the module's model and version.
std::optional<TEnd> identifyModule(TSession& session, TIdentity& identity)
{
    QString message;
    const TExitCode code = session.identify(identity, message);
    return unlessOk(session, code, message);
}

QString modelOf(const TIdentity& identity)
{
    // Converted by length, byte for byte, with nothing escaped. This is the form that is compared
    // with a profile's model and put into JSON, whereas the text of identify goes through
    // moduleText.
    return QString::fromLatin1(identity.model.data(), qsizetype(identity.model.size()));
}

std::optional<TProfile> readProfile(const QString& path, std::optional<TEnd>& failure)
{
    const TProfileResult result = readProfileFile(path);
    // The two failures end with different statuses: a file that cannot be read is a File outcome,
    // and one that was read but holds something wrong is a usage error. Either way failure is set
    // whenever the returned profile is empty, and callers rely on that when they dereference it.
    if (result.unreadable)
        failure = failed(
            TOutcome::File,
            QStringLiteral("cannot read the profile %1: %2").arg(quoted(path), result.error));
    else if (!result.profile)
        failure = failed(TOutcome::Usage,
                         QStringLiteral("profile %1: %2").arg(quoted(path), result.error));
    return result.profile;
}

// Printable, and no longer than a path can be.
bool isShowable(const QString& text)
{
    // Rejects the control characters 0x00 to 0x1F and 0x7F to 0x9F; the escape character 0x1B
    // falls in the first range. An empty text passes here and is left to checkSpec.
    return text.size() <= 4096 && std::none_of(text.begin(), text.end(), [](QChar c) {
               return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0);
           });
}

// Qt's message names the option as typed, so it is quoted like any typed text.
QString quotedErrorText(const QCommandLineParser& parser)
{
    const QString text = quoted(parser.errorText());
    // Cuts the first and last character, the quotes quoted() added: 12 characters give mid(1, 10).
    return text.mid(1, text.size() - 2);
}

// ---- Commands ----

TEnd runPorts()
{
    // Lists the ports without opening one, so it needs neither a session nor a context.
    const QList<TPortInfo> ports = presentPorts();
    TEnd end;
    QJsonArray array;
    // null in JSON and "-" in text for whatever this machine does not know.
    const auto value = [](const QString& text) {
        return text.isEmpty() ? QJsonValue() : QJsonValue(text);
    };
    const auto field = [](const QString& text) {
        return text.isEmpty() ? QStringLiteral("-") : text;
    };
    for (const TPortInfo& p : ports) {
        // Every object has all seven keys, with null where a value is unknown, so a reader need
        // not test whether a key exists.
        array.append(QJsonObject{
            {"device", value(p.device)},
            {"description", value(p.description)},
            {"manufacturer", value(p.manufacturer)},
            {"serial_number", value(p.serialNumber)},
            {"vid_pid", value(p.vidPid)},
            {"by_id", value(p.byIdPath)},
            {"com", p.comNumber > 0 ? QJsonValue(p.comNumber) : QJsonValue()},
        });
        // One line per port with seven tab-separated fields. The dash keeps an unknown value from
        // leaving an empty column. The COM number comes second here but last in the JSON; a
        // comNumber of 0 shows as '-' and as null.
        end.text += QStringList{p.device,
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
    // Set even without any port, so --json prints an empty array rather than an object.
    end.json = array;
    // No ports is a success: the message goes to stderr without the program's prefix, and stdout
    // stays empty in text mode.
    if (ports.isEmpty())
        end.message = QStringLiteral("No serial ports are present.");
    return end;
}

// The context is unused and there only to match the run signature of the command table; runRead
// and runDefault take it for the same reason.
TEnd runIdentify(TContext&, TSession& session)
{
    if (auto failure = openSession(session))
        return *failure;
    TIdentity id;
    if (auto failure = identifyModule(session, id))
        return *failure;
    // Text escapes what JSON escapes by itself.
    return {
        TOutcome::Ok,
        {},
        QStringLiteral("model %1\nversion %2\n").arg(moduleText(id.model), moduleText(id.version)),
        QJsonObject{
            {"model", modelOf(id)},
            {"version", QString::fromLatin1(id.version.data(), qsizetype(id.version.size()))}}};
}

// Expects an open session. It is shared by read, and by default after the restore, so that default
// shows what the module reports rather than what was asked of it.
TEnd readAndShow(TSession& session)
{
    TParamBlock block;
    if (auto failure = readModule(session, block))
        return *failure;
    return parametersEnd(block);
}

TEnd runRead(TContext&, TSession& session)
{
    if (auto failure = openSession(session))
        return *failure;
    return readAndShow(session);
}

// After SET went out: what the read-back shows the module holds. A SET with no
// reply may still have been stored, so only a module answering with another
// block proves it was not.
TEnd judgeSet(TExitCode setReply, const TParamBlock& written, TSession& session,
              TInterrupt& interrupt)
{
    // The read-back is tried whatever the reply to SET was, and without asking about a signal
    // first, so that even a stopped command can say what the module now holds.
    TParamBlock back;
    QString readMessage;
    // The raw code is kept instead of calling readModule, because a failed read means something
    // else here: the values may have been stored, so the outcome is Unverified and not that of the
    // read.
    const TExitCode read = session.readBlock(back, readMessage);
    const QString nodeId = parameterText(written, "node_id");
    const QString mayHold =
        QStringLiteral("written, not verified: the module may hold NODE ID %1").arg(nodeId);
    TEnd end;
    // Four cases follow. No read-back is Unverified, status 6; an equal block is a success;
    // another block after an OK reply is a Mismatch, status 5; another block without that reply is
    // Lost, status 3. The JSON of the first case holds the block under 'written', because nothing
    // was read that could be shown as the module's own.
    if (read != ExitOk) {
        end = failed(TOutcome::Unverified,
                     mayHold + QStringLiteral(" (reading back: %1)").arg(readMessage),
                     {{"written", parametersJson(written)}});
    } else if (back == written) {
        // An equal block counts as success even when SET got no reply. The comparison covers the
        // whole block, including values the user did not name, because the whole block was
        // written.
        end = {TOutcome::Ok, QStringLiteral("Verified: the module holds the values written."),
               parametersText(back), parametersJson(back)};
    } else {
        // The names come from comparing both blocks, so they can include a parameter the user
        // never mentioned. Text and JSON show the block read back, not the one written.
        const QStringList differs = differingNames(written, back);
        end = withParameters(
            setReply == ExitOk
                ? failed(TOutcome::Mismatch,
                         QStringLiteral("the module holds other values than written: %1")
                             .arg(differs.join(QStringLiteral(", "))))
                : failed(TOutcome::Lost,
                         QStringLiteral("no module answered SET on %1, and the module there does "
                                        "not hold what was written (NODE ID %2, not %3)")
                             .arg(session.device(), parameterText(back, "node_id"), nodeId)),
            back, differs);
    }
    // Only now does a signal matter. It changes the status and the message but leaves text and
    // JSON alone, so the values read back are still printed.
    if (!interrupt.requested())
        return end;
    const QString stopped = QStringLiteral("stopped by %1").arg(interrupt.reason());
    // A lost module never took the block; any other changed under the signal,
    // and the message says what it now holds.
    end.message =
        end.outcome == TOutcome::Lost
            ? end.message + QStringLiteral("; ") + stopped
            : QStringLiteral("%1 after SET; the module changed: %2")
                  .arg(stopped,
                       read == ExitOk ? QStringLiteral("it holds the values shown") : mayHold);
    // Set last, because the choice of message above still needs the original outcome.
    end.outcome = TOutcome::Interrupted;
    return end;
}

// Goes from cheap to costly: the profile and options are checked before the port is opened, the
// model before the block is read, and the signal once more before the write. Each of these ends
// the command with the module unchanged.
TEnd runSet(TContext& c, TSession& session)
{
    // Collects the profile's values first and then those given by option, together with the
    // profile's model.
    TProfile edits;
    if (c.parser.isSet(ProfileOption)) {
        std::optional<TEnd> failure;
        const std::optional<TProfile> profile = readProfile(c.parser.value(ProfileOption), failure);
        if (!profile)
            return *failure;
        edits = *profile;
    }
    // Only a place to try values out: setParameter reports a bad one here, and the block itself is
    // thrown away. The block that gets written is read from the module further down.
    TParamBlock scratch = defaultParameters();
    for (const TSetOption& o : SetOptions) {
        const QString option = QString::fromLatin1(o.option);
        if (!c.parser.isSet(option))
            continue;
        const QString value = c.parser.value(option);
        if (const auto error = setParameter(scratch, o.name, value.toStdString()))
            return failed(TOutcome::Usage, QString::fromStdString(*error));
        // Appended after the profile's values, so an option has the last word: a profile with
        // channel 3 and '--channel 5' asks for 5.
        edits.values.append({QString::fromLatin1(o.name), value});
    }
    // Also catches a profile that names no values when no option adds one.
    if (edits.values.isEmpty())
        return failed(TOutcome::Usage,
                      QStringLiteral("set: name at least one value, by option or --profile"));

    if (auto failure = openSession(session))
        return *failure;
    // The extra exchange is made only when the profile names a model and --any-model is absent;
    // otherwise there is nothing to compare.
    if (!edits.model.isEmpty() && !c.parser.isSet(AnyModelOption)) {
        TIdentity id;
        if (auto failure = identifyModule(session, id))
            return *failure;
        if (!fitsModel(edits, modelOf(id)))
            return failed(TOutcome::WrongModel,
                          QStringLiteral("the module is model %1, the profile is for model %2; "
                                         "nothing was written (--any-model writes it anyway)")
                              .arg(modelOf(id), edits.model),
                          {{"model", modelOf(id)}});
    }
    // writeBlock takes a complete block, so everything the user did not name has to come from the
    // module. If it holds channel 3 and power 7, '--channel 5' writes channel 5 and power 7.
    // Starting from defaults instead would reset the rest.
    TParamBlock block;
    if (auto failure = readModule(session, block))
        return *failure;
    applyProfile(edits, block);
    // The last point where a signal can stop the command with the module untouched. From
    // writeBlock on, judgeSet has to work out what a signal left behind.
    if (c.interrupt.requested())
        return failed(TOutcome::Interrupted,
                      QStringLiteral("stopped by %1 before SET; the module is unchanged")
                          .arg(c.interrupt.reason()));
    QString message;
    const TExitCode setReply = session.writeBlock(block, message);
    // Only a refusal is settled by the reply itself. Any other result, a missing reply included,
    // is judged by reading back, and the message from the write is then dropped.
    if (setReply == ExitRefused)
        return failed(TOutcome::Refused, message);
    return judgeSet(setReply, block, session, c.interrupt);
}

// Takes no values and asks nothing first: the restore is the first exchange after opening. The
// parameters are read only once it has succeeded.
TEnd runDefault(TContext&, TSession& session)
{
    if (auto failure = openSession(session))
        return *failure;
    QString message;
    const TExitCode code = session.restoreDefaults(message);
    if (auto failure = unlessOk(session, code, message))
        return *failure;
    return readAndShow(session);
}

TEnd runSave(TContext& c, TSession& session)
{
    // The first positional argument is the command's own name, so the files start at index 1.
    const QStringList files = c.parser.positionalArguments().mid(1);
    // Needed because TakesFile makes runCommand let any number of arguments through, and Qt does
    // not enforce the FILE named in the usage.
    if (files.size() != 1)
        return failed(TOutcome::Usage, QStringLiteral("save: give exactly one FILE"));
    const QString path = files.first();
    // Saving renames a new file over the old one, which would replace a FIFO
    // or a device node with a regular file.
    if (const QFileInfo target(path); target.exists() && !target.isFile())
        return failed(TOutcome::File,
                      QStringLiteral("cannot write %1: not a regular file").arg(quoted(path)));
    // Opened only after the target has been looked at, so a path that cannot be written to this
    // way costs no exchange with the module.
    if (auto failure = openSession(session))
        return *failure;
    TIdentity id;
    if (auto failure = identifyModule(session, id))
        return *failure;
    TParamBlock block;
    if (auto failure = readModule(session, block))
        return *failure;
    // An empty text means the value has no listed name. Only settable parameters are reported, on
    // stderr, and saving goes on with the others.
    for (const TParamValue& v : formatParameters(block))
        if (isSettableName(v.name) && !v.text)
            printErr(QStringLiteral("netmodctl: %1 holds a code no list names; left out of the "
                                    "profile\n")
                         .arg(QString::fromLatin1(v.name.data(), qsizetype(v.name.size()))));
    // Built completely in memory, which gives the exact size that the result of write is compared
    // with.
    const QByteArray document = profileDocument(block, modelOf(id));
    QSaveFile file(path);
    // commit() renames even after its own flush met a full disk, so the flush
    // is checked first; an uncommitted QSaveFile leaves the old file alone.
    errno = 0;
    // The order matters and || stops at the first failure: commit, which puts the new file in
    // place, runs only after open, a full write and flush have succeeded. Comparing with the size
    // catches both a short write and the -1 of a failed one.
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() ||
        !file.flush() || !file.commit())
        return failed(TOutcome::File, QStringLiteral("cannot write %1: %2; the file is unchanged")
                                          .arg(quoted(path), systemReason(file, errno)));
    // Without --json stdout stays empty, as the confirmation is a message and goes to stderr.
    return {TOutcome::Ok,
            QStringLiteral("Profile saved to %1.").arg(quoted(path)),
            {},
            QJsonObject{{"file", path}, {"model", modelOf(id)}}};
}

// The one place a command's end is printed: stdout gets the text or exactly one
// JSON value, stderr the message.
int report(TEnd end, bool json, const TInterrupt& interrupt)
{
    const bool ok = end.outcome == TOutcome::Ok;
    if (json) {
        // Only a success may print an array, as ports does. A failure needs room for result and
        // error and is therefore printed as an object.
        if (ok && end.json.isArray()) {
            printOut(QString::fromUtf8(QJsonDocument(end.json.toArray()).toJson()));
        } else {
            // toObject gives an empty object when the end carries no JSON, so a bare usage error
            // still prints one object, with just result and error.
            QJsonObject object = end.json.toObject();
            if (!ok) {
                object.insert(QStringLiteral("result"), outcomeName(end.outcome));
                object.insert(QStringLiteral("error"), end.message);
            }
            printOut(QString::fromUtf8(jsonText(object)));
        }
    } else if (!end.text.isEmpty()) {
        // Printed for failures too: a set that ends in a mismatch shows the block it read back.
        // The text brings its own line ends, while the message below gets one here.
        printOut(end.text);
    }
    // Goes to stderr with --json as well, so a failure's message then appears twice: here and
    // under error. The prefix marks failures only.
    if (!end.message.isEmpty())
        printErr((ok ? QString() : QStringLiteral("netmodctl: ")) + end.message + u'\n');
    // Interrupted stands for several signals, so the status comes from the signal itself: 130 for
    // Ctrl+C, 143 for SIGTERM.
    if (end.outcome == TOutcome::Interrupted)
        return interrupt.exitCode();
    return outcomeExitCode(end.outcome);
}

// Returns a status instead of a TEnd because the line prints as it goes; failures before it starts
// go through report here. All options are checked and the ledger is opened before the line is
// built, and this function never opens the session itself.
int runLine(TContext& c, TSession& session)
{
    const bool json = c.parser.isSet(JsonOption);
    TLineOptions options;
    // Qt's parser has no notion of a required option, so this is where the 'required' in the help
    // texts is enforced.
    if (!c.parser.isSet(ProfileOption) || !c.parser.isSet(QStringLiteral("first-node-id")))
        return report(failed(TOutcome::Usage,
                             QStringLiteral("line: --profile and --first-node-id are required")),
                      json, c.interrupt);
    // Used only to turn hex text into a number by the same rules that set applies: '1A' goes in as
    // text and nodeId() gives 0x1A, 26.
    TParamBlock scratch{};
    const QString first = c.parser.value(QStringLiteral("first-node-id"));
    if (const auto idError = setParameter(scratch, "node_id", first.toStdString()))
        return report(
            failed(TOutcome::Usage,
                   QStringLiteral("--first-node-id: %1").arg(QString::fromStdString(*idError))),
            json, c.interrupt);
    // Copied out now, because the same scratch block is overwritten by the last NODE ID below.
    options.firstNodeId = scratch.nodeId();
    if (c.parser.isSet(QStringLiteral("last-node-id"))) {
        const QString last = c.parser.value(QStringLiteral("last-node-id"));
        if (const auto idError = setParameter(scratch, "node_id", last.toStdString()))
            return report(
                failed(TOutcome::Usage,
                       QStringLiteral("--last-node-id: %1").arg(QString::fromStdString(*idError))),
                json, c.interrupt);
        // Compares numbers, not text: 9 to 10 is a valid range in hex, 9 to 16, although '9' sorts
        // after '10' as text. Equal IDs are allowed.
        if (scratch.nodeId() < options.firstNodeId)
            return report(failed(TOutcome::Usage,
                                 QStringLiteral("--last-node-id %1 is below --first-node-id %2")
                                     .arg(last, first)),
                          json, c.interrupt);
        options.lastNodeId = scratch.nodeId();
    }
    if (c.parser.isSet(QStringLiteral("count"))) {
        const QString count = c.parser.value(QStringLiteral("count"));
        // 0x10000 is 65536, the number of different NODE IDs four hex digits can write, 0000 to
        // FFFF.
        const std::optional<int> n = wholeNumber(count, 1, 0x10000);
        if (!n)
            return report(failed(TOutcome::Usage,
                                 QStringLiteral("--count: %1 is not allowed; give a whole number, "
                                                "1 to 65536, digits only")
                                     .arg(quoted(count))),
                          json, c.interrupt);
        options.count = *n;
    }
    std::optional<TEnd> failure;
    const std::optional<TProfile> profile = readProfile(c.parser.value(ProfileOption), failure);
    if (!profile)
        return report(*failure, json, c.interrupt);
    options.profile = *profile;
    // The record names the profile by the bytes that were read and checked.
    const QString profilePath = c.parser.value(ProfileOption);
    QFile profileFile(profilePath);
    if (!profileFile.open(QIODevice::ReadOnly))
        return report(
            failed(TOutcome::File, QStringLiteral("cannot read the profile %1: %2")
                                       .arg(quoted(profilePath), profileFile.errorString())),
            json, c.interrupt);
    // The file name alone, without its directory: /srv/profiles/a.json becomes a.json.
    options.profileName = QFileInfo(profilePath).fileName();
    options.profileSha256 = QString::fromLatin1(
        QCryptographicHash::hash(profileFile.read(MaxProfileBytes), QCryptographicHash::Sha256)
            .toHex());
    options.logPath = c.parser.value(QStringLiteral("log"));
    options.json = json;
    options.anyModel = c.parser.isSet(AnyModelOption);
    // The host name stands in only when the option is absent; an empty name given on purpose is
    // kept.
    options.station = c.parser.isSet(QStringLiteral("station"))
                          ? c.parser.value(QStringLiteral("station"))
                          : QSysInfo::machineHostName();
    options.operatorName = c.parser.value(QStringLiteral("operator"));
    QString ledgerError;
    std::optional<TLedgerSpec> spec =
        parseLedgerSpec(c.parser.value(QStringLiteral("ledger")), ledgerError);
    if (!spec)
        return report(failed(TOutcome::Usage, ledgerError), json, c.interrupt);
    // Without a ledger on disk the line still gets one, held in memory. The code below therefore
    // has a single path, and what the ledger records lasts for this run.
    if (spec->kind == TLedgerSpec::TKind::None) {
        printErr(QStringLiteral("netmodctl: warning: --ledger none: NODE IDs are not protected "
                                "across runs; a restart or another station can hand out the same "
                                "NODE ID again.\n"));
        spec = inMemoryLedgerSpec();
    }
    TLedger ledger;
    if (!ledger.open(*spec))
        return report(failed(TOutcome::File, ledger.lastError()), json, c.interrupt);
    // Declared after options and ledger, so it is destroyed before them. Its status goes back
    // through runCommand unchanged, without the signal handling that the other module commands get
    // there.
    TProductionLine line(session, options, ledger, c.interrupt);
    return line.run();
}

// ---- Command table ----

void addSetOptions(QCommandLineParser& parser)
{
    // The third string names a value and makes the option take one; AnyModelOption below has none
    // and is a switch.
    parser.addOption({ProfileOption, QStringLiteral("Apply the values in this profile first."),
                      QStringLiteral("FILE")});
    parser.addOption(
        {AnyModelOption, QStringLiteral("Write even when the profile names another model than the "
                                        "module's.")});
    for (const TSetOption& o : SetOptions)
        parser.addOption({QString::fromLatin1(o.option), QString::fromLatin1(o.help),
                          QString::fromLatin1(o.valueName)});
}

void addSaveArguments(QCommandLineParser& parser)
{
    // This only feeds the usage and help text; runSave checks that exactly one file was given.
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The profile to write (JSON), with the module's "
                                                "model."));
}

void addLineOptions(QCommandLineParser& parser)
{
    // Neither the required options nor the ranges named in these texts are enforced by the parser;
    // runLine checks them.
    parser.addOption({ProfileOption, QStringLiteral("The values every module gets (required)."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("first-node-id"),
                      QStringLiteral("NODE ID of the first module, hex, 1 to 4 digits (required)."),
                      QStringLiteral("HEX")});
    parser.addOption({QStringLiteral("last-node-id"),
                      QStringLiteral("Last NODE ID this line may hand out, hex (default FFFF)."),
                      QStringLiteral("HEX")});
    addLedgerOption(parser);
    parser.addOption({QStringLiteral("station"),
                      QStringLiteral("This station's name in the ledger (default the host name)."),
                      QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("operator"),
                      QStringLiteral("The operator's name in the ledger."),
                      QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("count"),
                      QStringLiteral("Stop after this many good modules, 1 to 65536."),
                      QStringLiteral("N")});
    parser.addOption({QStringLiteral("log"),
                      QStringLiteral("Append one CSV row per module to this file."),
                      QStringLiteral("FILE")});
    parser.addOption({AnyModelOption,
                      QStringLiteral("Configure modules of any model, also when the profile names "
                                     "one.")});
}

// An entry sets one of run, runReporting and runLedger; ports sets none. runCommand tries
// runLedger first, then treats an entry without TalksToModule as ports, so a new command with
// neither would list the ports.
struct TCommand
{
    // What the user types, matched exactly, and also the first column of the command list.
    const char* name;
    const char* syntax;
    const char* summary;
    unsigned flags;
    // Adds the command's own options before parsing; null when it has none beyond the common ones.
    void (*addArguments)(QCommandLineParser&);
    // Gets a session whose port text has been checked but which is not open yet; each of these
    // functions calls openSession when it is ready.
    TEnd (*run)(TContext&, TSession&);
    // A command that prints as it goes and reports its own end.
    int (*runReporting)(TContext&, TSession&);
    // Commands on the ledger alone, which open no port.
    TEnd (*runLedger)(const QCommandLineParser&) = nullptr;
};

// The order here is the order in the help. Entries that leave out the last member get a null
// runLedger from its default.
const TCommand Commands[] = {
    {"ports", "ports", "List the serial ports present on this machine.", 0, nullptr, nullptr,
     nullptr},
    {"identify", "identify", "Show the module's model and version.", TalksToModule, nullptr,
     runIdentify, nullptr},
    {"read", "read", "Show the module's parameters.", TalksToModule, nullptr, runRead, nullptr},
    {"set", "set", "Change the named parameters, then read them back and compare.", TalksToModule,
     addSetOptions, runSet, nullptr},
    {"default", "default", "Restore the module's default parameters and show them.", TalksToModule,
     nullptr, runDefault, nullptr},
    {"save", "save", "Write the module's model and parameters to a profile file.",
     TalksToModule | TakesFile, addSaveArguments, runSave, nullptr},
    {"line", "line --profile FILE --first-node-id HEX",
     "Production line: each module gets the lowest free NODE ID.", TalksToModule, addLineOptions,
     nullptr, runLine},
    {"release", "release --net-id HEX --node-id HEX",
     "Free a reserved NODE ID, not an ok one; a pending one with --force.", 0, addReleaseOptions,
     nullptr, nullptr, runRelease},
    {"report", "report", "Summarise the ledger: modules by result, day and station; IDs held.", 0,
     addReportOptions, nullptr, nullptr, runReport},
    {"export", "export", "Write every ledger record, parameters decoded, as CSV or JSON.",
     TakesFile, addExportOptions, nullptr, nullptr, runExport},
};

// Exact and case-sensitive; null when no entry matches. The result points into the static table
// and needs no freeing.
const TCommand* findCommand(const QString& name)
{
    for (const TCommand& c : Commands)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// Exit statuses last, as a manual page has them, after the options.
QString helpText(const QCommandLineParser& parser)
{
    return parser.helpText() + u'\n' + ExitCodesText;
}

QString programDescription()
{
    QString text =
        QStringLiteral("Configures a radio network module on a serial port.\n\nCommands:\n");
    // Nine columns plus two spaces line up the summaries. The longest name, identify, has eight
    // letters; one beyond nine would not be cut and would shift its line.
    for (const TCommand& c : Commands)
        text +=
            QStringLiteral("  %1  %2\n")
                .arg(QString::fromLatin1(c.name).leftJustified(9), QString::fromLatin1(c.summary));
    return text + u'\n' + HelpHint;
}

// Second pass. arguments must start with the program name and the command's name, as runNetmodctl
// builds it; the options given before the command follow, then the user's own arguments.
int runCommand(const TCommand& command, const QStringList& arguments, TInterrupt& interrupt)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(command.summary));
    const QCommandLineOption help = parser.addHelpOption();
    parser.addPositionalArgument(QString::fromLatin1(command.name), QString(),
                                 QString::fromLatin1(command.syntax));
    if (command.flags & TalksToModule) {
        parser.addOption(portOption());
        parser.addOption(traceOption());
    }
    parser.addOption(jsonOption());
    if (command.addArguments)
        command.addArguments(parser);
    // The parser reads every argument even past an unknown one, so --json
    // counts for the usage error too.
    const bool parsed = parser.parse(arguments);
    const bool json = parser.isSet(JsonOption);
    if (!parsed)
        return report(failed(TOutcome::Usage, quotedErrorText(parser)), json, interrupt);
    // Checked before any argument, so 'line --help' works without the options line requires.
    if (parser.isSet(help)) {
        printOut(helpText(parser));
        return ExitOk;
    }
    // The first positional argument is the command's own name.
    QStringList rest = parser.positionalArguments();
    // The command's name follows the program name directly, so it is always the first positional
    // argument and this list is not empty.
    rest.removeFirst();
    if (!(command.flags & TakesFile) && !rest.isEmpty())
        return report(failed(TOutcome::Usage,
                             QStringLiteral("%1: unexpected argument %2")
                                 .arg(QString::fromLatin1(command.name), quoted(rest.first()))),
                      json, interrupt);
    // Ledger commands leave before the port is even looked up, so a bad port in the environment
    // cannot stop them.
    if (command.runLedger)
        return report(command.runLedger(parser), json, interrupt);
    if (!(command.flags & TalksToModule))
        return report(runPorts(), json, interrupt);
    // Every later message names the device, so a port that a terminal would
    // act on, or that no path can be, goes no further.
    const QString port = portSpec(parser);
    if (!isShowable(port))
        return report(failed(TOutcome::Usage, QStringLiteral("%1 is not a port").arg(quoted(port))),
                      json, interrupt);
    TContext context{parser, interrupt};
    TSession session(port, parser.isSet(TraceOption));
    if (const QString bad = session.checkSpec(); !bad.isEmpty())
        return report(failed(TOutcome::Usage, bad), json, interrupt);
    // Returns at once: the line has printed its own end, and running it through report would print
    // a second one.
    if (command.runReporting)
        return command.runReporting(context, session);
    TEnd end = command.run(context, session);
    // Whatever the exchange in progress came to, the signal decides the status.
    if (interrupt.requested() && end.outcome != TOutcome::Interrupted) {
        const QString stopped = QStringLiteral("stopped by %1").arg(interrupt.reason());
        // A success becomes just 'stopped by ...', while a failure keeps its reason and gets the
        // signal added after a semicolon. Text and JSON stay, so a read that finished under Ctrl+C
        // still prints its values but ends with 130.
        end.message = end.outcome == TOutcome::Ok || end.message.isEmpty()
                          ? stopped
                          : end.message + QStringLiteral("; ") + stopped;
        end.outcome = TOutcome::Interrupted;
    }
    return report(end, json, interrupt);
}

} // namespace

// First pass. It knows only the options common to the program and needs the program name as the
// first argument, which Qt's parser skips.
int runNetmodctl(const QStringList& arguments, TInterrupt& interrupt)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(programDescription());
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // Given before the command, these count as if given after it.
    const QCommandLineOption port = portOption();
    const QCommandLineOption json = jsonOption();
    const QCommandLineOption trace = traceOption();
    parser.addOptions({port, json, trace});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("What to do; see above. 'help COMMAND' shows its "
                                                "options."),
                                 QStringLiteral("COMMAND [options]"));
    // Makes the parser stop at the command's name and keep the rest as plain text. Otherwise 'set
    // --channel 5' would fail here, since only the second parser knows --channel.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const bool parsed = parser.parse(arguments);
    // Covers a --json before the command only; one after it is found by the second pass.
    const bool wantsJson = parser.isSet(json);
    if (!parsed)
        return report(failed(TOutcome::Usage, quotedErrorText(parser)), wantsJson, interrupt);
    // Tested before help, so it wins when both are given. Both print plain text even with --json.
    if (parser.isSet(version)) {
        printOut(QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                               QCoreApplication::applicationVersion()));
        return ExitOk;
    }
    QStringList positional = parser.positionalArguments();
    bool wantsHelp = parser.isSet(help);
    if (!positional.isEmpty() && positional.first() == QLatin1String("help")) {
        positional.removeFirst();
        // 'help read' and '--help read' take the same way from here: both run read with --help
        // added. Since everything after 'help' counts as positional, a second word there is an
        // error.
        wantsHelp = true;
        if (positional.size() > 1)
            return report(failed(TOutcome::Usage, QStringLiteral("help: name one command")),
                          wantsJson, interrupt);
    }
    if (positional.isEmpty()) {
        if (wantsHelp) {
            printOut(helpText(parser));
            return ExitOk;
        }
        // A missing command is an error, so the help goes to stderr; stdout carries at most the
        // JSON object that report prints.
        printErr(helpText(parser));
        return report(failed(TOutcome::Usage, QStringLiteral("name a command")), wantsJson,
                      interrupt);
    }
    const TCommand* command = findCommand(positional.first());
    if (!command)
        return report(failed(TOutcome::Usage,
                             QStringLiteral("unknown command %1; 'netmodctl --help' lists them")
                                 .arg(quoted(positional.first()))),
                      wantsJson, interrupt);
    // 'netmodctl --trace -p 3 set -p 5 --channel 7' becomes 'netmodctl set --port=3 --trace -p 5
    // --channel 7'. Qt returns the last value of a repeated option, so the port is 5.
    QStringList commandArguments{arguments.first(), positional.takeFirst()};
    if (wantsHelp)
        commandArguments << QStringLiteral("--help");
    // Before the command's own arguments, so that a port given after the
    // command wins over one given before it.
    if (parser.isSet(port))
        commandArguments << QStringLiteral("--port=") + parser.value(port);
    // Repeated for the second parser, which starts from nothing. Giving the switch on both sides
    // of the command does no harm, as it is only tested for being set.
    if (wantsJson)
        commandArguments << QStringLiteral("--json");
    if (parser.isSet(trace))
        commandArguments << QStringLiteral("--trace");
    return runCommand(*command, commandArguments + positional, interrupt);
}
