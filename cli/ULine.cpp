/*
 * Runs a production line: modules are plugged into one port in turn, and each is given a NODE ID
 * from a ledger, written, read back and recorded. run() claims the port, settles what an earlier
 * run left pending, then loops over waitForModule(), waitForUnitId() when labels are scanned,
 * prepare(), writeAndVerify() and waitUntilGone(). One TModule carries everything learned in a
 * round, and its result decides what is recorded and told to the operator. The order matters: the
 * NODE ID is reserved before SET goes out, and the ledger is written before the log, the printout
 * and the hook. Ledger reads and the writing of module records go through retried(), which waits
 * out an unreachable server until a signal arrives.
 */
#include "ULine.h"

#include "UCheckedOutput.h"
#include "UCsvCell.h"
#include "UInterrupt.h"
#include "ULocalTime.h"
#include "UParamOutput.h"
#include "URecordHook.h"
#include "URecordText.h"
#include "UScanInput.h"
#include "UTerminalText.h"
#include "ledger/USettle.h"
#include "protocol/UIdentity.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QSet>
#include <QTimer>

#include <algorithm>

#include <unistd.h>

namespace {

// Measured from the start of one question to the start of the next, not from the answer.
const int AskIntervalMs = 500;
// Between tries of a ledger whose server is unreachable: soon at first, then
// no more often than a server restart takes.
const int FirstLedgerRetryMs = 500;
const int MaxLedgerRetryMs = 10000;
// A module swapped faster than one question would go unseen, so the check for
// an unplugged module asks again as soon as it is answered (each answer already
// costs the link's quiet time). The first unanswered question counts as the
// unplug, so a swap within a second is seen; a module that only missed a reply
// is recognised by its block when it answers again.

// The log's columns, in order; the keys of each module's JSON object too.
// Module text is escaped where it is read, as the ledger keeps it; what a
// person gave (port, station, operator) is kept as given in JSON and escaped
// everywhere else.
struct TLogColumn
{
    // Both the header cell and the key logRow() looks up, so it has to equal a key set in
    // logFields(); a name without such a key gives an empty cell.
    const char* name;
    bool personText;
};
// logHeader() and logRow() both walk this table, so header and cells keep the same order and
// number when a column is added or moved.
const TLogColumn LogColumns[] = {
    {"time", false},    {"port", true},    {"model", false}, {"version", false}, {"net_id", false},
    {"node_id", false}, {"result", false}, {"raw", false},   {"station", true},  {"operator", true},
};

QByteArray logHeader()
{
    QStringList names;
    for (const TLogColumn& column : LogColumns)
        names << QString::fromLatin1(column.name);
    return (names.join(u',') + u'\n').toUtf8();
}

// A field missing from the object still yields an empty cell, so later columns do not shift.
// Person text is escaped first, and csvTextCell() gets the text as it is to appear.
QByteArray logRow(const QJsonObject& fields)
{
    QStringList cells;
    for (const TLogColumn& column : LogColumns) {
        const QString text = fields.value(QLatin1String(column.name)).toString();
        cells << csvTextCell(column.personText ? escaped(text) : text);
    }
    return (cells.join(u',') + u'\n').toUtf8();
}

// "NODE-ID result model version"; "-" for a NODE ID not used.
QString textRow(const QJsonObject& fields)
{
    // The dash keeps the id's place: an empty first field would leave a leading space and confuse
    // a reader that splits on spaces.
    const QString id = fields.value("node_id").toString();
    return QStringList{id.isEmpty() ? QStringLiteral("-") : id, fields.value("result").toString(),
                       fields.value("model").toString(), fields.value("version").toString()}
               .join(u' ') +
           u'\n';
}

// Gives "1 record", "3 records" and "0 records"; it suits only words whose plural just adds an s.
QString plural(int n, const QString& singular)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(singular, n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

// Repeats call until the ledger's last failure is something other than Unreachable, or a signal
// ends the waiting. In the second case the caller gets the last failed result, so it must still
// check what it got. The call can run several times and has to be repeatable with what it
// captures. As the return type is deduced, this definition must stand before the methods that use
// it.
template <class TCall> auto TProductionLine::retried(TCall call)
{
    // Stays invalid until waitForLedger() starts it at the first failure, so isValid() below tells
    // whether there was any waiting.
    QElapsedTimer waited;
    int backoffMs = FirstLedgerRetryMs;
    for (;;) {
        auto result = call();
        if (FLedger.lastFailure() != TLedgerFailure::Unreachable ||
            !waitForLedger(waited, backoffMs)) {
            // Announced only after a wait that ended in success; when another kind of failure
            // ended it, the caller reports that.
            if (waited.isValid() && FLedger.lastFailure() == TLedgerFailure::None)
                printErr(QStringLiteral("The ledger answers again, after %1 s; going on.\n")
                             .arg(waited.elapsed() / 1000));
            return result;
        }
    }
}

// Both arguments belong to one retried() call, so each new ledger operation begins again with the
// short pause. False means a signal came, before or during the pause.
bool TProductionLine::waitForLedger(QElapsedTimer& waited, int& backoffMs)
{
    // With a signal already pending there is neither message nor pause. A ledger call made after a
    // signal is thus still tried once, which lets a module just written be recorded on the way
    // out.
    if (FInterrupt.requested())
        return false;
    if (!waited.isValid())
        waited.start();
    printErr(QStringLiteral("netmodctl: ledger unreachable, retrying (waited %1 s): %2\n")
                 .arg(waited.elapsed() / 1000)
                 .arg(FLedger.lastError()));
    pauseUntil(FClock.elapsed() + backoffMs);
    // From 500 ms the pauses grow to 1000, 2000, 4000 and 8000 ms; the next doubling, 16000, is
    // cut to 10000 and stays there.
    backoffMs = std::min(2 * backoffMs, MaxLedgerRetryMs);
    return !FInterrupt.requested();
}

// Each verdict on a SET has a result of the same name. Results without a verdict, such as
// WrongModel or Gone, come from prepare(), before any SET.
TProductionLine::TResult TProductionLine::resultOf(TSetVerdict verdict)
{
    switch (verdict) {
    case TSetVerdict::Ok:
        return TResult::Ok;
    case TSetVerdict::Mismatch:
        return TResult::Mismatch;
    case TSetVerdict::Unverified:
        return TResult::Unverified;
    case TSetVerdict::Refused:
        return TResult::Refused;
    case TSetVerdict::Lost:
        return TResult::Lost;
    }
    return TResult::Unverified; // a value cast from outside the enum
}

// Folds the line's results into the ledger's. keepsNodeId() asks through this mapping too, so
// changing a case also changes what the operator is told about the NODE ID.
TLedgerResult TProductionLine::toLedger(TResult result)
{
    switch (result) {
    case TResult::Ok:
        return TLedgerResult::Ok;
    case TResult::Refused:
        return TLedgerResult::Refused;
    case TResult::Mismatch:
        return TLedgerResult::Mismatch;
    case TResult::Lost:
        return TLedgerResult::Lost;
    case TResult::Unverified:
        return TLedgerResult::Unverified;
    case TResult::WrongModel:
        return TLedgerResult::WrongModel;
    // Whether the module or the scanned unit was already served makes no difference to the ledger;
    // the message stored with the record still tells the two apart.
    case TResult::Already:
    case TResult::UnitAlready:
        return TLedgerResult::Already;
    case TResult::Foreign:
        return TLedgerResult::Foreign;
    case TResult::Stopped:
    case TResult::Gone:
    case TResult::RangeUsedUp:
    case TResult::LedgerFailed:
        break;
    }
    // Never recorded: the line stops or skips the module before the ledger.
    return TLedgerResult::Unknown;
}

// These words go into the "result" field of the log and of the printed rows, so whoever reads
// those depends on the spelling. Rows for settled earlier records take theirs from
// ledgerResultName() instead.
const char* TProductionLine::resultName(TResult result)
{
    // No default: a result added to the enum without a name does not compile.
    switch (result) {
    case TResult::Ok:
        return "ok";
    case TResult::Refused:
        return "refused";
    case TResult::Mismatch:
        return "mismatch";
    case TResult::Lost:
        return "lost";
    case TResult::Unverified:
        return "unverified";
    case TResult::WrongModel:
        return "wrong-model";
    case TResult::Already:
    case TResult::UnitAlready:
        return "already";
    case TResult::Foreign:
        return "foreign";
    case TResult::Stopped:
        return "stopped";
    case TResult::Gone:
        return "gone";
    case TResult::RangeUsedUp:
        return "range-used-up";
    case TResult::LedgerFailed:
        return "ledger-failed";
    }
    return "";
}

// FNextNodeId starts as the first id of the range, a provisional value until updateNextNodeId()
// has asked the ledger.
TProductionLine::TProductionLine(TSession& session, const TLineOptions& options, TLedger& ledger,
                                 TInterrupt& interrupt)
    : FSession(session), FOptions(options), FInterrupt(interrupt), FLedger(ledger),
      FNextNodeId(options.firstNodeId)
{
    // The deadlines given to pauseUntil() are readings of this clock, so it has to run before
    // anything waits.
    FClock.start();
    // Scans are taken in whenever an event loop runs, also during pauses, so a label scanned
    // before its module is plugged in is kept for it.
    if (FOptions.scan) {
        FScans = std::make_unique<TScanInput>(STDIN_FILENO);
        QObject::connect(FScans.get(), &TScanInput::arrived, [this] { absorbScans(); });
    }
    // Without a hook command FHook stays null, and runHook(), noteHookFailures() and finish() test
    // for that.
    if (!FOptions.onRecord.isEmpty())
        FHook = std::make_unique<TRecordHook>(FOptions.onRecord, FOptions.hookTimeLimitMs);
}

// Defined here, where TScanInput and TRecordHook are complete types, as destroying the unique_ptr
// members requires.
TProductionLine::~TProductionLine() = default;

// Up to the opening of the log, a failure returns its reason inside TEnd for the caller. From then
// on each exit goes through finish(), which prints the reason and the summary itself and returns a
// TEnd without text.
TEnd TProductionLine::run()
{
    // The names are held to the end, also while no module is plugged in: a
    // second line on the port would count NODE IDs of its own.
    if (QString reason; !FClaim.claim(FSession.device(), reason))
        return {TOutcome::Port, reason, {}, QJsonValue::Undefined};
    // Opened before any module is touched, so a log that cannot be written ends the run before a
    // NODE ID is reserved.
    if (QString error;
        !FOptions.logPath.isEmpty() && !FLog.open(FOptions.logPath, logHeader(), error))
        return {TOutcome::File,
                QStringLiteral("cannot write the log %1: %2").arg(escaped(FOptions.logPath), error),
                {},
                QJsonValue::Undefined};
    printErr(QStringLiteral("Production line on %1, station %2, NODE IDs %3 to %4 from the "
                            "ledger %5. Ctrl+C stops.\n")
                 .arg(escaped(FSession.device()), escaped(FOptions.station),
                      nodeIdText(FOptions.firstNodeId), nodeIdText(FOptions.lastNodeId),
                      escaped(FLedger.description())));
    for (const auto& [name, value] : FOptions.profile.values)
        if (name == QLatin1String("node_id"))
            printErr(QStringLiteral("The profile's node_id %1 is not used: each module gets the "
                                    "lowest NODE ID the ledger holds free.\n")
                         .arg(value));
    // A port that is missing may be a USB module not yet plugged in; any other
    // reason will not go away by waiting.
    QString reason;
    // A missing port does not end the run: settleEarlierRun() treats the closed port as a module
    // that gave no answer, and waitForModule() keeps trying to open it.
    if (const TPortState state = openPort(reason);
        state == TPortState::Unusable || state == TPortState::AnotherLine) {
        printErr(QStringLiteral("netmodctl: ") + reason + u'\n');
        return finish(TOutcome::Port, QStringLiteral("the port could not be opened"));
    }
    // Comes before any new work: the module still in the fixture may be the one the interrupted
    // run wrote, and the lowest free NODE ID should be asked for after the pending records have
    // their results.
    if (std::optional<TEnd> end = settleEarlierRun())
        return *end;
    // A used-up range is no failure here. FNextNodeId is then empty and the run still goes on to
    // its first module, which may turn out to be configured already.
    if (!nextNodeIdOfProfile())
        return ledgerFailed(QStringLiteral("the ledger could not be read"));
    for (;;) {
        // Fresh for each round, so no id, block or record number of the previous module can carry
        // over.
        TModule module;
        if (!waitForModule(module)) {
            // waitForModule() returns false for two reasons; a filled FClaimRefused means another
            // line has the port, otherwise it was a signal.
            if (!FClaimRefused.isEmpty()) {
                printErr(QStringLiteral("netmodctl: ") + FClaimRefused + u'\n');
                return finish(TOutcome::Port, QStringLiteral("another line holds the port"));
            }
            return stoppedBySignal();
        }
        // False means a signal or the end of standard input. The end of input is a regular way to
        // finish a batch, hence the Ok outcome.
        if (FScans && !waitForUnitId(module)) {
            if (FInterrupt.requested())
                return stoppedBySignal();
            return finish(TOutcome::Ok, QStringLiteral("no more unit ids can come (standard "
                                                       "input ended)"));
        }
        // Nothing is written to the module before writeAndVerify: what must be on
        // record before SET goes out goes in between.
        const std::optional<TResult> early = prepare(module);
        // An early result means the module was not written. No early result means the reservation
        // is in the ledger and module.written holds the block to send.
        module.result = early ? *early : writeAndVerify(module);
        // Comes only from prepare(), before anything is reserved or written, so there is nothing
        // to record.
        if (module.result == TResult::Stopped)
            return stoppedBySignal();
        if (module.result == TResult::Gone) {
            printErr(QStringLiteral("The module stopped answering before anything was "
                                    "written.\n"));
            continue;
        }
        if (module.result == TResult::RangeUsedUp)
            return finish(TOutcome::Ok, QStringLiteral("every NODE ID from %1 to %2 is held")
                                            .arg(nodeIdText(FOptions.firstNodeId),
                                                 nodeIdText(FOptions.lastNodeId)));
        if (module.result == TResult::LedgerFailed)
            return ledgerFailed(QStringLiteral("the ledger could not be read or written"));
        // Recorded before anything is printed: a reader that went away, or a
        // signal that killed it, must not cost the record. The ledger first:
        // it is the record of truth.
        TLedgerRecord record = recordOf(module);
        record.result = toLedger(module.result);
        record.message = operatorMessage(module);
        bool recorded = false;
        // A record number means reserve() left a pending record, which is completed in place. Zero
        // means no reservation was made, and the finding is stored as a record of its own.
        if (module.recordId != 0) {
            record.id = module.recordId;
            recorded = retried([&] {
                return FLedger.complete(record.id, record.result, record.message, record.readBack,
                                        record.ended);
            });
        } else {
            recorded = retried([&] { return FLedger.note(record); });
        }
        // A module that was not written took no NODE ID, so the earlier answer stands. After a
        // write the ledger is asked again, for the NET ID that was written, and only if the record
        // itself got through.
        recorded = recorded && (!module.written || updateNextNodeId(module.written->netId()));
        const QString ledgerError = recorded ? QString() : FLedger.lastError();
        const QJsonObject fields = row(module);
        QString logError;
        // Row and printout go out even when the ledger failed. The checks that end the run come
        // further down, so the operator still learns what became of the module in the fixture.
        const bool logged = appendToLog(fields, logError);
        // Modules found already configured count neither as good nor as failed, so plugging one in
        // again does not bring the run closer to its count. A wrong model or a foreign module
        // counts as failed.
        if (module.result == TResult::Ok)
            ++FGood;
        else if (module.result != TResult::Already && module.result != TResult::UnitAlready)
            ++FFailed;
        if (FOptions.json)
            printOut(QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact)) +
                     u'\n');
        else
            printOut(textRow(fields));
        printErr(operatorMessage(module) + u'\n');
        // Tested before the plain ledger failure: a signal that cut the retries short is reported
        // as a stop, and the reservation is left for settleEarlierRun() of the next start.
        if (!recorded && FInterrupt.requested()) {
            if (module.recordId != 0)
                printErr(
                    QStringLiteral("Record %1 stays pending; the next start of this station on "
                                   "this port settles it.\n")
                        .arg(module.recordId));
            return stoppedBySignal();
        }
        if (!recorded) {
            printErr(QStringLiteral("netmodctl: ") + ledgerError + u'\n');
            return finish(TOutcome::Ledger, QStringLiteral("the ledger could not be written"));
        }
        if (!logged)
            return logFailed(logError);
        // Started only after the ledger has the record, which the message in noteHookFailures()
        // relies on when it says the record can be exported again.
        runHook(record);
        noteHookFailures();
        // Tested before the count: if the last free NODE ID also completes the count, the used-up
        // range is the reason given.
        if (!FNextNodeId)
            return finish(TOutcome::Ok, QStringLiteral("every NODE ID from %1 to %2 is held")
                                            .arg(nodeIdText(FOptions.firstNodeId),
                                                 nodeIdText(FOptions.lastNodeId)));
        // Zero sets no limit. Only good modules count: with a count of 10, a run with 2 failures
        // among its modules ends after 12 of them.
        if (FOptions.count > 0 && FGood >= FOptions.count)
            return finish(TOutcome::Ok, plural(FGood, QStringLiteral("good module")));
        if (FInterrupt.requested())
            return stoppedBySignal();
        // Without this wait the next round would identify the same module again and record it as
        // already configured.
        if (!waitUntilGone())
            return stoppedBySignal();
    }
}

