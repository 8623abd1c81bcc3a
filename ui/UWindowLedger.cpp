/*
 * Reads the ledger options of a window station and carries out its ledger work as tasks handed to
 * one TLedgerThread. A SET is recorded in two steps, reserve() before and complete() after; a
 * record left between the two is found by pendingOn() and closed by settle(). The tasks capture
 * locals and the caller's `error` by reference, which holds only because run() hands back the
 * task's result before the method returns. Failure text is copied from the ledger inside the same
 * task that failed.
 */
#include "UWindowLedger.h"

#include "protocol/UEscapeText.h"
#include "protocol/UParamText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSysInfo>
#include <QThread>

namespace {

const QString LedgerOption = QStringLiteral("ledger");
const QString StationOption = QStringLiteral("station");
const QString FirstOption = QStringLiteral("first-node-id");
const QString LastOption = QStringLiteral("last-node-id");
const QString LedgerVariable = QStringLiteral("NETMODTOOL_LEDGER");

// A call the server did not answer is tried again a few times: a module
// already written must not be left with a pending record for a short outage.
constexpr int CompleteAttempts = 4;
// Four attempts have three waits between them, so an outage must outlast about three seconds, plus
// the time the calls take, before complete() gives up.
constexpr int CompleteRetryMs = 1000;

std::optional<quint16> nodeIdOption(const QCommandLineParser& parser, const QString& option,
                                    QString& error)
{
    // Parsing into a throwaway block gives the options the same syntax and limits as the node_id
    // parameter itself; only the ID is kept.
    TParamBlock scratch{};
    if (const auto bad = setParameter(scratch, "node_id", parser.value(option).toStdString())) {
        error = QStringLiteral("--%1: %2").arg(option, QString::fromStdString(*bad));
        return std::nullopt;
    }
    return scratch.nodeId();
}

// Module text as the window shows it (one character per byte received),
// escaped as every record stores it.
QString escapedModuleText(const QString& shown)
{
    // Latin-1 turns each character back into the one byte received. UTF-8 would store U+00E9 as
    // the two bytes C3 A9 instead of E9.
    const QByteArray bytes = shown.toLatin1();
    return QString::fromStdString(
        escapeText(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
}

} // namespace

std::optional<TWindowLedgerOptions> windowLedgerOptions(const QStringList& arguments,
                                                        const QProcessEnvironment& environment,
                                                        QString& error)
{
    QCommandLineParser parser;
    parser.addOptions(
        {{LedgerOption, QStringLiteral("Record every SET in this ledger."), QStringLiteral("SPEC")},
         {StationOption, QStringLiteral("This station's name in the ledger."),
          QStringLiteral("NAME")},
         {FirstOption, QStringLiteral("Lowest NODE ID this station gives."), QStringLiteral("HEX")},
         {LastOption, QStringLiteral("Highest NODE ID this station gives."), QStringLiteral("HEX")}});
    // parse() reports a bad option through its result, where process() would end the program. It
    // takes the first argument as the program's name.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
        return std::nullopt;
    }
    // An option that is given wins over the variable even when its value is empty, so an empty
    // --ledger turns the ledger off for this run.
    const QString spec = parser.isSet(LedgerOption) ? parser.value(LedgerOption)
                                                    : environment.value(LedgerVariable);
    if (spec.isEmpty()) {
        // Without a ledger these options would have no effect, so giving one is an error rather
        // than being silently ignored.
        for (const QString& option : {StationOption, FirstOption, LastOption})
            if (parser.isSet(option)) {
                error = QStringLiteral("--%1 needs --ledger (or $%2)").arg(option, LedgerVariable);
                return std::nullopt;
            }
        // `error` is not touched here. The caller tells "no ledger asked for" from a failure by
        // its being empty, so it must be empty on entry.
        return std::nullopt;
    }
    TWindowLedgerOptions options;
    std::optional<TLedgerAddress> address = parseLedgerAddress(spec, error);
    if (!address)
        return std::nullopt;
    if (address->kind == TLedgerAddress::TKind::None) {
        error = QStringLiteral("--ledger none records nothing; leave it out for the window alone");
        return std::nullopt;
    }
    options.address = *address;
    // pendingOn() asks for records under this name, so a station started under a new name no
    // longer asks for those left under its old one.
    options.station =
        parser.isSet(StationOption) ? parser.value(StationOption) : QSysInfo::machineHostName();
    if (parser.isSet(FirstOption)) {
        const std::optional<quint16> first = nodeIdOption(parser, FirstOption, error);
        if (!first)
            return std::nullopt;
        options.firstNodeId = *first;
    }
    if (parser.isSet(LastOption)) {
        const std::optional<quint16> last = nodeIdOption(parser, LastOption, error);
        if (!last)
            return std::nullopt;
        options.lastNodeId = *last;
    }
    // Checked after both options are read, so a default counts as a bound too. First 0x0020 with
    // last 0x001F is refused; 0x0020 for both leaves a range of one ID.
    if (options.lastNodeId < options.firstNodeId) {
        error = QStringLiteral("--last-node-id is below --first-node-id");
        return std::nullopt;
    }
    return options;
}

TWindowLedger::TWindowLedger(const TWindowLedgerOptions& options) : FOptions(options) {}

bool TWindowLedger::open(QString& error)
{
    return FThread.run([&](TLedger& ledger) {
        const bool opened = ledger.open(FOptions.address);
        if (!opened)
            error = ledger.lastError();
        return opened;
    });
}

QString TWindowLedger::shownName() const
{
    // The two-argument arg() replaces both places in one pass, so a station name containing "%2"
    // is shown as it is.
    return QStringLiteral("station %1, ledger %2")
        .arg(FOptions.station, ledgerShownName(FOptions.address));
}

TTypedReservation TWindowLedger::reserve(const TParamBlock& block, const QString& model,
                                         const QString& version, const QString& port,
                                         QString& error)
{
    // The record is filled in before the task starts; the task only adds the ID range and makes
    // the reservation.
    TLedgerRecord record;
    record.station = FOptions.station;
    record.port = port;
    record.operatorName = loginName();
    record.toolVersion = QCoreApplication::applicationVersion();
    record.model = escapedModuleText(model);
    record.version = escapedModuleText(version);
    record.written = block;
    return FThread.run([&](TLedger& ledger) {
        TTypedReservation reservation =
            reserveTyped(ledger, record, FOptions.firstNodeId, FOptions.lastNodeId);
        // Only Failed sets `error`; the caller reads every other outcome from the reservation's
        // status.
        if (reservation.status == TTypedReservation::TStatus::Failed)
            error = ledger.lastError();
        return reservation;
    });
}

bool TWindowLedger::complete(const TLedgerRecord& pending, TSetVerdict verdict,
                             const std::optional<TParamBlock>& readBack, QString& error)
{
    const TLedgerResult result = ledgerResultOf(verdict);
    const QString message = QStringLiteral("set by hand in the window: %1")
                                .arg(ledgerResultName(result));
    // Taken once, before the first attempt, so that retries do not shift the recorded end time.
    const QDateTime ended = QDateTime::currentDateTimeUtc();
    return FThread.run([&](TLedger& ledger) {
        // Ends on the first success, on the fourth failure, or at once on a failure other than
        // Unreachable, which waiting is not expected to cure. After two unreachable attempts and a
        // success the result is true while `error` still holds the second failure's text, so
        // callers must go by the result.
        for (int attempt = 1;; ++attempt) {
            if (ledger.complete(pending.id, result, message, readBack, ended))
                return true;
            error = ledger.lastError();
            if (attempt == CompleteAttempts ||
                ledger.lastFailure() != TLedgerFailure::Unreachable)
                return false;
            QThread::msleep(CompleteRetryMs);
        }
    });
}

std::optional<QList<TLedgerRecord>> TWindowLedger::pendingOn(const QString& port, QString& error)
{
    return FThread.run([&](TLedger& ledger) {
        // An empty list means that nothing is pending, which is not the same as nullopt, the
        // ledger's failure.
        std::optional<QList<TLedgerRecord>> pending = ledger.pendingRecords(FOptions.station, port);
        if (!pending)
            error = ledger.lastError();
        return pending;
    });
}

std::optional<TLedgerResult> TWindowLedger::settle(const TLedgerRecord& pending,
                                                   const std::optional<TParamBlock>& inFixture,
                                                   QString& error)
{
    // The verdict is worked out from the record and the block before the ledger is involved.
    // Unlike complete(), this tries only once and reports any failure straight away.
    const TSettlement settlement = settlementOf(pending, inFixture);
    const QDateTime ended = QDateTime::currentDateTimeUtc();
    return FThread.run([&](TLedger& ledger) -> std::optional<TLedgerResult> {
        if (ledger.complete(pending.id, settlement.result, settlement.message, inFixture, ended))
            return settlement.result;
        error = ledger.lastError();
        return std::nullopt;
    });
}

std::optional<quint16> TWindowLedger::nextFree(quint32 netId, QString& error)
{
    return FThread.run([&](TLedger& ledger) {
        // A full range and a failed call both give nullopt; this flag separates them. `error` is
        // written only on failure, so it must be empty beforehand for the caller to tell them
        // apart.
        bool failed = false;
        const std::optional<quint16> id =
            ledger.lowestFreeNodeId(netId, FOptions.firstNodeId, FOptions.lastNodeId, failed);
        if (failed)
            error = ledger.lastError();
        return id;
    });
}
