/*
 * Judges a pending record by comparing its written block with the one read from the module in the
 * fixture, and words the commands by which a person can free a NODE ID. Neither function touches
 * the ledger, so storing the settlement is left to the caller.
 */
#include "USettle.h"

#include "protocol/UEscapeText.h"
#include "protocol/UHexText.h"

TSettlement settlementOf(const TLedgerRecord& pending, const std::optional<TParamBlock>& inFixture)
{
    if (inFixture && *inFixture == pending.written)
        return {TLedgerResult::Ok, QStringLiteral("an earlier run stopped before recording it; "
                                                  "the module in the fixture holds the block "
                                                  "written")};
    return {TLedgerResult::Unknown, QStringLiteral("an earlier run stopped before recording it; "
                                                   "the module in the fixture does not show the "
                                                   "block written")};
}

QString releaseAdvice(const TLedgerRecord& record)
{
    const QString release =
        QStringLiteral("netmodctl release --net-id %1 --node-id %2 --reason TEXT")
            .arg(QString::fromStdString(netIdHex(record.netId)),
                 QString::fromStdString(nodeIdHex(record.nodeId)));
    // Kept in a variable because the string_view below points into its bytes.
    const QByteArray unitBytes = record.unitId.toUtf8();
    const QString unit =
        record.unitId.isEmpty()
            ? QString()
            : QStringLiteral(" --unit %1")
                  .arg(QString::fromStdString(escapeText(
                      std::string_view(unitBytes.constData(), std::size_t(unitBytes.size())))));
    // The two-argument arg() fills all places in one pass, so a %1 inside the unit's text stays as
    // it is. The unit goes only with --check.
    return QStringLiteral("The NODE ID stays reserved until that module is checked: put it in a "
                          "fixture and run: %1 --check -p PORT%2; or, if it was destroyed or "
                          "reset: %1 --scrapped")
        .arg(release, unit);
}
