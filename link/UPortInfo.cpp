/*
 * Describes serial ports by joining what QSerialPortInfo reports with the by-id link and COM
 * number worked out from the device path. Paths are compared in canonical form, so a symlink and
 * the node it leads to count as the same port.
 */
#include "UPortInfo.h"

#include "UPortMap.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace {

TPortInfo infoFrom(const QSerialPortInfo& port)
{
    TPortInfo info;
    info.device = port.systemLocation();
    info.present = true;
    info.description = port.description();
    info.manufacturer = port.manufacturer();
    info.serialNumber = port.serialNumber();
    if (port.hasVendorIdentifier() && port.hasProductIdentifier())
        info.vidPid = QStringLiteral("%1:%2")
                          .arg(port.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                          .arg(port.productIdentifier(), 4, 16, QLatin1Char('0'));
    info.byIdPath = byIdLink(info.device);
    info.comNumber = comNumberForDevice(info.device);
    return info;
}

} // namespace

QString byIdLink(const QString& device, const QString& byIdDirectory)
{
    const QString wanted = canonicalDevicePath(device);
    const QDir directory(byIdDirectory);
    // QDir::System is needed because links to device nodes are not regular files. Sorting by name
    // settles which link is returned when several lead to the same device.
    const QFileInfoList entries =
        directory.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries)
        if (entry.isSymLink() && entry.canonicalFilePath() == wanted)
            return entry.absoluteFilePath();
    return {};
}

QList<TPortInfo> presentPorts()
{
    QList<TPortInfo> ports;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        ports.append(infoFrom(port));
    return ports;
}

TPortInfo portInfo(const QString& device)
{
    const QString canonical = canonicalDevicePath(device);
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        if (canonicalDevicePath(port.systemLocation()) == canonical) {
            TPortInfo info = infoFrom(port);
            // Keeps the path as the caller wrote it, which may be a symlink, instead of the system
            // location.
            info.device = device;
            return info;
        }
    TPortInfo info;
    info.device = device;
    // A missing device still gets a non-empty cleaned path, so only the exists() test tells
    // whether it is there.
    info.present = !canonical.isEmpty() && QFileInfo::exists(canonical);
    info.byIdPath = byIdLink(device);
    info.comNumber = comNumberForDevice(device);
    return info;
}
