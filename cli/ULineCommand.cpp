/*
 * Turns the command line of the production line into a TLineOptions and runs the line on it.
 * addLineOptions declares the options to the parser; after parsing, runLine has readLineOptions
 * check them, then resolves and opens the ledger, and only then builds the TProductionLine and
 * hands back its end. Checks report by value: readLineOptions returns a TEnd when something is
 * wrong and nullopt when the line may go on, so a bad option ends the command before the ledger is
 * opened.
 */
#include "ULineCommand.h"

#include "UCheckedOutput.h"
#include "ULedgerCommands.h"
#include "ULine.h"
#include "UTerminalText.h"
#include "protocol/UParamText.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>

#include <algorithm>

namespace {

// Shared by addLineOptions and readLineOptions, so a name cannot differ between declaring an
// option and reading it.
const QString FirstNodeIdOption = QStringLiteral("first-node-id");
const QString LastNodeIdOption = QStringLiteral("last-node-id");
const QString CountOption = QStringLiteral("count");
const QString ScanOption = QStringLiteral("scan");
const QString UnitPatternOption = QStringLiteral("unit-pattern");
const QString OnRecordOption = QStringLiteral("on-record");
const QString HookTimeLimitOption = QStringLiteral("hook-time-limit");

// Digits only: a sign, a space or a base prefix is a typing slip, not a number.
std::optional<int> wholeNumber(const QString& text, int least, int most)
{
    // At most 9 digits, so the largest text, 999999999, still fits an int and toInt cannot
    // overflow. Leading zeros pass: 007 is 7. Comparing with '0' to '9' also keeps out digits of
    // other scripts, which QChar::isDigit would accept.
    if (text.isEmpty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int value = text.toInt();
    if (value < least || value > most)
        return std::nullopt;
    return value;
}

// Reads the value through setParameter into a scratch block, so the option follows the same rules
// as the node_id parameter and fails with the same message. On nullopt `failure` is filled, and
// the caller returns it.
std::optional<quint16> nodeIdOption(const QCommandLineParser& parser, const QString& option,
                                    std::optional<TEnd>& failure)
{
    TParamBlock scratch{};
    const QString text = parser.value(option);
    if (const auto error = setParameter(scratch, "node_id", text.toStdString())) {
        failure = failed(TOutcome::Usage,
                         QStringLiteral("--%1: %2").arg(option, QString::fromStdString(*error)));
        return std::nullopt;
    }
    return scratch.nodeId();
}

// The line's settings from the command line; how the command ends when they
// are wrong.
std::optional<TEnd> readLineOptions(const QCommandLineParser& parser, TLineOptions& options)
{
    // The parser has no notion of a required option, so the two are checked here; the word in
    // their help text enforces nothing.
    if (!parser.isSet(ProfileOption) || !parser.isSet(FirstNodeIdOption))
        return failed(TOutcome::Usage,
                      QStringLiteral("line: --profile and --first-node-id are required"));
    std::optional<TEnd> failure;
    const std::optional<quint16> first = nodeIdOption(parser, FirstNodeIdOption, failure);
    if (!first)
        return failure;
    options.firstNodeId = *first;
    if (parser.isSet(LastNodeIdOption)) {
        const std::optional<quint16> last = nodeIdOption(parser, LastNodeIdOption, failure);
        if (!last)
            return failure;
        // Both ends belong to the range: equal values are accepted and leave a single NODE ID.
        // Without --last-node-id the default 0xFFFF stays, which no first value can exceed.
        if (*last < *first)
            return failed(
                TOutcome::Usage,
                QStringLiteral("--last-node-id %1 is below --first-node-id %2")
                    .arg(parser.value(LastNodeIdOption), parser.value(FirstNodeIdOption)));
        options.lastNodeId = *last;
    }
    if (parser.isSet(CountOption)) {
        const QString count = parser.value(CountOption);
        // 0 is refused rather than taken as no limit: in TLineOptions 0 means that, and leaving
        // the option out is the way to get it.
        const std::optional<int> n = wholeNumber(count, 1, 0x10000);
        if (!n)
            return failed(TOutcome::Usage,
                          QStringLiteral("--count: %1 is not allowed; give a whole number, 1 to "
                                         "65536, digits only")
                              .arg(quoted(count)));
        options.count = *n;
    }
    const QString profilePath = parser.value(ProfileOption);
    const std::optional<TProfile> profile = readProfileOption(profilePath, failure);
    if (!profile)
        return failure;
    options.profile = *profile;
    // The record names the profile by the bytes that were read and checked.
    QFile profileFile(profilePath);
    if (!profileFile.open(QIODevice::ReadOnly))
        return failed(TOutcome::File, QStringLiteral("cannot read the profile %1: %2")
                                          .arg(quoted(profilePath), profileFile.errorString()));
    // Only the file name goes into the record, without its directories; the hash beside it tells
    // apart profiles of the same name.
    options.profileName = QFileInfo(profilePath).fileName();
    options.profileSha256 = QString::fromLatin1(
        QCryptographicHash::hash(profileFile.read(MaxProfileBytes), QCryptographicHash::Sha256)
            .toHex());
    options.logPath = parser.value(QStringLiteral("log"));
    options.json = parser.isSet(JsonOption);
    options.anyModel = parser.isSet(AnyModelOption);
    // isSet rather than a test for empty text: an empty --station is kept as given, and only a
    // missing one falls back to the host name.
    options.station = parser.isSet(QStringLiteral("station"))
                          ? parser.value(QStringLiteral("station"))
                          : QSysInfo::machineHostName();
    options.operatorName = parser.value(QStringLiteral("operator"));
    options.scan = parser.isSet(ScanOption);
    if (parser.isSet(UnitPatternOption)) {
        if (!options.scan)
            return failed(TOutcome::Usage, QStringLiteral("--unit-pattern needs --scan"));
        const QString pattern = parser.value(UnitPatternOption);
        // anchoredPattern makes the expression cover the whole id: A[0-9]+ takes A12 but not xA12
        // or A12x. The pattern is set first, because isValid and errorString speak of the one
        // currently held.
        options.unitPattern.setPattern(QRegularExpression::anchoredPattern(pattern));
        if (!options.unitPattern.isValid())
            return failed(TOutcome::Usage,
                          QStringLiteral("--unit-pattern %1: %2")
                              .arg(escaped(pattern), options.unitPattern.errorString()));
        options.unitPatternShown = pattern;
    }
    if (parser.isSet(OnRecordOption)) {
        // Split as a shell would split words, but never run by one.
        options.onRecord = QProcess::splitCommand(parser.value(OnRecordOption));
        if (options.onRecord.isEmpty())
            return failed(TOutcome::Usage, QStringLiteral("--on-record needs a command"));
    }
    if (parser.isSet(HookTimeLimitOption)) {
        const std::optional<int> seconds = wholeNumber(parser.value(HookTimeLimitOption), 1, 3600);
        if (!seconds)
            return failed(TOutcome::Usage,
                          QStringLiteral("--hook-time-limit: give a whole number of seconds, 1 to "
                                         "3600"));
        options.hookTimeLimitMs = *seconds * 1000;
    }
    return std::nullopt;
}

} // namespace

void addLineOptions(QCommandLineParser& parser)
{
    parser.addOption({ProfileOption, QStringLiteral("The values every module gets (required)."),
                      QStringLiteral("FILE")});
    parser.addOption({FirstNodeIdOption,
                      QStringLiteral("NODE ID of the first module, %1 (required).")
                          .arg(QString::fromStdString(allowedValues("node_id"))),
                      QStringLiteral("HEX")});
    parser.addOption({LastNodeIdOption,
                      QStringLiteral("Last NODE ID this line may hand out, hex (default FFFF)."),
                      QStringLiteral("HEX")});
    addLedgerOption(parser);
    parser.addOption({QStringLiteral("station"),
                      QStringLiteral("This station's name in the ledger (default the host name)."),
                      QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("operator"),
                      QStringLiteral("The operator's name in the ledger."),
                      QStringLiteral("NAME")});
    // The bounds in this text are written by hand and repeat those given to wholeNumber in
    // readLineOptions; change both together.
    parser.addOption({CountOption, QStringLiteral("Stop after this many good modules, 1 to 65536."),
                      QStringLiteral("N")});
    parser.addOption({QStringLiteral("log"),
                      QStringLiteral("Append one CSV row per module to this file."),
                      QStringLiteral("FILE")});
    parser.addOption(
        {ScanOption, QStringLiteral("Before each module, read its unit id (a scanned label) "
                                    "from standard input, one a line.")});
    parser.addOption({UnitPatternOption,
                      QStringLiteral("The unit ids --scan accepts, a whole-line regular "
                                     "expression (default 1 to 64 printable ASCII characters, "
                                     "no spaces)."),
                      QStringLiteral("REGEX")});
    parser.addOption({OnRecordOption,
                      QStringLiteral("Run COMMAND (no shell) for each completed record, its JSON "
                                     "on standard input."),
                      QStringLiteral("COMMAND")});
    parser.addOption({HookTimeLimitOption,
                      QStringLiteral("Stop a record hook after this many seconds (default 10)."),
                      QStringLiteral("SECONDS")});
    parser.addOption({AnyModelOption,
                      QStringLiteral("Configure modules of any model, also when the profile names "
                                     "one.")});
}

TEnd runLine(TContext& c)
{
    TLineOptions options;
    if (auto failure = readLineOptions(c.parser, options))
        return *failure;
    QString ledgerError;
    std::optional<TLedgerAddress> spec =
        parseLedgerAddress(c.parser.value(QStringLiteral("ledger")), ledgerError);
    if (!spec)
        return failed(TOutcome::Usage, ledgerError);
    if (spec->kind == TLedgerAddress::TKind::None) {
        printErr(QStringLiteral("netmodctl: warning: --ledger none: NODE IDs are not protected "
                                "across runs; a restart or another station can hand out the same "
                                "NODE ID again.\n"));
        // The line always works against a ledger, so `none` becomes one in memory: NODE IDs are
        // still reserved within this run, but nothing outlasts it.
        spec = inMemoryLedgerAddress();
    }
    TLedger ledger;
    if (!ledger.open(*spec))
        return failed(TOutcome::File, ledger.lastError());
    // The line copies the options but keeps references to the ledger, the session and the
    // interrupt. The ledger is declared before it and so destroyed after it, which keeps the
    // reference valid through the line's destructor.
    TProductionLine line(*c.session, options, ledger, c.interrupt);
    return line.run();
}
