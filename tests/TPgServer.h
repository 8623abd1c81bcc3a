#pragma once

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <optional>

// Runs `tests/pg-server.sh ACTION INFO` (the script's path given): start,
// stop, down, up, freeze or thaw a server of the test's own.
inline bool pgServerAction(const QString& script, const QString& action, const QString& info)
{
    QProcess p;
    p.start(script, {action, info});
    const bool done =
        p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!done)
        qWarning("pg-server.sh %s: %s", qPrintable(action), p.readAllStandardError().constData());
    return done;
}

// The PostgreSQL server tests/pg-server.sh started for the tests, as its INFO
// file describes it; nothing when the file is missing or incomplete.
struct TPgServer
{
    QString dir; // holds the Unix socket
    int port = 0;
    QString user;
    QString password;

    static std::optional<TPgServer> fromInfo(const QString& path)
    {
        QFile info(path);
        if (!info.open(QIODevice::ReadOnly))
            return std::nullopt;
        TPgServer server;
        for (const QByteArray& bytes : info.readAll().split('\n')) {
            const QString text = QString::fromUtf8(bytes);
            if (text.startsWith(QLatin1String("dir=")))
                server.dir = text.mid(4);
            else if (text.startsWith(QLatin1String("port=")))
                server.port = text.mid(5).toInt();
            else if (text.startsWith(QLatin1String("user=")))
                server.user = text.mid(5);
            else if (text.startsWith(QLatin1String("password=")))
                server.password = text.mid(9);
        }
        if (server.dir.isEmpty() || server.port <= 0 || server.password.isEmpty())
            return std::nullopt;
        return server;
    }

    // Runs statements as the server's owner, over the socket (trusted, no
    // password), in the database named. A server that cannot be reached, or a
    // statement that fails, ends the test run.
    void asAdmin(const QString& database, const QStringList& statements) const
    {
        {
            QSqlDatabase admin =
                QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
            admin.setHostName(dir);
            admin.setPort(port);
            admin.setUserName(user);
            admin.setDatabaseName(database);
            if (!admin.open())
                qFatal("cannot reach the test server: %s", qPrintable(admin.lastError().text()));
            QSqlQuery q(admin);
            for (const QString& statement : statements)
                if (!q.exec(statement))
                    qFatal("%s: %s", qPrintable(statement), qPrintable(q.lastError().text()));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("admin"));
    }

    // A new, empty database of this name on the server, as a ledger URL;
    // `isolation` becomes its default isolation level, as a DBA may set it.
    QString newDatabase(const QString& name, const QString& isolation = {}) const
    {
        QStringList statements{QStringLiteral("CREATE DATABASE %1").arg(name)};
        if (!isolation.isEmpty())
            statements << QStringLiteral("ALTER DATABASE %1 SET default_transaction_isolation = "
                                         "'%2'")
                              .arg(name, isolation);
        asAdmin(QStringLiteral("postgres"), statements);
        return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(user).arg(port).arg(name);
    }
};
