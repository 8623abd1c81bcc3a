#pragma once

#include <QList>
#include <QString>

#include <optional>

// What became of one module. A record whose result holds its NODE ID keeps
// that ID from every other module of the same NET ID.
enum class TLedgerResult
{
    Pending, // reserved and about to be written
    Ok,
    Mismatch,
    Unverified,
    Unknown,
    Refused,
    Lost,
    WrongModel,
    Already,
    Released, // freed by a person
    // A module found holding a NODE ID that the ledger gives to another unit,
    // or to none: nothing was written to it.
    Foreign
};

QString ledgerResultName(TLedgerResult result);
std::optional<TLedgerResult> ledgerResultFromName(const QString& name);
bool holdsNodeId(TLedgerResult result);
// Every result, in the order reports list them.
QList<TLedgerResult> allLedgerResults();

// How a person freed a NODE ID.
enum class TReleaseHow
{
    Checked,  // the module was read and shown not to hold it
    Scrapped, // the person states the module is destroyed or reset
    Forced    // on the person's word alone
};

QString releaseHowName(TReleaseHow how);
std::optional<TReleaseHow> releaseHowFromName(const QString& name);
