/*
 * Frees a NODE ID that a ledger record holds, once the user has shown or stated that no module can
 * still have it. runRelease() reads the request, looks up the holding record and asks refusal()
 * whether the rules allow it. With --check, checkAndRelease() then reads the module, and the
 * result decides between settling the record, keeping it held and freeing it. Every path that
 * frees goes through release(), where the ledger checks again that the same record still holds the
 * ID. Nothing is changed before the request is complete and refusal() has passed.
 */
#include "UReleaseCommand.h"

#include "UInterrupt.h"
#include "ULedgerCommands.h"
#include "ULocalTime.h"
#include "UParamOutput.h"
#include "URecordText.h"
#include "USession.h"
#include "UTerminalText.h"
#include "ledger/ULedger.h"

#include <QCommandLineParser>

#include <memory>

namespace {

const QString ReasonOption = QStringLiteral("reason");
const QString OperatorOption = QStringLiteral("operator");
const QString CheckOption = QStringLiteral("check");
const QString ScrappedOption = QStringLiteral("scrapped");
const QString UnitOption = QStringLiteral("unit");
const QString ForceOption = QStringLiteral("force");

// What the user asked for, filled by readRequest() before the ledger or the port is touched.
struct TRequest
{
    quint32 netId = 0;
    quint16 nodeId = 0;
    // Goes to the ledger with who, why, when and how; the result the record had before is filled
    // in only for the answer shown.
    TLedgerRelease release;
    bool force = false;
    bool check = false;
    bool scrapped = false;
    // Absent when --unit was not given, which is not the same as an empty unit.
    std::optional<QString> unit;

