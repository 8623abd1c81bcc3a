#pragma once

// What the ledger's tests share: SQLite files in a folder of their own, fresh
// databases on the PostgreSQL server that tests/pg-server.sh started, and
// netmodctl run as a user runs it, to read back what the ledger wrote.
#include "TPgServer.h"
#include "ledger/ULedger.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

#include <functional>
#include <memory>

namespace ledgerfixture {

constexpr quint32 NetId = 0x000001E5;

inline TLedgerRecord newRecord(const QString& station = QStringLiteral("A"),
                               const QString& port = QStringLiteral("/dev/ttyUSB0"),
                               quint32 netId = NetId)
{
    TLedgerRecord r;
    r.started = QDateTime::currentDateTimeUtc();
    r.station = station;
    r.port = port;
    r.operatorName = QStringLiteral("Kim");
    r.toolVersion = QStringLiteral("1.0");
    r.profileName = QStringLiteral("base.json");
    r.profileSha256 = QString(64, u'0').replace(0, 4, QStringLiteral("1E50"));
    r.model = QStringLiteral("NM433");
    r.version = QStringLiteral("V1.2");
    r.netId = netId;
    r.written = defaultParameters(); // reserve() puts both IDs in
    return r;
}

struct TRun
{
    int exitCode = -1;
    QByteArray out, err;
};

// childSetup runs in the child before netmodctl starts (limits, a redirected stdout).
inline TRun
netmodctl(const QStringList& arguments,
          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
          const QStringList& prefix = {}, const std::function<void()>& childSetup = {})
{
    QProcess p;
    p.setProcessEnvironment(environment);
    if (childSetup)
        p.setChildProcessModifier(childSetup);
    // A prefix runs it through another program first (setpriv, as another user).
    if (prefix.isEmpty())
        p.start(QStringLiteral(NETMODCTL_PATH), arguments);
    else
        p.start(prefix.first(),
                prefix.mid(1) + QStringList{QStringLiteral(NETMODCTL_PATH)} + arguments);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

inline QJsonObject exported(const QString& ledger)
{
    const TRun run = netmodctl({QStringLiteral("export"), QStringLiteral("--format"),
                                QStringLiteral("json"), QStringLiteral("--ledger"), ledger});
    if (run.exitCode != 0)
        qWarning("export: %s", run.err.constData());
    return QJsonDocument::fromJson(run.out).object();
}

// A file's bytes; empty when there is none to read.
inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a system tool (mount, umount); true when it succeeded.
inline bool runs(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Mounts as `mount ARGUMENTS` does; what went wrong, or nothing. A container
// may forbid it even to root: the reason then says "permission denied".
inline QString mounted(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("mount"), arguments);
    if (!p.waitForFinished(60000))
        return QStringLiteral("mount did not finish");
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
               ? QString()
               : QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
}

inline bool mountForbidden(const QString& error)
{
    return error.contains(QLatin1String("permission denied"), Qt::CaseInsensitive) ||
           error.contains(QLatin1String("not permitted"), Qt::CaseInsensitive);
}

inline void addEngines()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

class TLedgerFixture
{
protected:
    QTemporaryDir FDir;
    TPgServer FPgServer;
    int FDatabases = 0;

    // The server `info` describes (tests/pg-server.sh); false when it does not.
    bool useServer(const QString& info)
    {
        const std::optional<TPgServer> server = TPgServer::fromInfo(info);
        if (!server)
            return false;
        FPgServer = *server;
        // Host connections need the password; libpq takes it from here, as a
        // user's would.
        qputenv("PGPASSWORD", FPgServer.password.toUtf8());
        qputenv("PGPASSFILE", FDir.filePath(QStringLiteral("no-pgpass")).toUtf8());
        return true;
    }

    // Runs statements straight on the database `spec` names, around the
    // program; the rows of the last, or nullopt when one fails.
    std::optional<QList<QVariantList>> sql(const QString& spec, const QStringList& statements)
    {
        QString error;
        const TLedgerAddress parsed = *parseLedgerAddress(spec, error);
        const bool sqlite = parsed.kind == TLedgerAddress::TKind::SQLite;
        std::optional<QList<QVariantList>> rows;
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE")
                                                                : QStringLiteral("QPSQL"),
                                                         QStringLiteral("raw"));
            if (sqlite) {
                raw.setDatabaseName(parsed.path);
            } else {
                raw.setHostName(FPgServer.dir);
                raw.setPort(FPgServer.port);
                raw.setUserName(FPgServer.user);
                raw.setDatabaseName(parsed.database);
            }
            QSqlQuery q(raw);
            bool done = raw.open();
            for (const QString& statement : statements) {
                if (!done || !(done = q.exec(statement))) {
                    qWarning("%s: %s %s", qPrintable(statement), qPrintable(raw.lastError().text()),
                             qPrintable(q.lastError().text()));
                    break;
                }
            }
            if (done) {
                rows.emplace();
                while (q.next()) {
                    QVariantList row;
                    for (int i = 0; i < q.record().count(); ++i)
                        row << q.value(i);
                    *rows << row;
                }
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
        return rows;
    }

    // The one value a query gives; an invalid one when it fails.
    QVariant sqlValue(const QString& spec, const QString& query)
    {
        const auto rows = sql(spec, {query});
        return rows && !rows->isEmpty() ? rows->first().value(0) : QVariant();
    }

    // A new, empty ledger of the engine named "sqlite" or "postgresql"; on
    // PostgreSQL, `isolation` becomes the database's default isolation level,
    // as a DBA may set it.
    QString freshLedger(const QString& engine, const QString& isolation = {})
    {
        // Unique on the server also across runs of the test against it.
        const QString name = QStringLiteral("ledger_%1_%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(++FDatabases);
        if (engine == QLatin1String("sqlite"))
            return FDir.filePath(name + QStringLiteral(".sqlite"));
        return FPgServer.newDatabase(name, isolation);
    }

    static std::unique_ptr<TLedger> openLedger(const QString& specText,
                                               TLedgerAccess access = TLedgerAccess::ReadWrite)
    {
        QString error;
        const std::optional<TLedgerAddress> spec = parseLedgerAddress(specText, error);
        if (!spec) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        auto ledger = std::make_unique<TLedger>();
        if (!ledger->open(*spec, access)) {
            qWarning("%s", qPrintable(ledger->lastError()));
            return nullptr;
        }
        return ledger;
    }
};

} // namespace ledgerfixture
