/*
 * Turns the text that names a ledger into a description of where it is: a SQLite file, a
 * PostgreSQL database or none. An empty text falls back to the environment variable and then to a
 * file in the user's data folder. A refused text gives an empty optional and sets the error, which
 * is otherwise left untouched.
 */
#include "ULedgerSpec.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

QString defaultLedgerPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/netmodtool/ledger.sqlite");
}

TLedgerSpec inMemoryLedgerSpec()
{
    TLedgerSpec spec;
    spec.kind = TLedgerSpec::TKind::Memory;
    return spec;
}

std::optional<TLedgerSpec> parseLedgerSpec(const QString& given, QString& error)
{
    QString text = given;
    if (text.isEmpty())
        text = qEnvironmentVariable("NETMODCTL_LEDGER");
    TLedgerSpec spec;
    if (text.isEmpty()) {
        spec.kind = TLedgerSpec::TKind::SQLite;
        spec.path = defaultLedgerPath();
        return spec;
    }
    if (text == QLatin1String("none"))
        return spec;
    if (text == QLatin1String(":memory:")) {
        error = QStringLiteral("ledger :memory: keeps nothing once the command ends, so no NODE ID "
                               "would be protected; give a file, or none to run without a "
                               "ledger");
        return std::nullopt;
    }
    // Only a name followed by :// counts as a URL, so ledger.sqlite and even old:ledger.sqlite are
    // taken as file paths.
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    const QRegularExpressionMatch schemeMatch = scheme.match(text);
    if (!schemeMatch.hasMatch()) {
        spec.kind = TLedgerSpec::TKind::SQLite;
        spec.path = text;
        return spec;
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
    // This has to come before the full pattern, which allows a colon in the user part and would
    // read u:pw@ as a user named "u:pw".
    if (password.match(text).hasMatch()) {
        error = QStringLiteral("ledger: a password in the URL is refused, since every user of this "
                               "machine can read a command line; put it in ~/.pgpass or "
                               "PGPASSWORD");
        return std::nullopt;
    }
    static const QRegularExpression url(
        QStringLiteral("^[a-z]+://(?:([^@/]*)@)?([^@/:]*)(?::([0-9]{1,5}))?/([^/?#]+)$"));
    const QRegularExpressionMatch m = url.match(text);
    const int port = m.captured(3).isEmpty() ? -1 : m.captured(3).toInt();
    if (!m.hasMatch() || port == 0 || port > 65535) {
        error = QStringLiteral("ledger: give postgresql://user@host[:port]/dbname");
        return std::nullopt;
    }
    spec.kind = TLedgerSpec::TKind::PostgreSQL;
    // Parts are decoded only after the split, so an encoded @, : or / inside one is not taken for
    // a separator.
    spec.user = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
    // A host of %2F… is a socket folder, as libpq has it.
    spec.host = QUrl::fromPercentEncoding(m.captured(2).toUtf8());
    spec.port = port;
    spec.database = QUrl::fromPercentEncoding(m.captured(4).toUtf8());
    return spec;
}

QString ledgerShownName(const TLedgerSpec& spec)
{
    if (spec.kind == TLedgerSpec::TKind::PostgreSQL)
        return QStringLiteral("database %1 on %2").arg(spec.database, spec.host);
    return spec.path;
}