// The device the port leads to now may be another line's under another name:
// it is claimed at every open, and held until the line closes it.
TProductionLine::TPortState TProductionLine::openPort(QString& reason)
{
    // NotFound is the one open failure reported as Missing, so run() waits for it at the start;
    // any other makes the port Unusable.
    if (!FSession.open(reason))
        return FSession.lastOpenFailure().error == TOpenError::NotFound ? TPortState::Missing
                                                                        : TPortState::Unusable;
    // Holds for both ways of being refused, by the claim on the name and by the hold on the
    // device. Both also leave their reason in FClaimRefused, where run() looks for it.
    TPortState state = TPortState::AnotherLine;
    if (!FClaim.claim(FSession.device(), FClaimRefused))
        reason = FClaimRefused;
    else
        switch (FClaim.holdDevice(FSession.device(), reason)) {
        case TPortClaim::THold::Held:
            return TPortState::Open;
        case TPortClaim::THold::HeldByAnother:
            FClaimRefused = reason;
            break;
        case TPortClaim::THold::Gone:
            // The device went away between the open and the hold; this is treated like a port that
            // was not there, and tried again later.
            state = TPortState::Missing;
            break;
        }
    // Reached on every refusal, so an open session means that this line also holds the device.
    FSession.close();
    return state;
}

