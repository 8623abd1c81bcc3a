#include "UCommands.h"

#include "UInterrupt.h"
#include "ULedgerCommands.h"
#include "ULine.h"
#include "UOutput.h"
#include "UProfile.h"
#include "USession.h"
#include "link/UPortInfo.h"
#include "protocol/UFrames.h"
#include "protocol/UIdentity.h"
#include "protocol/UParamText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

const QString ExitCodesText = QStringLiteral(
    "Exit status:\n"
    "  0    success\n"
    "  1    the port, a file or the ledger could not be opened\n"
    "  2    usage error or invalid value; nothing was sent to the module\n"
    "  3    no module answered\n"
    "  4    the module refused (a reply other than OK), or a READ reply was not 14 bytes\n"
    "  5    the parameters read back after SET differ from those written\n"
    "  130  stopped by Ctrl+C\n");

enum TCommandFlag : unsigned
{
    TalksToModule = 1,
    PrintsResults = 2,
    TakesFile = 4,
};

struct TContext
{
    QCommandLineParser& parser;
    TInterrupt& interrupt;
};

// Values a user sets by option, in the order they are applied.
struct TSetOption
{
    const char* option;
    const char* name;
    const char* valueName;
    const char* help;
};
const TSetOption SetOptions[] = {
    {"net-id", "net_id", "HEX", "NET ID, 1 to 8 hex digits."},
    {"node-id", "node_id", "HEX", "NODE ID, 1 to 4 hex digits."},
    {"baud-rate", "baud_rate", "N", "The module's UART baud rate."},
    {"data-bits", "data_bits", "N", "The module's UART data bits: 7, 8 or 9."},
    {"parity", "parity", "NAME", "The module's UART parity: None, Odd or Even."},
    {"stop-bits", "stop_bits", "N", "The module's UART stop bits: 1 or 2."},
    {"band", "band", "N", "Radio band in MHz: 433, 470, 868 or 915."},
    {"channel", "channel", "N", "Radio channel, 1 to 40."},
    {"data-rate", "data_rate", "N", "Air data rate in bit/s."},
    {"power", "power", "N", "Transmit power, 0 to 7."},
};

QString portOptionHelp()
{
    return QStringLiteral("Serial port: COM3, 3 or a device path such as /dev/ttyUSB0. "
                          "Default: $NETMODCTL_PORT, else COM1.");
}

QString portSpec(const QCommandLineParser& parser)
{
    if (parser.isSet(QStringLiteral("port")))
        return parser.value(QStringLiteral("port"));
    const QString fromEnvironment = qEnvironmentVariable("NETMODCTL_PORT");
    return fromEnvironment.isEmpty() ? QStringLiteral("COM1") : fromEnvironment;
}

bool wantsJson(const QCommandLineParser& parser)
{
    return parser.isSet(QStringLiteral("json"));
}

int failure(int code, const QString& message)
{
    printErr(QStringLiteral("netmodctl: %1\n").arg(message));
    return code;
}

int usageError(const QString& message)
{
    return failure(ExitUsage, message);
}

void printParameters(const QCommandLineParser& parser, const TParamBlock& block)
{
    printOut(wantsJson(parser) ? QString::fromUtf8(jsonText(parametersJson(block)))
                               : parametersText(block));
}

// Opens the session's port, or says why it cannot.
int openSession(TSession& session)
{
    QString reason;
    if (session.open(reason))
        return ExitOk;
    return failure(ExitPort, reason);
}

std::optional<TProfile> readProfile(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the profile %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const TProfileResult result = parseProfile(file.readAll());
    if (!result.profile)
        error = QStringLiteral("profile %1: %2").arg(path, result.error);
    return result.profile;
}

// ---- Commands ----

