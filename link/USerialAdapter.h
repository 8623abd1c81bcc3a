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

// A numbered serial port that hands received bytes over in deliveries: a
// delivery ends when inputLen bytes have arrived or when the line has been quiet
// for more than 100 ms, so one reply burst arrives as one delivery.
class TSerialAdapter : public QObject
{
    Q_OBJECT
public:
    static constexpr int QuietMs = 100;

    explicit TSerialAdapter(const TLineSettings& settings, QObject* parent = nullptr);

    // Exclusive; false when the device is missing, in use or refuses the settings,
    // and lastFailure() says why. The device is opened, and locked, under its
    // canonical path, so two spellings of one device cannot both hold it.
    bool open(int port);
    bool openDevice(const QString& device);
    const TOpenFailure& lastFailure() const { return FFailure; }
    void close();
    // True from a successful open until close, also after the device has vanished.
    bool isOpen() const { return FOpen; }
    // Queued and written in full; dropped when the port is not open.
    void write(const QByteArray& bytes);

signals:
    void delivered(const QByteArray& bytes);

private:
    void takeArrivedBytes();
    void deliverPending();
    void onPortError(QSerialPort::SerialPortError error);
    void stopAfterFailure();

    TLineSettings FSettings;
    TOpenFailure FFailure;
    QSerialPort FPort;
    QTimer FQuietTimer;
    QByteArray FPending;
    bool FOpen = false;
    bool FFailed = false;
};
