#pragma once

// netmodctl as a user runs it: the real executable, through the real serial
// path, against a simulated module that lives in the test's event loop. Shared
// by the tests of the single commands and of the production line.
#include "USimModule.h"
#include "protocol/UFrames.h"
#include "protocol/UHexText.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace netmodctlrun {

const int SimPort = 9;
const QString SimPortName = QStringLiteral("COM9");
const int RunTimeoutMs = 60000;

inline QByteArray bytesOf(std::string_view s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

inline TParamBlock blockOf(const char* hex)
{
    TParamBlock block;
    HexToBytes(hex, block.bytes.data(), TParamBlock::Size);
    return block;
}

inline QByteArray setFrame(const TParamBlock& block)
{
    return bytesOf(CmdSet) +
           QByteArray(reinterpret_cast<const char*>(block.bytes.data()), TParamBlock::Size);
}

struct TRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The production line's options that every line test gives; tests add the rest.
inline QStringList lineArguments(const QString& port, const QString& profile,
                                 const QString& firstNodeId)
{
    return {QStringLiteral("line"),
            QStringLiteral("-p"),
            port,
            QStringLiteral("--profile"),
            profile,
            QStringLiteral("--first-node-id"),
            firstNodeId};
}

} // namespace netmodctlrun

// The fixture: a fresh simulated module and folder per test function; the
// test class derives from it and calls startFixture/stopFixture from init/cleanup.
class TNetmodctlRun : public QObject
{
protected:
    bool startFixture()
    {
        sim = std::make_unique<TSimModule>();
        // However slowly the line runs, it sees the fixture empty between modules.
        sim->setNextOnlyOnceAsked(true);
        dir = std::make_unique<QTemporaryDir>();
        simDevice = sim->devicePath();
        extraEnvironment.clear();
        childSetup = {};
        shellPipeline.clear();
        return sim->isValid() && dir->isValid();
    }

    void stopFixture()
    {
        sim.reset();
        dir.reset();
    }

    // Runs netmodctl with the simulated module on COM9, pumping this test's
    // events (and so the module) until it ends. onStderr sees each chunk.
    netmodctlrun::TRun run(const QStringList& arguments,
                           const std::function<void(QProcess&, const QByteArray&)>& onStderr = {},
                           const std::function<void(QProcess&, const QByteArray&)>& onStdout = {})
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        if (childSetup)
            process.setChildProcessModifier(childSetup);
        netmodctlrun::TRun result;
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
            result.out += process.readAllStandardOutput();
            if (onStdout)
                onStdout(process, result.out);
        });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&] {
            result.err += process.readAllStandardError();
            if (onStderr)
                onStderr(process, result.err);
        });
        QSignalSpy finished(&process, &QProcess::finished);
        if (shellPipeline.isEmpty())
            process.start(QStringLiteral(NETMODCTL_PATH), arguments);
        else
            process.start(
                QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"), shellPipeline, QStringLiteral(NETMODCTL_PATH)} +
                    arguments);
        running = &process;
        result.finished = finished.wait(netmodctlrun::RunTimeoutMs);
        running = nullptr;
        if (!result.finished) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.out += process.readAllStandardOutput();
        result.err += process.readAllStandardError();
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return result;
    }

    // What every netmodctl of the test runs with, also one it starts itself.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NETMODTOOL_COM%1").arg(netmodctlrun::SimPort), simDevice);
        env.remove(QStringLiteral("NETMODCTL_PORT"));
        // The line's default ledger lands in the test's folder, never the user's.
        env.remove(QStringLiteral("NETMODCTL_LEDGER"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir->path());
        env.insert(extraEnvironment);
        return env;
    }

    QString writeFile(const QString& name, const QByteArray& contents)
    {
        const QString path = dir->filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(contents);
        return path;
    }

    std::unique_ptr<TSimModule> sim;
    std::unique_ptr<QTemporaryDir> dir;
    QString simDevice; // what NETMODTOOL_COM9 points at
    QProcessEnvironment extraEnvironment;
    std::function<void()> childSetup; // run in the child before netmodctl starts
    // When set, run() starts `sh -c` with this, netmodctl as "$0" and the
    // arguments as "$@": a pipeline as an operator types it.
    QString shellPipeline;
    QProcess* running = nullptr; // the netmodctl that run() waits for
};