// The device is given up with the port: a number the kernel hands on is the
// next device's, whoever's it is.
void TProductionLine::closePort()
{
    FSession.close();
    FClaim.releaseDevice();
}

// The deadline is a reading of FClock, and one that has passed returns at once. The wait runs an
// event loop, so scans are still taken in, and a signal ends it early; callers have to check for
// the signal themselves.
void TProductionLine::pauseUntil(qint64 deadlineMs)
{
    // The request is tested before connecting, as a signal emitted earlier would not reach the new
    // loop.
    const qint64 remaining = deadlineMs - FClock.elapsed();
    if (remaining <= 0 || FInterrupt.requested())
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&FInterrupt, &TInterrupt::interrupted, &loop, &QEventLoop::quit);
    // The cast cannot overflow: deadlines are set at most MaxLedgerRetryMs ahead.
    timer.start(int(remaining));
    loop.exec();
}

// An Identify reply that is not one (stale bytes, replies of a stalled module
// arriving together) counts as no module yet; it is never shown or recorded.
// False on a signal, or when the port turns out to be another line's.
bool TProductionLine::waitForModule(TModule& module)
{
    printErr(QStringLiteral("Waiting for a module on %1 …\n").arg(escaped(FSession.device())));
    for (;;) {
        // Hooks finish at their own pace, so their failures are also collected while the line
        // stands idle.
        noteHookFailures();
        if (FInterrupt.requested())
            return false;
        const qint64 start = FClock.elapsed();
        // The port is closed at the start when it was missing, and again after its device
        // vanished. Here an unusable port is waited out like a missing one, unlike at the start of
        // run().
        if (!FSession.isOpen()) {
            QString reason;
            if (const TPortState state = openPort(reason); state == TPortState::Open) {
                // Forgotten on success, so that the same reason is shown again if the port is lost
                // a second time.
                FLastWaitMessage.clear();
            } else if (state == TPortState::AnotherLine) {
                return false;
            } else if (reason != FLastWaitMessage) {
                // Shown only when the reason changes; otherwise the same line would appear about
                // twice a second.
                printErr(reason + u'\n');
                FLastWaitMessage = reason;
            }
        }
        // Anything but a proper identity (stale bytes, a half reply) is no module yet.
        TIdentity identity;
        QString notYet;
        if (FSession.isOpen() && FSession.identify(identity, notYet) == TCommandResult::Ok) {
            // Kept as the module sent it, since isWrongModel() compares the raw text; it is
            // escaped where it is shown or recorded.
            module.model = identity.model;
            module.version = identity.version;
            return true;
        }
        // A port whose device vanished stays deaf, even when the device comes
        // back under the same path; only a fresh open reaches it.
        if (FSession.link().PortLost())
            closePort();
        // Asked at 1000 ms and answered at 1120, the next question goes out at 1500. When asking
        // took longer than the interval, there is no pause.
        pauseUntil(start + AskIntervalMs);
    }
}