int runPorts(TContext& c)
{
    const QList<TPortInfo> ports = presentPorts();
    if (wantsJson(c.parser)) {
        QJsonArray array;
        for (const TPortInfo& p : ports)
            array.append(QJsonObject{
                {"device", p.device},
                {"description", p.description},
                {"manufacturer", p.manufacturer},
                {"serial_number", p.serialNumber},
                {"vid_pid", p.vidPid},
                {"by_id", p.byIdPath},
                {"com", p.comNumber > 0 ? QJsonValue(p.comNumber) : QJsonValue()},
            });
        printOut(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
        return ExitOk;
    }
    // One port a line, tab-separated, "-" for what is unknown.
    const auto field = [](const QString& text) {
        return text.isEmpty() ? QStringLiteral("-") : text;
    };
    for (const TPortInfo& p : ports)
        printOut(QStringList{p.device,
                             p.comNumber > 0 ? QStringLiteral("COM%1").arg(p.comNumber)
                                             : QStringLiteral("-"),
                             field(p.description), field(p.manufacturer), field(p.serialNumber),
                             field(p.vidPid), field(p.byIdPath)}
                     .join(u'\t') +
                 u'\n');
    if (ports.isEmpty())
        printErr(QStringLiteral("No serial ports are present.\n"));
    return ExitOk;
}

int runIdentify(TContext& c, TSession& session)
{
    if (const int code = openSession(session))
        return code;
    if (!session.link().SendCommand(CmdIdentify))
        return failure(ExitNoAnswer,
                       QStringLiteral("no module answered on %1").arg(session.device()));
    const TIdentity id = splitIdentity(session.link().GetReplyText());
    const QString model = QString::fromLatin1(id.model.data(), qsizetype(id.model.size()));
    const QString version = QString::fromLatin1(id.version.data(), qsizetype(id.version.size()));
    if (wantsJson(c.parser))
        printOut(QString::fromUtf8(jsonText({{"model", model}, {"version", version}})));
    else
        printOut(QStringLiteral("model %1\nversion %2\n").arg(model, version));
    return ExitOk;
}

// READ on an open session, and the parameters on stdout.
// READ, saying why it failed.
int readModule(TSession& session, TParamBlock& block)
{
    QString message;
    if (const TExitCode code = session.readBlock(block, message))
        return failure(code, message);
    return ExitOk;
}

int readAndPrint(TContext& c, TSession& session)
{
    TParamBlock block;
    if (const int code = readModule(session, block))
        return code;
    printParameters(c.parser, block);
    return ExitOk;
}

int runRead(TContext& c, TSession& session)
{
    if (const int code = openSession(session))
        return code;
    return readAndPrint(c, session);
}

int runSet(TContext& c, TSession& session)
{
    TProfile edits;
    if (c.parser.isSet(QStringLiteral("profile"))) {
        QString error;
        const std::optional<TProfile> profile =
            readProfile(c.parser.value(QStringLiteral("profile")), error);
        if (!profile)
            return usageError(error);
        edits = *profile;
    }
    TParamBlock scratch = defaultParameters();
    for (const TSetOption& o : SetOptions) {
        const QString option = QString::fromLatin1(o.option);
        if (!c.parser.isSet(option))
            continue;
        const QString value = c.parser.value(option);
        if (const auto error = setParameter(scratch, o.name, value.toStdString()))
            return usageError(QString::fromStdString(*error));
        edits.values.append({QString::fromLatin1(o.name), value});
    }
    if (edits.values.isEmpty())
        return usageError(QStringLiteral("set: name at least one value, by option or --profile"));

    if (const int code = openSession(session))
        return code;
    TParamBlock block;
    if (const int code = readModule(session, block))
        return code;
    applyProfile(edits, block);
    if (c.interrupt.requested())
        return failure(ExitInterrupted,
                       QStringLiteral("stopped by Ctrl+C before SET; the module is unchanged"));
    QString message;
    if (const TExitCode code = session.writeBlock(block, message))
        return failure(code, message);
    TParamBlock back;
    if (const TExitCode code = session.readBlock(back, message))
        return failure(code, QStringLiteral("reading back after SET: %1").arg(message));
    printParameters(c.parser, back);
    if (back != block)
        return failure(ExitMismatch,
                       QStringLiteral("the module holds other values than written: %1")
                           .arg(differingNames(block, back).join(QStringLiteral(", "))));
    return ExitOk;
}

int runDefault(TContext& c, TSession& session)
{
    if (const int code = openSession(session))
        return code;
    QString message;
    if (const TExitCode code = session.restoreDefaults(message))
        return failure(code, message);
    return readAndPrint(c, session);
}

int runSave(TContext& c, TSession& session)
{
    const QStringList files = c.parser.positionalArguments().mid(1);
    if (files.size() != 1)
        return usageError(QStringLiteral("save: give exactly one FILE"));
    if (const int code = openSession(session))
        return code;
    TParamBlock block;
    if (const int code = readModule(session, block))
        return code;
    for (const TParamValue& v : formatParameters(block))
        if (isSettableName(v.name) && !v.text)
            printErr(QStringLiteral("netmodctl: %1 holds a code no list names; left out of the "
                                    "profile\n")
                         .arg(QString::fromLatin1(v.name.data(), qsizetype(v.name.size()))));
    QSaveFile file(files.first());
    if (!file.open(QIODevice::WriteOnly) || file.write(profileDocument(block)) < 0 ||
        !file.commit())
        return failure(
            ExitPort, QStringLiteral("cannot write %1: %2").arg(files.first(), file.errorString()));
    printErr(QStringLiteral("Profile saved to %1.\n").arg(files.first()));
    return ExitOk;
}

int runLine(TContext& c, TSession& session)
{
    TLineOptions options;
    if (!c.parser.isSet(QStringLiteral("profile")) ||
        !c.parser.isSet(QStringLiteral("first-node-id")))
        return usageError(QStringLiteral("line: --profile and --first-node-id are required"));
    TParamBlock scratch{};
    const QString first = c.parser.value(QStringLiteral("first-node-id"));
    if (const auto idError = setParameter(scratch, "node_id", first.toStdString()))
        return usageError(
            QStringLiteral("--first-node-id: %1").arg(QString::fromStdString(*idError)));
    options.firstNodeId =
        quint16((scratch.bytes[TParamBlock::NodeId] << 8) | scratch.bytes[TParamBlock::NodeId + 1]);
    QString error;
    const std::optional<TProfile> profile =
        readProfile(c.parser.value(QStringLiteral("profile")), error);
    if (!profile)
        return usageError(error);
    options.profile = *profile;
    if (c.parser.isSet(QStringLiteral("count"))) {
        bool ok = false;
        options.count = c.parser.value(QStringLiteral("count")).toInt(&ok);
        if (!ok || options.count < 1)
            return usageError(QStringLiteral("--count: give a whole number of 1 or more"));
    }
    options.logPath = c.parser.value(QStringLiteral("log"));
    options.json = wantsJson(c.parser);
    TProductionLine line(session, options, c.interrupt);
    return line.run();
}

// ---- Command table ----

void addSetOptions(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("profile"),
                      QStringLiteral("Apply the values in this profile first."),
                      QStringLiteral("FILE")});
    for (const TSetOption& o : SetOptions)
        parser.addOption({QString::fromLatin1(o.option), QString::fromLatin1(o.help),
                          QString::fromLatin1(o.valueName)});
}

