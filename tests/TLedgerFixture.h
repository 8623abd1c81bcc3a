#pragma once

// The ledger's tests' fixture: fresh ledgers on SQLite and on the PostgreSQL
// server tests/pg-server.sh started, records to fill them with, and netmodctl
// run on them.
#include "TPgServer.h"
#include "ledger/ULedger.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace ledgerfixture {

inline constexpr quint32 NetId = 0x000001E5;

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

} // namespace ledgerfixture

class TLedgerFixture : public QObject
{
protected:
    using TRun = ledgerfixture::TRun;

    // Reads the server's details; call from initTestCase.
    void startLedgerFixture()
    {
        QVERIFY(FDir.isValid());
        const std::optional<TPgServer> server = TPgServer::fromInfo(QStringLiteral(NETMOD_PG_INFO));
        // The server is part of the test: without it this is a failure, not a skip.
        QVERIFY2(server,
                 "the PostgreSQL server of the test fixture did not start (tests/pg-server.sh)");
        FPgServer = *server;
        // Host connections need the password; libpq takes it from here, as a user's would.
        qputenv("PGPASSWORD", FPgServer.password.toUtf8());
        qputenv("PGPASSFILE", FDir.filePath(QStringLiteral("no-pgpass")).toUtf8());
    }

    QTemporaryDir FDir;
    TPgServer FPgServer;
    int FDatabases = 0;

    // A new, empty ledger of the engine named "sqlite" or "postgresql".
    QString freshLedger(const QString& engine)
    {
        // Each suite is a process of its own on the one server: its PID keeps
        // their databases apart.
        const QString name = QStringLiteral("ledger_%1_%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(++FDatabases);
        if (engine == QLatin1String("sqlite"))
            return FDir.filePath(name + QStringLiteral(".sqlite"));
        return FPgServer.newDatabase(name);
    }

    std::unique_ptr<TLedger> openLedger(const QString& specText)
    {
        QString error;
        const std::optional<TLedgerSpec> spec = parseLedgerSpec(specText, error);
        if (!spec) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        auto ledger = std::make_unique<TLedger>();
        if (!ledger->open(*spec)) {
            qWarning("%s", qPrintable(ledger->lastError()));
            return nullptr;
        }
        return ledger;
    }

    static TRun
    netmodctl(const QStringList& arguments,
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
              const std::function<void()>& childSetup = {})
    {
        QProcess p;
        p.setProcessEnvironment(environment);
        if (childSetup)
            p.setChildProcessModifier(childSetup);
        p.start(QStringLiteral(NETMODCTL_PATH), arguments);
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                p.readAllStandardOutput(), p.readAllStandardError()};
    }

    static QJsonObject exported(const QString& ledger)
    {
        const TRun run = netmodctl({QStringLiteral("export"), QStringLiteral("--format"),
                                    QStringLiteral("json"), QStringLiteral("--ledger"), ledger});
        if (run.exitCode != 0)
            qWarning("export: %s", run.err.constData());
        return QJsonDocument::fromJson(run.out).object();
    }

    static void addEngines()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }
};
