/*
 * Translates between COM numbers and device paths in both directions. The reverse lookup runs each
 * listed number through the forward mapping, so environment overrides and the built-in ranges
 * apply to both alike.
 */
#include "UPortMap.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

#ifndef Q_OS_WIN
// COM1–10 reach USB-serial adapters first, since that is how the module is
// usually attached; then CDC-ACM devices, then built-in UARTs.
struct TPortRange
{
    int first;
    const char* devicePrefix;
};
// The first numbers must ascend, because portDevice searches from the end: port 12 is below 21,
// matches 11 and gives /dev/ttyACM1, while 35 gives /dev/ttyS14.
const TPortRange PortRanges[] = {{1, "/dev/ttyUSB"}, {11, "/dev/ttyACM"}, {21, "/dev/ttyS"}};
#endif

} // namespace

QString portDevice(int port)
{
    const QString overridden =
        qEnvironmentVariable(qPrintable(QStringLiteral("NETMODTOOL_COM%1").arg(port)));
    if (!overridden.isEmpty())
        return overridden;
#ifdef Q_OS_WIN
    return QStringLiteral("\\\\.\\COM%1").arg(port);
#else
    // The last range runs on past its ten ports.
    for (int i = int(std::size(PortRanges)) - 1; i >= 0; --i)
        if (port >= PortRanges[i].first)
            return QString::fromLatin1(PortRanges[i].devicePrefix) +
                   QString::number(port - PortRanges[i].first);
    return {};
#endif
}

namespace {

const int FirstPort = 1;
const int LastPort = 255;
const int ListedPorts = 30;

} // namespace

std::optional<QString> resolvePortSpec(const QString& spec)
{
    if (spec.contains(QLatin1Char('/')))
        return spec;
    QString number = spec;
    if (number.startsWith(QLatin1String("com"), Qt::CaseInsensitive))
        number.remove(0, 3);
    // toInt() alone would take signs and spaces.
    if (number.isEmpty() || number.size() > 3 ||
        !std::all_of(number.cbegin(), number.cend(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    // Three digits at most cannot overflow; 0 and 256 to 999 are turned away here.
    const int port = number.toInt();
    if (port < FirstPort || port > LastPort)
        return std::nullopt;
    return portDevice(port);
}

QString canonicalDevicePath(const QString& device)
{
    if (device.isEmpty())
        return {};
    const QString canonical = QFileInfo(device).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist; the cleaned path lets an
    // unplugged device still be compared by name.
    return canonical.isEmpty() ? QDir::cleanPath(device) : canonical;
}

int comNumberForDevice(const QString& device)
{
    const QString wanted = canonicalDevicePath(device);
    if (wanted.isEmpty())
        return 0;
    // The lowest matching number wins. Numbers above 30 can be opened but are not reported here,
    // so /dev/ttyS10, port 31, gives 0 unless an override names it.
    for (int port = FirstPort; port <= ListedPorts; ++port)
        if (canonicalDevicePath(portDevice(port)) == wanted)
            return port;
    return 0;
}