void addSaveArguments(QCommandLineParser& parser)
{
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The profile to write (JSON)."));
}

void addLineOptions(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("profile"),
                      QStringLiteral("The values every module gets (required)."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("first-node-id"),
                      QStringLiteral("NODE ID of the first module, 1 to 4 hex digits (required)."),
                      QStringLiteral("HEX")});
    parser.addOption({QStringLiteral("count"), QStringLiteral("Stop after this many good modules."),
                      QStringLiteral("N")});
    parser.addOption({QStringLiteral("log"),
                      QStringLiteral("Append one CSV row per module to this file."),
                      QStringLiteral("FILE")});
}

struct TCommand
{
    const char* name;
    const char* syntax;
    const char* summary;
    unsigned flags;
    void (*addArguments)(QCommandLineParser&);
    int (*run)(TContext&, TSession&);
    // Commands on the ledger alone, which open no port.
    int (*runLedger)(const QCommandLineParser&) = nullptr;
};

const TCommand Commands[] = {
    {"ports", "ports", "List the serial ports present on this machine.", PrintsResults, nullptr,
     nullptr},
    {"identify", "identify", "Show the module's model and version.", TalksToModule | PrintsResults,
     nullptr, runIdentify},
    {"read", "read", "Show the module's parameters.", TalksToModule | PrintsResults, nullptr,
     runRead},
    {"set", "set", "Change the named parameters, then read them back and compare.",
     TalksToModule | PrintsResults, addSetOptions, runSet},
    {"default", "default", "Restore the module's default parameters and show them.",
     TalksToModule | PrintsResults, nullptr, runDefault},
    {"save", "save", "Write the module's parameters to a profile file.", TalksToModule | TakesFile,
     addSaveArguments, runSave},
    {"line", "line --profile FILE --first-node-id HEX [--count N] [--log FILE]",
     "Production line: configure module after module with consecutive NODE IDs.",
     TalksToModule | PrintsResults, addLineOptions, runLine},
    {"release", "release --net-id HEX --node-id HEX [--ledger SPEC]",
     "Free a NODE ID that the ledger keeps reserved (not one of an ok module).", PrintsResults,
     addReleaseOptions, nullptr, runRelease},
    {"report", "report [--since DATE] [--until DATE] [--station NAME] [--html FILE]",
     "Summarise the ledger: modules by day, station and result; NODE IDs held.", PrintsResults,
     addReportOptions, nullptr, runReport},
    {"export", "export [--since DATE] [--until DATE] [--format csv|json] [FILE]",
     "Write every ledger record, parameters decoded, as CSV or JSON.", TakesFile,
     addExportOptions, nullptr, runExport},
};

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
    for (const TCommand& c : Commands)
        text +=
            QStringLiteral("  %1  %2\n")
                .arg(QString::fromLatin1(c.name).leftJustified(9), QString::fromLatin1(c.summary));
    return text + QStringLiteral("\n'netmodctl COMMAND --help' shows a command's options.");
}