// Takes every waiting line, and the last acceptable one wins. A refused line leaves an earlier
// accepted unit in place. It runs both when input arrives and directly from waitForUnitId().
void TProductionLine::absorbScans()
{
    while (const std::optional<QString> line = FScans->takeLine()) {
        const QString unit = *line;
        // match() finds the pattern anywhere in the line, so a rule for the whole id has to come
        // anchored in unitPattern.
        if (!FOptions.unitPattern.match(unit).hasMatch()) {
            const QString rule =
                FOptions.unitPatternShown.isEmpty()
                    ? QStringLiteral("a unit id is 1 to 64 printable ASCII characters, no spaces")
                    : QStringLiteral("it does not match --unit-pattern %1")
                          .arg(escaped(FOptions.unitPatternShown));
            printErr(QStringLiteral("Unit id \"%1\" refused: %2. Scan again.\n")
                         .arg(escaped(unit), rule));
            continue;
        }
        // The same label scanned twice is simply confirmed; only a different one is announced as a
        // replacement.
        if (FUnitId && *FUnitId != unit)
            printErr(QStringLiteral("Unit %1 replaces %2, scanned before.\n")
                         .arg(escaped(unit), escaped(*FUnitId)));
        else
            printErr(QStringLiteral("Unit %1.\n").arg(escaped(unit)));
        FUnitId = unit;
    }
}

