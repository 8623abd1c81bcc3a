#pragma once

#include <QList>
#include <QString>

struct TPortInfo
{
    QString device; // e.g. /dev/ttyUSB0
    bool present = false;
    QString description, manufacturer, serialNumber;
    QString vidPid;    // "0403:6001", empty when not USB
    QString byIdPath;  // /dev/serial/by-id/... pointing at it, empty when none
    int comNumber = 0; // comNumberForDevice(device)
};

// Every serial port present now (QSerialPortInfo).
QList<TPortInfo> presentPorts();
// One device, present or not; a device that exists but that QSerialPortInfo does
// not list (a pseudo-terminal) counts as present, without USB details.
TPortInfo portInfo(const QString& device);

// The entry of byIdDirectory that leads to device, empty when none does.
QString byIdLink(const QString& device,
                 const QString& byIdDirectory = QStringLiteral("/dev/serial/by-id"));
