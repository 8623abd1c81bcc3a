#include "USerialAdapter.h"

#include "UPortMap.h"

TSerialAdapter::TSerialAdapter(const TLineSettings& settings, QObject* parent)
    : QObject(parent), FWorker(new TSerialWorker(settings, QuietMs))
{
    FThread.setObjectName(QStringLiteral("serial I/O"));
    // Moved once, before the port is ever opened, and never back.
    FWorker->moveToThread(&FThread);
    connect(&FThread, &QThread::finished, FWorker, &QObject::deleteLater);
    connect(FWorker, &TSerialWorker::delivered, this, &TSerialAdapter::takeDelivery,
            Qt::QueuedConnection);
    connect(FWorker, &TSerialWorker::failed, this, &TSerialAdapter::takeFailure,
            Qt::QueuedConnection);
    FThread.start();
}

TSerialAdapter::~TSerialAdapter()
{
    close();
    FThread.quit();
    FThread.wait();
}

bool TSerialAdapter::openDevice(const QString& device)
{
    close();
    FFailure = {};
    const QString canonical = canonicalDevicePath(device);
    if (canonical.isEmpty()) {
        FFailure.error = TOpenError::NotFound;
        return false;
    }
    const quint64 session = ++FSession;
    const quint64 epoch = ++FEpoch;
    TOpenFailure failure;
    QMetaObject::invokeMethod(
        FWorker, [&] { failure = FWorker->openPort(canonical, session, epoch); },
        Qt::BlockingQueuedConnection);
    FFailure = failure;
    FOpen = failure.error == TOpenError::None;
    return FOpen;
}

void TSerialAdapter::close()
{
    // Deliveries already on their way belong to the old session and are dropped.
    ++FSession;
    ++FEpoch;
    FFailed = false;
    if (!FOpen)
        return;
    QMetaObject::invokeMethod(
        FWorker, [worker = FWorker] { worker->closePort(); }, Qt::BlockingQueuedConnection);
    FOpen = false;
}

void TSerialAdapter::discardInput()
{
    if (!FOpen)
        return;
    // Queued like a write, so the worker discards before it writes what follows;
    // deliveries it emitted earlier carry the old epoch and are dropped here.
    QMetaObject::invokeMethod(
        FWorker, [worker = FWorker, epoch = ++FEpoch] { worker->discardInput(epoch); },
        Qt::QueuedConnection);
}

void TSerialAdapter::write(const QByteArray& bytes)
{
    if (!FOpen)
        return;
    QMetaObject::invokeMethod(
        FWorker, [worker = FWorker, bytes] { worker->write(bytes); }, Qt::QueuedConnection);
}

void TSerialAdapter::takeFailure(quint64 session)
{
    if (FOpen && session == FSession)
        FFailed = true;
}

void TSerialAdapter::takeDelivery(const QByteArray& bytes, quint64 epoch)
{
    if (FOpen && epoch == FEpoch)
        emit delivered(bytes);
}
