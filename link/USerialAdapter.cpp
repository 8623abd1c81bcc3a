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
    TOpenFailure failure;
    QMetaObject::invokeMethod(
        FWorker, [&] { failure = FWorker->openPort(canonical, session); },
        Qt::BlockingQueuedConnection);
    FFailure = failure;
    FOpen = failure.error == TOpenError::None;
    return FOpen;
}

void TSerialAdapter::close()
{
    // Deliveries already on their way belong to the old session and are dropped.
    ++FSession;
    FFailed = false;
    if (!FOpen)
        return;
    QMetaObject::invokeMethod(
        FWorker, [worker = FWorker] { worker->closePort(); }, Qt::BlockingQueuedConnection);
    FOpen = false;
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

void TSerialAdapter::takeDelivery(const QByteArray& bytes, quint64 session)
{
    if (FOpen && session == FSession)
        emit delivered(bytes);
}