// Fills module.unitId, from a scan made earlier if there is one. False means a signal, or input
// that ended without a usable id.
bool TProductionLine::waitForUnitId(TModule& module)
{
    absorbScans();
    if (!FUnitId)
        printErr(QStringLiteral("Scan the unit's label (or type its id and press Enter) …\n"));
    while (!FUnitId) {
        // Tested after absorbScans() has run, so a good id on the last line before the end of
        // input is still used.
        if (FInterrupt.requested() || FScans->ended())
            return false;
        QEventLoop loop;
        QObject::connect(FScans.get(), &TScanInput::arrived, &loop, &QEventLoop::quit);
        QObject::connect(&FInterrupt, &TInterrupt::interrupted, &loop, &QEventLoop::quit);
        loop.exec();
        absorbScans();
    }
    // Taken out of FUnitId, so one scan serves one module and the next module needs a scan of its
    // own.
    module.unitId = *std::exchange(FUnitId, std::nullopt);
    return true;
}

// A profile without a model fits every module, as does the any-model option.
bool TProductionLine::isWrongModel(const TModule& module) const
{
    const QString wanted = FOptions.profile.model;
    return !FOptions.anyModel && !wanted.isEmpty() &&
           QString::fromStdString(module.model) != wanted;
}

// The message is dropped because both callers go by the result code alone; the block is to be used
// only when that is Ok.
TCommandResult TProductionLine::readModule(TParamBlock& block)
{
    QString message;
    return FSession.readBlockAgainIfMerged(block, message);
}

// Goes from checks that spend nothing to the reservation, which does. A result ends the round
// without a write; no result tells run() to go on to writeAndVerify(), with module.before,
// module.written and module.recordId set.
std::optional<TProductionLine::TResult> TProductionLine::prepare(TModule& module)
{
    module.started = QDateTime::currentDateTimeUtc();
    if (isWrongModel(module))
        return TResult::WrongModel;
    if (FInterrupt.requested())
        return TResult::Stopped;
    TParamBlock block;
    const TCommandResult read = readModule(block);
    // Silence means the module was pulled out, which leaves no record. An improper reply means one
    // is there but unusable, which is recorded as refused, without a NODE ID.
    if (read == TCommandResult::NoAnswer)
        return TResult::Gone;
    if (read != TCommandResult::Ok)
        return TResult::Refused;
    // Must see the block as read: once the profile is applied, it no longer shows what the module
    // holds.
    if (const std::optional<TResult> already = alreadyConfigured(module, block))
        return already;
    // The untouched block is kept for unitAlready(), which builds on it, and for the exchange in
    // writeAndVerify().
    module.before = block;
    applyProfile(FOptions.profile, block);
    if (const std::optional<TResult> already = unitAlready(module))
        return already;
    // Still without its reserved NODE ID. recordOf() takes the NET ID for the reservation from
    // this block, and reserve() then replaces it with the block the ledger returns.
    module.written = block;
    // Nothing has been written yet, so stopping here leaves the module as it was.
    if (FInterrupt.requested())
        return TResult::Stopped;
    return reserve(module);
}

// A module that missed a reply, came back, or was plugged in twice holds the
// block an earlier record wrote: writing it again would spend a second NODE ID.
std::optional<TProductionLine::TResult> TProductionLine::alreadyConfigured(TModule& module,
                                                                           const TParamBlock& block)
{
    const std::optional<TLedgerRecord> held =
        retried([&] { return FLedger.heldRecord(block.netId(), block.nodeId()); });
    // An empty answer can mean no such record or a failed call; the ledger's error text tells
    // which.
    if (!held)
        return FLedger.lastError().isEmpty() ? std::nullopt
                                             : std::optional<TResult>(TResult::LedgerFailed);
    // Whatever the record says of it, a module holding exactly what the record
    // wrote is that record's module, unless its scanned unit says otherwise.
    if (held->written != block)
        return std::nullopt;
    // module.written stays empty, so recordOf() and row() take the NET ID from the read-back
    // instead.
    module.earlier = *held;
    module.nodeId = block.nodeId();
    module.readBack = block;
    // The block matches the record, but a scanned unit other than the recorded one means the NODE
    // ID sits on a second module. Without scanning the two cases cannot be told apart, and the
    // module counts as already configured.
    return FOptions.scan && held->unitId != module.unitId ? TResult::Foreign : TResult::Already;
}

// A unit holds one NODE ID per NET ID, whatever its module holds now.
std::optional<TProductionLine::TResult> TProductionLine::unitAlready(TModule& module)
{
    // Without scanning there is no unit id to look up.
    if (!FOptions.scan)
        return std::nullopt;
    // The profile may change the NET ID, so the unit is looked up under the one this module would
    // get. If the module holds NET ID 3 and the profile sets 5, the question is about 5.
    TParamBlock target = module.before;
    applyProfile(FOptions.profile, target);
    const std::optional<TLedgerRecord> held =
        retried([&] { return FLedger.unitRecord(target.netId(), module.unitId); });
    if (!held)
        return FLedger.lastError().isEmpty() ? std::nullopt
                                             : std::optional<TResult>(TResult::LedgerFailed);
    module.earlier = *held;
    // This is the id the ledger has for the unit, while the read-back is what the module in the
    // fixture holds; in this case the two may differ.
    module.nodeId = held->nodeId;
    module.readBack = module.before;
    return TResult::UnitAlready;
}