int runCommand(const TCommand& command, const QStringList& arguments, TInterrupt& interrupt)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(command.summary));
    const QCommandLineOption help = parser.addHelpOption();
    parser.addPositionalArgument(QString::fromLatin1(command.name), QString(),
                                 QString::fromLatin1(command.syntax));
    if (command.flags & TalksToModule) {
        parser.addOption({{QStringLiteral("p"), QStringLiteral("port")},
                          portOptionHelp(),
                          QStringLiteral("PORT")});
        parser.addOption(
            {QStringLiteral("trace"), QStringLiteral("Show every frame written (>) and every reply "
                                                     "received (<) on stderr.")});
    }
    if (command.flags & PrintsResults)
        parser.addOption({QStringLiteral("json"), QStringLiteral("Print results as JSON.")});
    if (command.addArguments)
        command.addArguments(parser);
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        printOut(helpText(parser));
        return ExitOk;
    }
    // The first positional argument is the command's own name.
    QStringList rest = parser.positionalArguments();
    rest.removeFirst();
    if (!(command.flags & TakesFile) && !rest.isEmpty())
        return usageError(QStringLiteral("%1: unexpected argument \"%2\"")
                              .arg(QString::fromLatin1(command.name), rest.first()));
    if (command.runLedger)
        return command.runLedger(parser);
    TContext context{parser, interrupt};
    if (!command.run)
        return runPorts(context);
    TSession session(portSpec(parser), parser.isSet(QStringLiteral("trace")));
    if (const QString bad = session.checkSpec(); !bad.isEmpty())
        return usageError(bad);
    const int code = command.run(context, session);
    // Whatever the exchange in progress came to, Ctrl+C decides the status.
    if (interrupt.requested() && code != ExitInterrupted) {
        printErr(QStringLiteral("netmodctl: stopped by Ctrl+C\n"));
        return ExitInterrupted;
    }
    return code;
}

} // namespace

int runNetmodctl(const QStringList& arguments, TInterrupt& interrupt)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(programDescription());
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("What to do; see above."),
                                 QStringLiteral("COMMAND [options]"));
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(version)) {
        printOut(QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                               QCoreApplication::applicationVersion()));
        return ExitOk;
    }
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(help)) {
        printOut(helpText(parser));
        return ExitOk;
    }
    if (positional.isEmpty()) {
        printErr(helpText(parser));
        return ExitUsage;
    }
    const TCommand* command = findCommand(positional.first());
    if (!command)
        return usageError(QStringLiteral("unknown command \"%1\"; 'netmodctl --help' lists them")
                              .arg(positional.first()));
    return runCommand(*command, QStringList{arguments.first()} + positional, interrupt);
}