    QString ids() const
    {
        return QStringLiteral("NODE ID %1 of NET ID %2").arg(nodeIdText(nodeId), netIdText(netId));
    }
};

// Returns the failure, or nothing when the request is complete. After a failure the request is
// only partly filled and must not be used.
std::optional<TEnd> readRequest(const QCommandLineParser& parser, TRequest& request)
{
    QString error;
    if (!readIds(parser, "release", request.netId, request.nodeId, error))
        return failed(TOutcome::Usage, error);
    // Trimmed first, so a reason made of blanks counts as missing.
    request.release.reason = parser.value(ReasonOption).trimmed();
    if (request.release.reason.isEmpty())
        return failed(TOutcome::Usage, QStringLiteral("release: --reason TEXT is required: say "
                                                      "why the NODE ID may go to another module"));
    // The login name stands in only when --operator is absent. A blank --operator is refused below
    // rather than replaced, so a mistake in a script does not put another name in the record.
    request.release.by =
        parser.isSet(OperatorOption) ? parser.value(OperatorOption).trimmed() : loginName();
    if (request.release.by.isEmpty())
        return failed(TOutcome::Usage, QStringLiteral("--operator: give a name"));
    request.check = parser.isSet(CheckOption);
    request.scrapped = parser.isSet(ScrappedOption);
    if (request.check && request.scrapped)
        return failed(TOutcome::Usage, QStringLiteral("release: give --check or --scrapped, "
                                                      "not both"));
    if (parser.isSet(UnitOption)) {
        // The unit id is compared only while checking a module, so without --check it would have
        // no effect.
        if (!request.check)
            return failed(TOutcome::Usage, QStringLiteral("release: --unit goes with --check"));
        request.unit = parser.value(UnitOption);
    }
    // The default port is a guess; the module checked must be the one meant.
    if (request.check && !parser.isSet(PortOption) && qEnvironmentVariableIsEmpty("NETMODCTL_PORT"))
        return failed(TOutcome::Usage, QStringLiteral("release --check reads the module in the "
                                                      "fixture: give -p PORT"));
    // Checked is also set when neither option was given, but refusal() turns such a request down
    // whatever the record's result, so that value does not reach the ledger.
    request.release.how = request.scrapped ? TReleaseHow::Scrapped : TReleaseHow::Checked;
    // Taken once, so the ledger and the record shown carry the same time.
    request.release.at = QDateTime::currentDateTimeUtc();
    request.force = parser.isSet(ForceOption);
    return std::nullopt;
}

// The record goes into the JSON as well, so a program can see what holds the ID without parsing
// the message.
TEnd refused(const QString& message, const TLedgerRecord& record)
{
    return failed(TOutcome::Held, message, {{"record", recordJson(record)}});
}

// Serves both the first lookup and the case where the record stopped holding the ID before
// release() got to it.
TEnd nothingHeld(const TRequest& request)
{
    return failed(TOutcome::NothingHeld,
                  QStringLiteral("no record holds %1; nothing freed").arg(request.ids()));
}

// Why the record that holds the NODE ID may not be freed as asked; nothing
// when it may.
std::optional<TEnd> refusal(const TRequest& request, const TLedgerRecord& record)
{
    const QString ids = request.ids();
    // Tested first and without regard to --force, --check or --scrapped: no option frees an ID
    // held by an ok record.
    if (record.result == TLedgerResult::Ok)
        return refused(QStringLiteral("%1 is held by ok record %2 (a configured module, %3 at "
                                      "station %4); not freed")
                           .arg(ids)
                           .arg(record.id)
                           .arg(localTimeShown(record.started), escaped(record.station)),
                       record);
    // --force lifts this test alone. A forced request still falls to the next one unless it gives
    // --check or --scrapped.
    if (record.result == TLedgerResult::Pending && !request.force)
        return refused(
            QStringLiteral("%1 is held by pending record %2 (started %3 at station %4, "
                           "port %5): that station may be writing its module now; not "
                           "freed (--force frees it once no station can be)")
                .arg(ids)
                .arg(record.id)
                .arg(localTimeShown(record.started), escaped(record.station), escaped(record.port)),
            record);
    // What gets this far is neither ok nor an unforced pending record, so all that is left to ask
    // for is evidence that no module holds the ID.
    if (!request.check && !request.scrapped)
        return refused(
            QStringLiteral("%1 is held by %2 record %3 (%4 at station %5): its SET may have "
                           "reached a module, which would then hold it too; not freed. Put "
                           "that module in a fixture and give --check -p PORT, or give "
                           "--scrapped if it was destroyed or reset")
                .arg(ids, ledgerResultName(record.result))
                .arg(record.id)
                .arg(localTimeShown(record.started), escaped(record.station)),
            record);
    return std::nullopt;
}

// Frees the NODE ID if `decided` still holds it; `why` says what showed that
// no module does.
TEnd release(const TRequest& request, TLedger& ledger, const TLedgerRecord& decided,
             const QString& why, const QJsonObject& details)
{
    // Filled by the ledger with the record it found, which may be another one than `decided`. The
    // refusals and the answer below are built from it.
    TLedgerRecord record;
    // The last argument names the record the decision was based on. If record 12 was examined and
    // record 15 holds the ID by now, the status is Changed and nothing is freed.
    const TReleaseStatus status = ledger.release(request.netId, request.nodeId, request.release,
                                                 record, request.force, decided.id);
    switch (status) {
    case TReleaseStatus::Failed:
        return failed(TOutcome::Ledger, ledger.lastError());
    case TReleaseStatus::NothingHeld:
        return nothingHeld(request);
    case TReleaseStatus::RefusedOk:
    case TReleaseStatus::RefusedPending:
        // Dereferenced without a test, so refusal() must refuse whatever the ledger refuses with
        // these two statuses. A rule changed on one side has to change on the other.
        return *refusal(request, record);
    case TReleaseStatus::Changed:
        return refused(QStringLiteral("%1 is now held by record %2, not by record %3 as it was a "
                                      "moment ago; not freed (look again: netmodctl history "
                                      "--net-id %4 --node-id %5)")
                           .arg(request.ids())
                           .arg(record.id)
                           .arg(decided.id)
                           .arg(netIdText(request.netId), nodeIdText(request.nodeId)),
                       record);
    case TReleaseStatus::Released:
        break;
    }
    // The answer is put together from the record the ledger returned, not read again. That
    // record's result is kept as `was`, as in "was unknown", before the copy is shown as released.
    TLedgerRecord freed = record;
    freed.result = TLedgerResult::Released;
    freed.release = request.release;
    freed.release->was = record.result;
    // Keeps what the caller found out, such as the module's values, next to the result and the
    // record.
    QJsonObject json = details;
    json.insert(QStringLiteral("result"), QStringLiteral("released"));
    json.insert(QStringLiteral("record"), recordJson(freed));
    return {TOutcome::Ok,
            {},
            QStringLiteral("Released %1: %2.\n").arg(request.ids(), why) + recordLines(freed),
            json};
}

// --check: the module in the fixture decides. One that holds the block
// written makes the record ok; one that holds the NODE ID with other values
// keeps it held; any other shows it free.
TEnd checkAndRelease(TContext& c, const TRequest& request, TLedger& ledger,
                     const TLedgerRecord& record)
{
    // Done before the port is opened, so a wrong or missing --unit costs no exchange with the
    // module. An absent unit differs from every text and is refused as well; a record without a
    // unit id skips the test.
    if (!record.unitId.isEmpty() && request.unit != record.unitId)
        return refused(QStringLiteral("record %1 is of unit %2: give --unit with the unit id on "
                                      "the label of the module in the fixture; not freed")
                           .arg(record.id)
                           .arg(escaped(record.unitId)),
                       record);
    TSession& session = *c.session;
    QString message;
    // open() and readBlock() put their reason into `message`, and each failure adds that nothing
    // was freed.
    if (!session.open(message))
        return failed(TOutcome::Port, message + QStringLiteral("; nothing freed"));
    TParamBlock block;
    const TCommandResult read = session.readBlock(block, message);
    // Looked at before the read's result, so a command stopped by a signal ends as interrupted
    // even if the read also failed.
    if (c.interrupt.requested())
        return failed(TOutcome::Interrupted,
                      QStringLiteral("stopped by %1; nothing freed").arg(c.interrupt.reason()));
    // Without a good answer nothing is known about the module, so the ID stays held.
    if (read != TCommandResult::Ok)
        return failed(commandOutcome(read), message + QStringLiteral("; nothing freed"));
    const QString device = escaped(session.device());
    const QJsonObject module = parametersJson(block);
    // The whole block is compared before the IDs alone, because a full match would satisfy the ID
    // test further down too and the record would never be settled as ok.
    if (block == record.written) {
        const QString settled =
            QStringLiteral("checked by %1: the module in the fixture holds the block written")
                .arg(request.release.by);
        // The write did succeed after all, so the record is completed with the block just read as
        // its read-back. The command still ends as Held: the ledger has changed, but the ID was
        // not freed.
        if (!ledger.complete(record.id, TLedgerResult::Ok, settled, block,
                             QDateTime::currentDateTimeUtc()))
            return failed(TOutcome::Ledger, ledger.lastError());
        // A copy to show with the new result, since the record passed in is const.
        TLedgerRecord ok = record;
        ok.result = TLedgerResult::Ok;
        return failed(TOutcome::Held,
                      QStringLiteral("the module on %1 holds the block record %2 wrote: record %2 "
                                     "is now ok and keeps %3; nothing freed")
                          .arg(device)
                          .arg(record.id)
                          .arg(request.ids()),
                      {{"record", recordJson(ok)}, {"module", module}});
    }
    // Both IDs must match. If the record wrote NODE ID 0010 in NET ID 000001E5, a module with
    // these two but another setting keeps the ID held, while one with NODE ID 0011, or with 0010
    // in another NET ID, goes on to the release.
    if (block.netId() == record.written.netId() && block.nodeId() == record.written.nodeId())
        return failed(TOutcome::Held,
                      QStringLiteral("the module on %1 holds %2 with other values than record %3 "
                                     "wrote; not freed (reset the module, e.g. netmodctl default, "
                                     "and check again)")
                          .arg(device, request.ids())
                          .arg(record.id),
                      {{"record", recordJson(record)}, {"module", module}});
    // Here at least one of the two IDs differs. Reading the module took time, so release() passes
    // the record's id for the ledger to compare with the current holder.
    return release(request, ledger, record,
                   QStringLiteral("the module on %1 holds NODE ID %2 of NET ID %3, not this one")
                       .arg(device, nodeIdText(block.nodeId()), netIdText(block.netId())),
                   {{"module", module}});
}

} // namespace

