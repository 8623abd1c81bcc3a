#include "USerialAdapter.h"

#include "UPortMap.h"

TSerialAdapter::TSerialAdapter(const TLineSettings& settings, QObject* parent)
    : QObject(parent), FSettings(settings)
{
    FQuietTimer.setSingleShot(true);
    FQuietTimer.setTimerType(Qt::PreciseTimer);
    FQuietTimer.setInterval(QuietMs);
    connect(&FQuietTimer, &QTimer::timeout, this, &TSerialAdapter::deliverPending);
    connect(&FPort, &QSerialPort::readyRead, this, &TSerialAdapter::takeArrivedBytes);
    connect(&FPort, &QSerialPort::errorOccurred, this, &TSerialAdapter::onPortError);
}

bool TSerialAdapter::open(int port)
{
    return openDevice(portDevice(port));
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
    FPort.setPortName(canonical);
    FPort.setBaudRate(FSettings.baudRate);
    FPort.setDataBits(FSettings.dataBits);
    FPort.setParity(FSettings.parity);
    FPort.setStopBits(FSettings.stopBits);
    FPort.setFlowControl(QSerialPort::NoFlowControl);
    if (!FPort.open(QIODevice::ReadWrite)) {
        FFailure = classifyOpenFailure(canonical, FPort.error(), FPort.errorString());
        return false;
    }
    // Devices without modem lines (pseudo-terminals among them) refuse these;
    // the link works without them.
    FPort.setDataTerminalReady(false);
    FPort.setRequestToSend(false);
    FPort.clear(QSerialPort::AllDirections);
    FPort.clearError();
    FOpen = true;
    FFailed = false;
    return true;
}

void TSerialAdapter::close()
{
    FQuietTimer.stop();
    FPending.clear();
    if (FPort.isOpen())
        FPort.close();
    FOpen = false;
    FFailed = false;
}

void TSerialAdapter::write(const QByteArray& bytes)
{
    if (FOpen && !FFailed)
        FPort.write(bytes);
}

void TSerialAdapter::takeArrivedBytes()
{
    if (FFailed)
        return;
    FPending += FPort.readAll();
    while (FPending.size() >= FSettings.inputLen) {
        const QByteArray full = FPending.left(FSettings.inputLen);
        FPending.remove(0, FSettings.inputLen);
        emit delivered(full);
    }
    if (FPending.isEmpty())
        FQuietTimer.stop();
    else
        FQuietTimer.start();
}

void TSerialAdapter::deliverPending()
{
    if (FPending.isEmpty())
        return;
    const QByteArray delivery = FPending;
    FPending.clear();
    emit delivered(delivery);
}

void TSerialAdapter::onPortError(QSerialPort::SerialPortError error)
{
    const bool fatal = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                       error == QSerialPort::WriteError;
    if (!fatal || !FOpen || FFailed)
        return;
    // A vanished device keeps signalling errors as fast as it is polled; stop
    // all I/O at the first one. The port still counts as open, so the next
    // command simply gets no reply. Closing is deferred because this runs
    // inside the port's own notification.
    FFailed = true;
    FQuietTimer.stop();
    FPending.clear();
    QMetaObject::invokeMethod(this, &TSerialAdapter::stopAfterFailure, Qt::QueuedConnection);
}

void TSerialAdapter::stopAfterFailure()
{
    if (FFailed && FPort.isOpen())
        FPort.close();
}
