/*
 * Keeps a ledger on its own thread and runs work there through queued calls, while the calling
 * thread waits in a local event loop.
 */
#include "ULedgerThread.h"

#include <QEventLoop>

TLedgerThread::TLedgerThread() : FContext(std::make_unique<QObject>())
{
    FContext->moveToThread(&FThread);
    FThread.start();
    // A connection belongs to the thread that opened it.
    runThere([this] { FLedger = std::make_unique<TLedger>(); });
}

TLedgerThread::~TLedgerThread()
{
    runThere([this] { FLedger.reset(); });
    FThread.quit();
    FThread.wait();
}

void TLedgerThread::runThere(const std::function<void()>& work)
{
    QEventLoop loop;
    QMetaObject::invokeMethod(
        FContext.get(),
        [&] {
            work();
            // Queued to the caller's thread, so the quit waits there even when the work ends
            // before exec() has begun.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