// Puts a pending record into the ledger before the module is written, so an interrupted run leaves
// a trace for settleEarlierRun(). The ledger picks the NODE ID from the range; FNextNodeId is not
// consulted.
std::optional<TProductionLine::TResult> TProductionLine::reserve(TModule& module)
{
    TLedgerRecord record = recordOf(module);
    // Tried again with the same record, it finds a reservation a lost call made.
    switch (retried(
        [&] { return FLedger.reserve(record, FOptions.firstNodeId, FOptions.lastNodeId); })) {
    case TReserveStatus::Reserved:
        break;
    case TReserveStatus::RangeUsedUp:
        return TResult::RangeUsedUp;
    case TReserveStatus::Failed:
        return TResult::LedgerFailed;
    }
    module.recordId = record.id;
    module.nodeId = record.nodeId;
    module.written = record.written;
    return std::nullopt;
}

// Called before the write by reserve() and afterwards by run(), so the end time is that of the
// call. The id, result and message are left to the caller.
TLedgerRecord TProductionLine::recordOf(const TModule& module) const
{
    TLedgerRecord record;
    record.started = module.started;
    record.ended = QDateTime::currentDateTimeUtc();
    record.station = FOptions.station;
    record.port = FSession.device();
    record.operatorName = FOptions.operatorName;
    record.unitId = module.unitId;
    record.toolVersion = QCoreApplication::applicationVersion();
    record.profileName = FOptions.profileName;
    record.profileSha256 = FOptions.profileSha256;
    record.model = escaped(module.model);
    record.version = escaped(module.version);
    // Three cases: a module to be written gives the block for it, one found configured gives the
    // block it holds, and one of the wrong model or without a proper READ reply gives neither,
    // leaving these fields at their defaults.
    if (module.written) {
        record.netId = module.written->netId();
        record.written = *module.written;
    } else if (module.readBack) {
        record.netId = module.readBack->netId();
        record.written = *module.readBack;
    }
    // Zero stands for no NODE ID given.
    record.nodeId = module.nodeId.value_or(0);
    record.readBack = module.readBack;
    return record;
}

// An empty FNextNodeId can mean a used-up range or a failed call; the return value separates them,
// and only false is a ledger failure.
bool TProductionLine::updateNextNodeId(quint32 netId)
{
    bool failed = false;
    FNextNodeId = retried([&] {
        return FLedger.lowestFreeNodeId(netId, FOptions.firstNodeId, FOptions.lastNodeId, failed);
    });
    return !failed;
}

// Gives each pending record of this station and port a final result, by comparing it with what the
// module now in the fixture holds. No value means the run may go on; a TEnd ends it.
std::optional<TEnd> TProductionLine::settleEarlierRun()
{
    const std::optional<QList<TLedgerRecord>> pending =
        retried([&] { return FLedger.pendingRecords(FOptions.station, FSession.device()); });
    if (!pending)
        return ledgerFailed(QStringLiteral("the ledger could not be read"));
    QSet<qint64> settled;
    bool moduleSettled = false;
    for (const TLedgerRecord& record : *pending) {
        TParamBlock block;
        // A closed port or an improper reply leaves the read-back empty, and settlementOf()
        // decides with that.
        const bool answered = FSession.isOpen() && readModule(block) == TCommandResult::Ok;
        const std::optional<TParamBlock> readBack =
            answered ? std::optional<TParamBlock>(block) : std::nullopt;
        const TSettlement settlement = settlementOf(record, readBack);
        const TLedgerResult result = settlement.result;
        const QString& message = settlement.message;
        const bool holds = result == TLedgerResult::Ok;
        if (!retried([&] {
                return FLedger.complete(record.id, result, message, readBack,
                                        QDateTime::currentDateTimeUtc());
            }))
            return ledgerFailed(QStringLiteral("the ledger could not be written"));
        settled << record.id;
        moduleSettled = moduleSettled || holds;
        // The hook gets the record as it was completed, not the pending one that was read.
        TLedgerRecord completed = record;
        completed.result = result;
        completed.message = message;
        completed.readBack = readBack;
        completed.ended = QDateTime::currentDateTimeUtc();
        QString logError;
        // The ids are those of the earlier run; the time, station and operator of the row are
        // those of this one.
        const bool logged =
            appendToLog(logFields(record.model, record.version, record.written, record.nodeId,
                                  ledgerResultName(result), readBack),
                        logError);
        const QString id = nodeIdText(record.nodeId);
        const QString net = netIdText(record.netId);
        if (holds)
            printErr(
                QStringLiteral("Earlier run's NODE ID %1 (NET ID %2): the module in the fixture "
                               "holds it; recorded ok. Unplug it.\n")
                    .arg(id, net));
        else
            printErr(QStringLiteral("Earlier run's NODE ID %1 (NET ID %2): the module in the "
                                    "fixture does not show it; recorded unknown. %3\n")
                         .arg(id, net, releaseAdvice(record)));
        if (!logged)
            return logFailed(logError);
        runHook(completed);
    }
    if (!warnAboutOpenRecords(settled))
        return ledgerFailed(QStringLiteral("the ledger could not be read"));
    // The module that settled a record is that record's: seen again, it
    // would be recorded a second time.
    if (moduleSettled && !waitUntilGone())
        return stoppedBySignal();
    return std::nullopt;
}

