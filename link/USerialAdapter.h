#pragma once

#include "UOpenFailure.h"
#include "USerialWorker.h"

#include <QByteArray>
#include <QObject>
#include <QThread>

// A numbered serial port that hands received bytes over in deliveries: a
// delivery ends when inputLen bytes have arrived or when the line has been quiet
// for more than 100 ms, so one reply burst arrives as one delivery.
//
// The port itself lives on an I/O thread of its own; the adapter is used from
// the thread that created it and emits delivered() there, from its event loop.
class TSerialAdapter : public QObject
{
    Q_OBJECT
public:
    static constexpr int QuietMs = 100;

    explicit TSerialAdapter(const TLineSettings& settings, QObject* parent = nullptr);
    ~TSerialAdapter() override;

    // Exclusive; false when the device is missing, in use or refuses the settings,
    // and lastFailure() says why. The device is opened, and locked, under its
    // canonical path, so two spellings of one device cannot both hold it.
    // Returns once the port is open or has failed.
    bool openDevice(const QString& device);
    const TOpenFailure& lastFailure() const { return FFailure; }
    // Returns once the port is closed; no delivery of the closed session follows.
    void close();
    // True from a successful open until close, also after the device has vanished.
    bool isOpen() const { return FOpen; }
    // True once the open port has failed (the device has gone) and I/O has
    // stopped; learnt from the event loop. False again after close or open.
    bool hasFailed() const { return FFailed; }
    // Bytes received so far are never delivered, wherever they are on their way
    // (port, I/O thread, queued toward this thread); later bytes are.
    void discardInput();
    // Queued and written in full, in order; dropped when the port is not open.
    void write(const QByteArray& bytes);

signals:
    void delivered(const QByteArray& bytes);

private:
    void takeDelivery(const QByteArray& bytes, quint64 epoch);
    void takeFailure(quint64 session);

    QThread FThread;
    TSerialWorker* FWorker; // lives in FThread; deleted there when it finishes
    TOpenFailure FFailure;
    quint64 FSession = 0; // one per open
    quint64 FEpoch = 0;   // one per open, close and discard
    bool FOpen = false;
    bool FFailed = false;
};
