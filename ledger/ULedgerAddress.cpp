/*
 * Turns the text a user gives for the ledger into a TLedgerAddress, and an address back into a
 * name for messages. Parsing runs from the most specific words to the general case: empty text
 * falls back to NETMODCTL_LEDGER and then to the default file, next come the reserved words, then
 * plain paths, and last PostgreSQL URLs. A refusal returns nullopt and sets the error; on success
 * the error is left untouched.
 */
#include "ULedgerAddress.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

QString defaultLedgerPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/netmodtool/ledger.sqlite");
}

// Code gets this kind here, since parseLedgerAddress refuses the text :memory:.
TLedgerAddress inMemoryLedgerAddress()
{
    TLedgerAddress address;
    address.kind = TLedgerAddress::TKind::Memory;
    return address;
}

std::optional<TLedgerAddress> parseLedgerAddress(const QString& given, QString& error)
{
    QString text = given;
    if (text.isEmpty())
        text = qEnvironmentVariable("NETMODCTL_LEDGER");
    TLedgerAddress address;
    if (text.isEmpty()) {
        address.kind = TLedgerAddress::TKind::SQLite;
        address.path = defaultLedgerPath();
        return address;
    }
    if (text == QLatin1String("none"))
        return address;
    if (text == QLatin1String(":memory:")) {
        error = QStringLiteral("ledger :memory: keeps nothing once the command ends, so no NODE ID "
                               "would be protected; give a file, or none to run without a "
                               "ledger");
        return std::nullopt;
    }
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    const QRegularExpressionMatch schemeMatch = scheme.match(text);
    // Without "://" the text is a file path, taken as it stands and not checked for existence.
    if (!schemeMatch.hasMatch()) {
        address.kind = TLedgerAddress::TKind::SQLite;
        address.path = text;
        return address;
    }
    const QString name = schemeMatch.captured(1);
    if (name != QLatin1String("postgresql") && name != QLatin1String("postgres")) {
        error = QStringLiteral("ledger: unknown kind \"%1://\"; give a file, "
                               "postgresql://user@host[:port]/dbname or none")
                    .arg(name);
        return std::nullopt;
    }
    // user:password@ anywhere before the path, whatever else is wrong.
    static const QRegularExpression password(QStringLiteral("^[A-Za-z]+://[^/]*:[^/]*@"));
    // Must come before the full pattern, whose user part admits a colon: "ann:pw@" would otherwise
    // end up whole in address.user. A port does not trigger it, as no @ follows its colon.
    if (password.match(text).hasMatch()) {
        error = QStringLiteral("ledger: a password in the URL is refused, since every user of this "
                               "machine can read a command line; put it in ~/.pgpass or "
                               "PGPASSWORD");
        return std::nullopt;
    }
    static const QRegularExpression url(
        QStringLiteral("^[a-z]+://(?:([^@/]*)@)?([^@/:]*)(?::([0-9]{1,5}))?/([^/?#]+)$"));
    const QRegularExpressionMatch m = url.match(text);
    // -1 means no port was given. Five digits still admit 70000, hence the range check below.
    const int port = m.captured(3).isEmpty() ? -1 : m.captured(3).toInt();
    if (!m.hasMatch() || port == 0 || port > 65535) {
        error = QStringLiteral("ledger: give postgresql://user@host[:port]/dbname");
        return std::nullopt;
    }
    address.kind = TLedgerAddress::TKind::PostgreSQL;
    // Decoded only after splitting, so an escaped %40 or %2F cannot act as a separator.
    address.user = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
    // A host of %2F… is a socket folder, as libpq has it.
    address.host = QUrl::fromPercentEncoding(m.captured(2).toUtf8());
    address.port = port;
    address.database = QUrl::fromPercentEncoding(m.captured(4).toUtf8());
    return address;
}

// Leaves out user and port; without a path the name is empty.
QString ledgerShownName(const TLedgerAddress& address)
{
    if (address.kind == TLedgerAddress::TKind::PostgreSQL)
        return QStringLiteral("database %1 on %2").arg(address.database, address.host);
    return address.path;
}