// Another station's name typed differently, or a run on this port under
// another name, leaves records that this start cannot settle.
bool TProductionLine::warnAboutOpenRecords(const QSet<qint64>& settledNow)
{
    // False means only that the ledger could not be read; open records are a warning and do not
    // stop the line.
    std::optional<QList<TLedgerRecord>> open =
        retried([&] { return FLedger.openRecordsNear(FOptions.station, FSession.device()); });
    if (!open)
        return false;
    // Those were reported by settleEarlierRun() a moment ago and would be named twice.
    open->removeIf([&](const TLedgerRecord& r) { return settledNow.contains(r.id); });
    if (open->isEmpty())
        return true;
    printErr(QStringLiteral("netmodctl: warning: %1 on this port or of a station named like this "
                            "one wait for a person:\n")
                 .arg(plural(int(open->size()), QStringLiteral("record"))));
    // All six texts go into one arg() call, which fills the places in a single pass, so a percent
    // sign in a station or port name is not taken for a place to fill.
    for (const TLedgerRecord& r : *open)
        printErr(QStringLiteral("  NODE ID %1 (NET ID %2) %3 since %4, station %5 on %6; see: "
                                "netmodctl history --net-id %2 --node-id %1\n")
                     .arg(nodeIdText(r.nodeId), netIdText(r.netId), ledgerResultName(r.result),
                          localTimeIso(r.started.toLocalTime()), escaped(r.station),
                          escaped(r.port)));
    return true;
}

// With the NET ID in the profile, the ledger knows the next NODE ID before the
// first module; otherwise the first module's NET ID decides.
bool TProductionLine::nextNodeIdOfProfile()
{
    const bool setsNetId =
        std::any_of(FOptions.profile.values.begin(), FOptions.profile.values.end(),
                    [](const auto& value) { return value.first == QLatin1String("net_id"); });
    if (!setsNetId)
        return true;
    // Only the NET ID is read from this block, and the profile is known to set it, so the zeros
    // elsewhere do not matter.
    TParamBlock block{};
    applyProfile(FOptions.profile, block);
    return updateNextNodeId(block.netId());
}

TProductionLine::TResult TProductionLine::writeAndVerify(TModule& module)
{
    // SET answered or not, the module may hold the block now: what it answers
    // to READ decides. This is finished even after a signal, so the log never
    // misses a module that was written.
    QString setMessage, readMessage;
    // Needs a successful reserve() before it, which sets module.written to the block with the
    // reserved NODE ID.
    const TSetExchange exchange =
        FSession.setAndReadBack(*module.written, module.before, setMessage, readMessage);
    module.setAnswer = exchange.set.result;
    // Stays empty after a failed READ, so the record and the log show no block where none was
    // seen.
    if (exchange.readBack.result == TCommandResult::Ok)
        module.readBack = exchange.readBack.block;
    return resultOf(exchange.verdict);
}

// Uses the ledger's own rule, so the operator hears the same about the NODE ID as the ledger
// applies. Without a reservation there is nothing to keep.
bool TProductionLine::keepsNodeId(const TModule& module)
{
    return module.recordId != 0 && holdsNodeId(toLedger(module.result));
}

// Only silence counts as unplugged; an odd reply still means something is there. False means a
// signal came, possibly during the last question.
bool TProductionLine::waitUntilGone()
{
    TIdentity identity;
    QString message;
    while (FSession.identify(identity, message) != TCommandResult::NoAnswer) {
        if (FInterrupt.requested())
            return false;
    }
    // A port whose device vanished must be reopened to reach the next one.
    if (FSession.link().PortLost())
        closePort();
    return !FInterrupt.requested();
}

QJsonObject TProductionLine::row(const TModule& module) const
{
    // A module found already configured was not written: its NET ID is what it holds.
    return logFields(escaped(module.model), escaped(module.version),
                     module.written ? module.written : module.readBack, module.nodeId,
                     QString::fromLatin1(resultName(module.result)), module.readBack);
}

// Shared by row() and settleEarlierRun(), so both kinds of row have the same keys, which are the
// names in LogColumns. Only the NET ID is taken from ids; the NODE ID comes separately, because
// for a unit already served it is not the one in the block. Values that are missing become empty
// strings.
QJsonObject TProductionLine::logFields(const QString& model, const QString& version,
                                       const std::optional<TParamBlock>& ids,
                                       std::optional<quint16> nodeId, const QString& result,
                                       const std::optional<TParamBlock>& readBack) const
{
    return {{"time", localTimeIso(QDateTime::currentDateTime())},
            {"port", FSession.device()},
            {"model", model},
            {"version", version},
            {"net_id", ids ? netIdText(ids->netId()) : QString()},
            {"node_id", nodeId ? nodeIdText(*nodeId) : QString()},
            {"result", result},
            {"raw", readBack ? blockText(*readBack) : QString()},
            {"station", FOptions.station},
            {"operator", FOptions.operatorName}};
}

// Without a log path the log is not open, and that counts as success.
bool TProductionLine::appendToLog(const QJsonObject& fields, QString& error)
{
    return !FLog.isOpen() || FLog.append(logRow(fields), error);
}

TEnd TProductionLine::logFailed(const QString& error)
{
    printErr(QStringLiteral("netmodctl: cannot write the log %1: %2\n")
                 .arg(escaped(FOptions.logPath), error));
    return finish(TOutcome::File, QStringLiteral("the log could not be written"));
}

TEnd TProductionLine::ledgerFailed(const QString& reason)
{
    // Stopped while waiting for the server: nothing failed but the wait.
    if (FInterrupt.requested() && FLedger.lastFailure() == TLedgerFailure::Unreachable)
        return stoppedBySignal();
    // Printed before finish(), where noting hook failures calls the ledger again and could replace
    // the error text.
    printErr(QStringLiteral("netmodctl: ") + FLedger.lastError() + u'\n');
    return finish(TOutcome::Ledger, reason);
}