// The text is added to the description the parser already has, so that must be set before this
// call; setting it afterwards would drop the list of results.
void addReleaseOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        parser.applicationDescription() +
        QStringLiteral(
            "\n\nA NODE ID whose SET may have reached a module (unknown, unverified,\n"
            "mismatch, pending) is freed only when no module can still hold it: with\n"
            "--check the module is read in the fixture, with --scrapped you state that it\n"
            "was destroyed or reset. Who, when, why and how are kept in the record.\n\n"
            "Results (\"result\" in JSON):\n"
            "  released      the record that held the NODE ID is marked released; the\n"
            "                NODE ID is free (exit 0)\n"
            "  nothing-held  no record holds it; nothing changed (exit 8)\n"
            "  held          not freed (exit 2): an ok record holds it, a pending one\n"
            "                does and --force was not given, neither --check nor\n"
            "                --scrapped was given, the unit differs, or the module\n"
            "                checked holds it (holding the block written, its record\n"
            "                becomes ok)\n"
            "  no-answer     --check: no module answered; nothing changed (exit 3)"));
    // Declares the options that readIds() takes the NET ID and the NODE ID from.
    addIdOptions(parser);
    parser.addOption({ReasonOption,
                      QStringLiteral("Why the NODE ID may go to another module "
                                     "(required)."),
                      QStringLiteral("TEXT")});
    parser.addOption({OperatorOption, QStringLiteral("Who releases it (default the login name)."),
                      QStringLiteral("NAME")});
    parser.addOption({CheckOption, QStringLiteral("Read the module in the fixture (-p PORT) and "
                                                  "free the NODE ID only if it does not hold "
                                                  "it.")});
    parser.addOption({UnitOption,
                      QStringLiteral("With --check: the unit id on the module's label; must be "
                                     "the record's when it has one."),
                      QStringLiteral("UNIT")});
    parser.addOption(
        {ScrappedOption, QStringLiteral("State that the module was destroyed or reset.")});
    parser.addOption(
        {ForceOption, QStringLiteral("Free a pending record too: only once no station can still "
                                     "be writing its module.")});
    addLedgerOption(parser);
}

