#include "USerialWorker.h"

#include <sys/ioctl.h>

TSerialWorker::TSerialWorker(const TLineSettings& settings, int quietMs)
    : FSettings(settings), FPort(new QSerialPort(this)), FQuietTimer(new QTimer(this))
{
    FQuietTimer->setSingleShot(true);
    FQuietTimer->setTimerType(Qt::PreciseTimer);
    FQuietTimer->setInterval(quietMs);
    connect(FQuietTimer, &QTimer::timeout, this, &TSerialWorker::deliverPending);
    connect(FPort, &QSerialPort::readyRead, this, &TSerialWorker::takeArrivedBytes);
    connect(FPort, &QSerialPort::errorOccurred, this, &TSerialWorker::onPortError);
}

TOpenFailure TSerialWorker::openPort(const QString& device, quint64 session, quint64 epoch)
{
    closePort();
    FPort->setPortName(device);
    FPort->setBaudRate(FSettings.baudRate);
    FPort->setDataBits(FSettings.dataBits);
    FPort->setParity(FSettings.parity);
    FPort->setStopBits(FSettings.stopBits);
    FPort->setFlowControl(QSerialPort::NoFlowControl);
    if (!FPort->open(QIODevice::ReadWrite))
        return classifyOpenFailure(device, FPort->error(), FPort->errorString());
    // QSerialPort makes the device exclusive (TIOCEXCL), which root ignores and
    // which outlives a killed holder while anything else keeps the device open:
    // a killed run of an ordinary user would lock that user out, not root. The
    // lock file alone keeps the port to one holder, by one rule for every user.
    ::ioctl(int(FPort->handle()), TIOCNXCL);
    // Devices without modem lines (pseudo-terminals among them) refuse these;
    // the link works without them.
    FPort->setDataTerminalReady(false);
    FPort->setRequestToSend(false);
    FPort->clear(QSerialPort::AllDirections);
    FPort->clearError();
    FSession = session;
    FEpoch = epoch;
    FOpen = true;
    FFailed = false;
    return {};
}

void TSerialWorker::closePort()
{
    FQuietTimer->stop();
    FPending.clear();
    if (FPort->isOpen())
        FPort->close();
    FOpen = false;
    FFailed = false;
}

void TSerialWorker::discardInput(quint64 epoch)
{
    FEpoch = epoch;
    FQuietTimer->stop();
    FPending.clear();
    // Also the port's own buffer and what the driver holds unread.
    if (FOpen && !FFailed)
        FPort->clear(QSerialPort::Input);
}

void TSerialWorker::write(const QByteArray& bytes)
{
    if (FOpen && !FFailed)
        FPort->write(bytes);
}

void TSerialWorker::takeArrivedBytes()
{
    if (FFailed)
        return;
    FPending += FPort->readAll();
    while (FPending.size() >= FSettings.inputLen) {
        const QByteArray full = FPending.left(FSettings.inputLen);
        FPending.remove(0, FSettings.inputLen);
        emit delivered(full, FEpoch);
    }
    if (FPending.isEmpty())
        FQuietTimer->stop();
    else
        FQuietTimer->start();
}

void TSerialWorker::deliverPending()
{
    if (FPending.isEmpty())
        return;
    const QByteArray delivery = FPending;
    FPending.clear();
    emit delivered(delivery, FEpoch);
}

void TSerialWorker::onPortError(QSerialPort::SerialPortError error)
{
    const bool fatal = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                       error == QSerialPort::WriteError;
    if (!fatal || !FOpen || FFailed)
        return;
    // A vanished device keeps signalling errors as fast as it is polled; stop
    // all I/O at the first one. The port still counts as open, so the next
    // command simply gets no reply. Closing is deferred because this runs
    // inside the port's own notification. Bytes that arrived before the end
    // are a reply all the same: the line cannot get any quieter.
    FFailed = true;
    FQuietTimer->stop();
    deliverPending();
    emit failed(FSession);
    QMetaObject::invokeMethod(this, &TSerialWorker::stopAfterFailure, Qt::QueuedConnection);
}

void TSerialWorker::stopAfterFailure()
{
    if (FFailed && FPort->isOpen())
        FPort->close();
}
