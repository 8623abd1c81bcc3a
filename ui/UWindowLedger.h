#pragma once

#include "ledger/ULedgerAddress.h"
#include "ledger/ULedgerThread.h"
#include "ledger/USettle.h"
#include "ledger/UTypedSet.h"

#include <QProcessEnvironment>
#include <QStringList>

#include <optional>

// Where a window station records its SETs, when it was asked to.
struct TWindowLedgerOptions
{
    TLedgerAddress address;
    QString station;
    quint16 firstNodeId = 1;
    quint16 lastNodeId = 0xFFFF;
};

// From the window's arguments (--ledger, --station, --first-node-id,
// --last-node-id) and $NETMODTOOL_LEDGER. nullopt with an empty `error` when
// no ledger was asked for: the window is then the window alone.
std::optional<TWindowLedgerOptions> windowLedgerOptions(const QStringList& arguments,
                                                        const QProcessEnvironment& environment,
                                                        QString& error);

// The window's station on the ledger. Every call returns once the ledger has
// answered; the window meanwhile paints but takes no input.
class TWindowLedger
{
public:
    explicit TWindowLedger(const TWindowLedgerOptions& options);

    bool open(QString& error);
    // "station NAME, ledger NAME", for the title bar.
    QString shownName() const;
    const TWindowLedgerOptions& options() const { return FOptions; }

    // `model` and `version` as the window shows them.
    TTypedReservation reserve(const TParamBlock& block, const QString& model,
                              const QString& version, const QString& port, QString& error);
    // Completes the pending record from what SET showed.
    bool complete(const TLedgerRecord& pending, TSetVerdict verdict,
                  const std::optional<TParamBlock>& readBack, QString& error);
    // The records this station left pending on `port`: a run that stopped
    // between reserving and completing. nullopt when the ledger failed.
    std::optional<QList<TLedgerRecord>> pendingOn(const QString& port, QString& error);
    // Settles such a record by the block the module in the fixture answered
    // (none: no answer); what it became.
    std::optional<TLedgerResult> settle(const TLedgerRecord& pending,
                                        const std::optional<TParamBlock>& inFixture,
                                        QString& error);
    // The lowest NODE ID of netId in the range that no record holds; nullopt
    // when all are held or the ledger failed (`error` says).
    std::optional<quint16> nextFree(quint32 netId, QString& error);

private:
    TWindowLedgerOptions FOptions;
    TLedgerThread FThread;
};