// The order goes from cheap to costly: options, then the ledger, then the rules, and the port only
// for --check. A request that is refused therefore never touches a module.
TEnd runRelease(TContext& c)
{
    TRequest request;
    if (auto failure = readRequest(c.parser, request))
        return *failure;
    std::unique_ptr<TLedger> ledger;
    // Opened for writing from the start, since both freeing a record and settling one as ok change
    // the ledger.
    if (auto failure = openLedger(c.parser, ledger, TLedgerAccess::ReadWrite))
        return *failure;
    // An empty result has two meanings, no holder or a failed lookup, and only lastError() tells
    // them apart. Taking a read error for "nothing held" would suggest that the ID is free.
    const std::optional<TLedgerRecord> held = ledger->heldRecord(request.netId, request.nodeId);
    if (!held)
        return ledger->lastError().isEmpty() ? nothingHeld(request)
                                             : failed(TOutcome::Ledger, ledger->lastError());
    // Uses the same rules as the refusals in release(), but here before any module is read.
    if (auto refusedEnd = refusal(request, *held))
        return *refusedEnd;
    if (request.check)
        return checkAndRelease(c, request, *ledger, *held);
    // Only --scrapped leads here, as refusal() has stopped requests with neither option. Nothing
    // was measured, so the answer names the person whose statement it rests on.
    return release(request, *ledger, *held,
                   QStringLiteral("%1 states its module was destroyed or reset")
                       .arg(escaped(request.release.by)),
                   {});
}