// The text goes both into the ledger record and to the operator. Cases that return are complete;
// those that break leave the finding in what, and the end of the method adds what happens to the
// NODE ID.
QString TProductionLine::operatorMessage(const TModule& module) const
{
    const QString id = module.nodeId ? nodeIdText(*module.nodeId) : QString();
    QString what;
    switch (module.result) {
    case TResult::Ok:
        // The read-back decided on Ok, so a missing or odd answer to SET changes the wording but
        // not the result.
        if (module.setAnswer == TCommandResult::NoAnswer)
            return QStringLiteral("Module configured as NODE ID %1 (it did not answer SET; its "
                                  "read-back shows the block written). Unplug it.")
                .arg(id);
        if (module.setAnswer != TCommandResult::Ok)
            return QStringLiteral("Module configured as NODE ID %1 (it answered SET oddly; its "
                                  "read-back shows the block written). Unplug it.")
                .arg(id);
        return QStringLiteral("Module configured as NODE ID %1. Unplug it.").arg(id);
    case TResult::Refused:
        // Refused has two origins: with a block to write it was the answer to SET, without one the
        // READ in prepare() gave no usable reply.
        what = module.written ? QStringLiteral("Module refused the parameters")
                              : QStringLiteral("Module gave no proper READ reply; nothing written");
        break;
    case TResult::Mismatch:
        what = QStringLiteral("Module failed (mismatch): it holds other parameters than written");
        break;
    case TResult::Lost:
        what = QStringLiteral("Module failed (lost): it did not answer SET and holds NODE ID %1")
                   .arg(nodeIdText(module.readBack->nodeId()));
        break;
    case TResult::Unverified:
        what =
            QStringLiteral("Module written, not verified: the module may hold NODE ID %1").arg(id);
        break;
    case TResult::WrongModel:
        return QStringLiteral("Module is a %1, the profile is for %2: not configured, no NODE ID "
                              "used. Unplug it (--any-model configures any model).")
            .arg(escaped(module.model), escaped(FOptions.profile.model));
    case TResult::Already:
        return QStringLiteral("Module already configured as NODE ID %1 on %2 at station %3; "
                              "remove it.")
            .arg(id,
                 localDay(module.earlier.ended.isValid() ? module.earlier.ended
                                                         : module.earlier.started),
                 escaped(module.earlier.station));
    case TResult::UnitAlready:
        return QStringLiteral("Unit %1 already holds NODE ID %2 of NET ID %3, given on %4 at "
                              "station %5: not written again; remove it.")
            .arg(escaped(module.unitId), id, netIdText(module.earlier.netId),
                 localDay(module.earlier.started), escaped(module.earlier.station));
    case TResult::Foreign:
        return QStringLiteral("Module holds NODE ID %1 of NET ID %2, which the ledger gives to %3 "
                              "(record %4): a NODE ID on two modules. Not written, no NODE ID "
                              "used; remove it and check it.")
            .arg(id, netIdText(module.earlier.netId),
                 module.earlier.unitId.isEmpty()
                     ? QStringLiteral("no unit")
                     : QStringLiteral("unit %1").arg(escaped(module.earlier.unitId)))
            .arg(module.earlier.id);
    // run() leaves the round for these before it asks for a message.
    case TResult::Stopped:
    case TResult::Gone:
    case TResult::RangeUsedUp:
    case TResult::LedgerFailed:
        return {};
    }

    // No NODE ID was involved, as when READ failed before the reservation, so nothing is said
    // about one.
    if (!module.nodeId)
        return what + QStringLiteral(". Unplug it and try again.");
    if (keepsNodeId(module))
        return what + QStringLiteral(". Unplug it and check it; NODE ID %1 is not given to "
                                     "another module.")
                          .arg(id);
    return what +
           QStringLiteral(". Unplug it and try again; NODE ID %1 goes to the next module.").arg(id);
}

void TProductionLine::runHook(const TLedgerRecord& record)
{
    if (FHook)
        FHook->start(record.id, QJsonDocument(recordJson(record)).toJson(QJsonDocument::Compact));
}

// Called after each record, while waiting for a module and at the end. A hook failure is reported
// and noted in the ledger but does not stop the line, even if the noting fails too.
void TProductionLine::noteHookFailures()
{
    if (!FHook)
        return;
    for (const TRecordHook::TFailure& failure : FHook->takeFailures()) {
        // The export starts after the given number, so for record 42 the command shown names 41.
        printErr(QStringLiteral("netmodctl: the record hook for record %1 %2; the record is in "
                                "the ledger (netmodctl export --after-record %3 gives it again).\n")
                     .arg(failure.recordId)
                     .arg(escaped(failure.reason))
                     .arg(failure.recordId - 1));
        if (!FLedger.noteHookFailure(failure.recordId, failure.reason))
            printErr(QStringLiteral("netmodctl: %1\n").arg(FLedger.lastError()));
    }
}

TEnd TProductionLine::finish(TOutcome outcome, const QString& reason)
{
    if (FHook) {
        // The hooks are waited for before the summary, so failures that come late are still
        // reported and noted.
        FHook->finishAll();
        noteHookFailures();
    }
    printErr(QStringLiteral("Stopped: %1.\n").arg(reason));
    // With no NODE ID left this is null in JSON, where the plain text says "none".
    const QJsonValue next = FNextNodeId ? QJsonValue(nodeIdText(*FNextNodeId)) : QJsonValue();
    if (FOptions.json) {
        const QJsonObject summary{
            {"good", FGood}, {"failed", FFailed}, {"next_node_id", next}, {"stopped", reason}};
        printOut(QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact)) + u'\n');
    } else {
        printOut(QStringLiteral("good %1\nfailed %2\nnext_node_id %3\n")
                     .arg(FGood)
                     .arg(FFailed)
                     .arg(FNextNodeId ? nodeIdText(*FNextNodeId) : QStringLiteral("none")));
    }
    return {outcome, {}, {}, QJsonValue::Undefined};
}

TEnd TProductionLine::stoppedBySignal()
{
    return finish(TOutcome::Interrupted, FInterrupt.reason());
}
