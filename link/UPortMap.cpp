#include "UPortMap.h"

namespace {

#ifndef Q_OS_WIN
// COM1–10 reach USB-serial adapters first, since that is how the module is
// usually attached; then CDC-ACM devices, then built-in UARTs.
struct TPortRange
{
    int first;
    const char* devicePrefix;
};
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
