#pragma once

#include "ULedgerResult.h"
#include "protocol/UParamBlock.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

// Who freed a record's NODE ID, when, why and how.
struct TLedgerRelease
{
    QString by;
    QString reason;
    QDateTime at; // UTC; release() takes the time of the call when invalid
    TReleaseHow how = TReleaseHow::Checked;
    // The result the record had; filled in by the ledger.
    TLedgerResult was = TLedgerResult::Unknown;
};

struct TLedgerRecord
{
    qint64 id = 0;
    // Set by reserve() and note() when empty. A call given a record that
    // already has one repeats the call that gave it (after the ledger was
    // unreachable) and finds that record instead of writing a second.
    QString uid;
    QDateTime started; // UTC; reserve() takes the time of the call when invalid
    QDateTime ended;   // UTC; invalid while pending
    QString station;
    QString port;
    QString operatorName;
    QString toolVersion;
    QString profileName;
    QString profileSha256;
    // The unit's own identity, e.g. its scanned serial number; empty when
    // not scanned. A unit holds at most one NODE ID per NET ID.
    QString unitId;
    // Stored as escapeText made them.
    QString model;
    QString version;
    quint32 netId = 0;
    quint16 nodeId = 0;
    TLedgerResult result = TLedgerResult::Pending;
    QString message;
    TParamBlock written{};
    std::optional<TParamBlock> readBack;
    // A released record's release; none for one released before the ledger
    // kept releases as data (its message tells).
    std::optional<TLedgerRelease> release;
    // Why the station's record hook failed for this record; empty when it
    // ran well or there was none.
    QString hookFailed;
};

// A record waits for a person when no station will settle it: unknown, or
// pending since before `staleBefore`, long after its station would have
// written it.
inline bool waitsForAPerson(const TLedgerRecord& record, const QDateTime& staleBefore)
{
    return record.result == TLedgerResult::Unknown ||
           (record.result == TLedgerResult::Pending && record.started < staleBefore);
}

// Who is at this station, for a record when no one is named: the login name.
inline QString loginName()
{
    for (const char* variable : {"USER", "LOGNAME"})
        if (const QString name = qEnvironmentVariable(variable); !name.isEmpty())
            return name;
    return QStringLiteral("unnamed");
}
