#pragma once

#include <QString>

#include <optional>

// Where the records live: a SQLite file, a PostgreSQL database, or nowhere.
struct TLedgerAddress
{
    enum class TKind
    {
        None,
        SQLite,
        PostgreSQL,
        // Lives as long as its connection: the line run without a ledger
        // still allocates through the same calls.
        Memory
    };
    TKind kind = TKind::None;
    QString path; // SQLite
    QString user, host, database;
    int port = -1;
};

// "none", "postgresql://user@host[:port]/dbname" or a file path; empty means
// $NETMODCTL_LEDGER, else the file in the user's data folder. A password in
// the URL is an error: the command line is visible to every user. So is
// ":memory:", which would look like a ledger and keep nothing.
std::optional<TLedgerAddress> parseLedgerAddress(const QString& text, QString& error);
QString defaultLedgerPath();
// What outputs may say a ledger is: its file, or its database and the server's
// host; never who connects (nor how).
QString ledgerShownName(const TLedgerAddress& address);
TLedgerAddress inMemoryLedgerAddress();
