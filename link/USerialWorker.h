#pragma once

#include "UOpenFailure.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QTimer>

struct TLineSettings
{
    qint32 baudRate = 9600;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    int inputLen = 128; // largest delivery
};

// Owns the serial port and lives in the adapter's I/O thread from creation to
// end; every member is touched only there. The quiet time is measured here, so
// it starts when the bytes arrive, not when the window's thread gets round to them.
class TSerialWorker : public QObject
{
    Q_OBJECT
public:
    TSerialWorker(const TLineSettings& settings, int quietMs);

    // Each open is one session, and each open or discard starts an epoch;
    // deliveries carry their epoch, so that the adapter can drop those that were
    // already on their way when the port was closed or its input discarded.
    TOpenFailure openPort(const QString& device, quint64 session, quint64 epoch);
    void closePort();
    // Drops every byte received so far: in the port, pending, or not yet read.
    void discardInput(quint64 epoch);
    void write(const QByteArray& bytes);

signals:
    void delivered(const QByteArray& bytes, quint64 epoch);
    // Once per session, at the first fatal error (the device has gone).
    void failed(quint64 session);

private:
    void takeArrivedBytes();
    void deliverPending();
    void onPortError(QSerialPort::SerialPortError error);
    void stopAfterFailure();

    const TLineSettings FSettings;
    QSerialPort* FPort;
    QTimer* FQuietTimer;
    QByteArray FPending;
    quint64 FSession = 0;
    quint64 FEpoch = 0;
    bool FOpen = false;
    bool FFailed = false;
};
