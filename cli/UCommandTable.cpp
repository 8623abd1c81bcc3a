/*
 * Turns the command line into one run of a table entry and its exit status. dispatch parses only
 * as far as the command's name, finds the entry and rebuilds an argument list in which options
 * given before the name follow it. runCommand then parses that list with the entry's own options,
 * checks the port if one is needed and calls the entry's function. The TEnd that comes back goes
 * to printEnd, while help and version print directly. runNetmodctl passes the status of every path
 * through statusAfterOutput.
 */
#include "UCommandTable.h"

#include "UCheckedOutput.h"
#include "UCommand.h"
#include "UDeviceCommands.h"
#include "UExitStatus.h"
#include "UInterrupt.h"
#include "ULedgerCommands.h"
#include "ULineCommand.h"
#include "UReleaseCommand.h"
#include "UServe.h"
#include "USession.h"
#include "UTerminalText.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>

namespace {

// The order here is the order in the help text. An entry with TalksToModule gets the port and
// trace options and a session; without it the session in its context stays null. TakesArgument
// only lets further positional arguments through, and counting them is left to the command.
const TCommand Commands[] = {
    {"ports", "ports", "List the serial ports present on this machine.", 0, nullptr, runPorts},
    {"identify", "identify", "Show the module's model and version.", TalksToModule, nullptr,
     runIdentify},
    {"read", "read", "Show the module's parameters.", TalksToModule, nullptr, runRead},
    {"set", "set", "Change the named parameters, then read them back and compare.", TalksToModule,
     addSetOptions, runSet},
    {"default", "default", "Restore the module's default parameters and show them.", TalksToModule,
     nullptr, runDefault},
    {"save", "save", "Write the module's model and parameters to a profile file.",
     TalksToModule | TakesArgument, addSaveArguments, runSave},
    // The usage names what a command needs; its help lists the rest.
    {"line", "line --profile FILE --first-node-id HEX",
     "Production line: each module gets the lowest free NODE ID.", TalksToModule, addLineOptions,
     runLine},
    {"release", "release --net-id HEX --node-id HEX --reason TEXT",
     "Free a NODE ID no module holds: checked, or the module scrapped.", TalksToModule,
     addReleaseOptions, runRelease},
    {"history", "history", "Every record of one unit or one NODE ID, oldest first.", TakesArgument,
     addHistoryOptions, runHistory},
    {"report", "report", "Summarise the ledger: modules by result, day and station; IDs held.", 0,
     addReportOptions, runReport},
    {"export", "export", "Write ledger records, decoded: CSV, xlsx, JSON or JSON Lines.",
     TakesArgument, addExportOptions, runExport},
    {"serve", "serve", "Show the floor in a browser: stations' day, what needs a person.",
     0, addServeOptions, runServe},
};

const QString HelpHint =
    QStringLiteral("-p/--port, --json and --trace may come before or after the command.\n"
                   "'netmodctl help COMMAND' or 'netmodctl COMMAND --help' shows its options.");

// Matches the exact, case-sensitive name; null means unknown. The pointer goes into the static
// table, so it stays good after the caller changes its argument list.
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
    return parser.helpText() + u'\n' + exitStatusHelp();
}

QString programDescription()
{
    QString text =
        QStringLiteral("Configures a radio network module on a serial port.\n\nCommands:\n");
    // Names are padded to nine columns, then two spaces: read gets seven spaces before its summary
    // and identify three. A name longer than nine is not cut and would push its summary out of
    // line.
    for (const TCommand& c : Commands)
        text +=
            QStringLiteral("  %1  %2\n")
                .arg(QString::fromLatin1(c.name).leftJustified(9), QString::fromLatin1(c.summary));
    return text + u'\n' + HelpHint;
}

QString portSpec(const QCommandLineParser& parser)
{
    // An option that is set wins even with an empty value; only an unset option falls through to
    // the environment, where unset and empty both lead to COM1.
    if (parser.isSet(PortOption))
        return parser.value(PortOption);
    const QString fromEnvironment = qEnvironmentVariable("NETMODCTL_PORT");
    return fromEnvironment.isEmpty() ? QStringLiteral("COM1") : fromEnvironment;
}

// Printable, and no longer than a path can be.
bool isShowable(const QString& text)
{
    return text.size() <= 4096 && std::none_of(text.begin(), text.end(), [](QChar c) {
               return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0);
           });
}

