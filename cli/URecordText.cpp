/*
 * Puts ledger records into the forms the commands show: recordJson() for programs, with text left
 * as it is, and recordLine(), releaseText() and recordLines() for a terminal, with free text
 * escaped. recordLines() builds on the other two, and both forms take times, IDs and result names
 * from the same helpers.
 */
#include "URecordText.h"

#include "ULocalTime.h"
#include "UParamOutput.h"
#include "UTerminalText.h"

// Every key is present in every record. An end time that is not valid, a missing read-back and a
// missing release appear as null, so readers need not test for the key.
QJsonObject recordJson(const TLedgerRecord& r)
{
    return QJsonObject{
        {"id", r.id},
        {"started", localTimeIso(r.started)},
        {"ended", r.ended.isValid() ? QJsonValue(localTimeIso(r.ended)) : QJsonValue()},
        {"station", r.station},
        {"port", r.port},
        {"operator", r.operatorName},
        {"tool_version", r.toolVersion},
        {"profile", r.profileName},
        {"profile_sha256", r.profileSha256},
        {"model", r.model},
        {"version", r.version},
        {"net_id", netIdText(r.netId)},
        {"node_id", nodeIdText(r.nodeId)},
        {"result", ledgerResultName(r.result)},
        {"message", r.message},
        {"written", parametersJson(r.written)},
        {"read_back", r.readBack ? QJsonValue(parametersJson(*r.readBack)) : QJsonValue()},
        {"unit_id", r.unitId},
        {"release", releaseJson(r)},
        {"hook_failed", r.hookFailed},
    };
}

QJsonValue releaseJson(const TLedgerRecord& r)
{
    if (!r.release)
        return QJsonValue();
    return QJsonObject{{"by", r.release->by},
                       {"reason", r.release->reason},
                       {"at", localTimeIso(r.release->at)},
                       {"how", releaseHowName(r.release->how)},
                       {"was", ledgerResultName(r.release->was)}};
}

QString releaseText(const TLedgerRecord& r)
{
    if (!r.release)
        return {};
    // All five texts go in with one arg() call, which replaces them in a single pass, so a "%1"
    // typed in a reason stays as it is.
    return QStringLiteral("released %1 by %2 (%3, was %4): %5")
        .arg(localTimeShown(r.release->at), escaped(r.release->by), releaseHowName(r.release->how),
             ledgerResultName(r.release->was), escaped(r.release->reason));
}

// Each part ends its own line, so the result can be appended to or printed as it stands.
QString recordLines(const TLedgerRecord& r)
{
    QString text = recordLine(r);
    if (!r.unitId.isEmpty())
        text += QStringLiteral("    unit %1\n").arg(escaped(r.unitId));
    if (r.release)
        text += QStringLiteral("    %1\n").arg(releaseText(r));
    return text;
}

QString recordLine(const TLedgerRecord& r)
{
    // The free text goes in last and in one call: were it put in earlier, a "%3" in a station name
    // would be filled by a later arg().
    return QStringLiteral("%1 %2  record %3  %4  %5  station %6  port %7  %8\n")
        .arg(netIdText(r.netId), nodeIdText(r.nodeId))
        .arg(r.id)
        .arg(ledgerResultName(r.result), localTimeShown(r.started), escaped(r.station),
             escaped(r.port), escaped(r.message));
}