// Qt's message names the option as typed, so it is quoted like any typed text.
QString quotedErrorText(const QCommandLineParser& parser)
{
    const QString text = quoted(parser.errorText());
    // Drops the one quote that quoted() puts at each end and keeps whatever else it did to the
    // text, so the message reads as a sentence.
    return text.mid(1, text.size() - 2);
}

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
    // The context is built even after a failed parse, because printEnd needs its json flag.
    TContext context{parser, interrupt, nullptr, parser.isSet(JsonOption)};
    if (!parsed)
        return printEnd(failed(TOutcome::Usage, quotedErrorText(parser)), context.json, interrupt);
    // Help comes before the checks on arguments and port, so it is shown even when those would
    // fail.
    if (parser.isSet(help)) {
        printOut(helpText(parser));
        return ExitOk;
    }
    // The first positional argument is the command's own name.
    QStringList rest = parser.positionalArguments();
    // dispatch puts the name directly after the program name, so no option can take it as a value
    // and the list is never empty here.
    rest.removeFirst();
    if (!(command.flags & TakesArgument) && !rest.isEmpty())
        return printEnd(failed(TOutcome::Usage,
                               QStringLiteral("%1: unexpected argument %2")
                                   .arg(QString::fromLatin1(command.name), quoted(rest.first()))),
                        context.json, interrupt);
    if (!(command.flags & TalksToModule))
        return printEnd(command.run(context), context.json, interrupt);
    // Every later message names the device, so a port that a terminal would
    // act on, or that no path can be, goes no further.
    const QString port = portSpec(parser);
    if (!isShowable(port))
        return printEnd(
            failed(TOutcome::Usage, QStringLiteral("%1 is not a port").arg(quoted(port))),
            context.json, interrupt);
    TSession session(port, parser.isSet(TraceOption));
    // A non-empty text from checkSpec ends the command before run sees the session.
    if (const QString bad = session.checkSpec(); !bad.isEmpty())
        return printEnd(failed(TOutcome::Usage, bad), context.json, interrupt);
    // The session is a local that the context only points to; it lasts until run has returned and
    // its end is printed.
    context.session = &session;
    return printEnd(command.run(context), context.json, interrupt);
}

int dispatch(const QStringList& arguments, TInterrupt& interrupt)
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
    // Without this mode the first pass would also try to read the options after the command's
    // name, most of which it does not know; with it they stay untouched for runCommand.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const bool parsed = parser.parse(arguments);
    const bool wantsJson = parser.isSet(json);
    if (!parsed)
        return printEnd(failed(TOutcome::Usage, quotedErrorText(parser)), wantsJson, interrupt);
    // version wins over help when both are given, and neither heeds --json.
    if (parser.isSet(version)) {
        printOut(QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                               QCoreApplication::applicationVersion()));
        return ExitOk;
    }
    QStringList positional = parser.positionalArguments();
    bool wantsHelp = parser.isSet(help);
    if (!positional.isEmpty() && positional.first() == QLatin1String("help")) {
        positional.removeFirst();
        // 'help read' becomes 'read --help'; a bare 'help' shows the general text.
        wantsHelp = true;
        if (positional.size() > 1)
            return printEnd(failed(TOutcome::Usage, QStringLiteral("help: name one command")),
                            wantsJson, interrupt);
    }
    if (positional.isEmpty()) {
        if (wantsHelp) {
            printOut(helpText(parser));
            return ExitOk;
        }
        // With no command the help goes to stderr, which leaves stdout to the JSON object when
        // --json asks for one.
        printErr(helpText(parser));
        return printEnd(failed(TOutcome::Usage, QStringLiteral("name a command")), wantsJson,
                        interrupt);
    }
    const TCommand* command = findCommand(positional.first());
    if (!command)
        return printEnd(failed(TOutcome::Usage,
                               QStringLiteral("unknown command %1; 'netmodctl --help' lists them")
                                   .arg(quoted(positional.first()))),
                        wantsJson, interrupt);
    // For 'netmodctl --json -p 3 read -p 5' the list becomes 'netmodctl read --port=3 --json -p
    // 5', and the parser's value for the port is the last one given, 5.
    QStringList commandArguments{arguments.first(), positional.takeFirst()};
    if (wantsHelp)
        commandArguments << QStringLiteral("--help");
    // Before the command's own arguments, so that a port given after the
    // command wins over one given before it.
    if (parser.isSet(port))
        commandArguments << QStringLiteral("--port=") + parser.value(port);
    if (wantsJson)
        commandArguments << QStringLiteral("--json");
    if (parser.isSet(trace))
        commandArguments << QStringLiteral("--trace");
    return runCommand(*command, commandArguments + positional, interrupt);
}

} // namespace

int runNetmodctl(const QStringList& arguments, TInterrupt& interrupt)
{
    return statusAfterOutput(dispatch(arguments, interrupt));
}
