/*
 * Fills in the tooltips of a port drop-down list, where row i stands for port number i + 1. A
 * refresh looks up one record per row, keeps them, writes each row's tip and then the closed
 * list's. It is triggered by a zero timer after construction, by the popup's Show event or by a
 * ToolTip event on the list; a change of selection only reads the records already kept.
 */
#include "ui/UPortList.h"

#include "link/UPortMap.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QHash>
#include <QTimer>

namespace {

QString presence(const TPortInfo& info)
{
    return info.present ? QStringLiteral("present") : QStringLiteral("not present");
}

// One row per known detail; a table so that each detail is named once.
struct TDetail
{
    const char* label;
    QString TPortInfo::*field;
};
const TDetail Details[] = {{"Description", &TPortInfo::description},
                           {"Manufacturer", &TPortInfo::manufacturer},
                           {"Serial number", &TPortInfo::serialNumber},
                           {"VID:PID", &TPortInfo::vidPid},
                           {"Stable name", &TPortInfo::byIdPath}};

// Every numbered port's device, looked up with one scan of the system's ports.
QList<TPortInfo> lookUp(int count)
{
    // Both sides go through canonicalDevicePath, so a port's own name and the scan's name meet
    // wherever they resolve to the same path.
    QHash<QString, TPortInfo> present;
    for (const TPortInfo& info : presentPorts())
        present.insert(canonicalDevicePath(info.device), info);
    QList<TPortInfo> ports;
    // Each pass appends exactly one record, in port order; refresh() relies on this when it reads
    // FInfo.at(i) for row i.
    for (int port = 1; port <= count; ++port) {
        const QString device = portDevice(port);
        const auto found = present.constFind(canonicalDevicePath(device));
        if (found != present.cend()) {
            TPortInfo info = *found;
            // The scan may know the device by another name; the tip keeps the one the list uses.
            info.device = device;
            ports.append(info);
        } else if (QFileInfo::exists(device)) {
            ports.append(portInfo(device)); // a device the scan does not list
        } else {
            TPortInfo info;
            info.device = device;
            info.comNumber = port;
            ports.append(info);
        }
    }
    return ports;
}

} // namespace

QString portItemTip(const TPortInfo& info)
{
    QStringList lines{portListTip(info)};
    for (const TDetail& d : Details)
        if (!(info.*d.field).isEmpty())
            lines << QStringLiteral("%1: %2").arg(QLatin1String(d.label), info.*d.field);
    return lines.join(u'\n');
}

QString portListTip(const TPortInfo& info)
{
    return QStringLiteral("%1 (%2)").arg(info.device, presence(info));
}

TPortListTips::TPortListTips(QComboBox* list) : QObject(list), FList(list)
{
    FList->installEventFilter(this);
    // The popup is a window of its own, so its Show event never passes through the list's filter.
    FList->view()->window()->installEventFilter(this);
    connect(FList, &QComboBox::currentIndexChanged, this, &TPortListTips::showSelected);
    // Scanning the system's ports takes milliseconds; the window is shown
    // first, with the devices named, and the details follow at once.
    for (int i = 0; i < FList->count(); ++i)
        FList->setItemData(i, portDevice(i + 1), Qt::ToolTipRole);
    // With `this` as context, the call is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, &TPortListTips::refresh);
}

void TPortListTips::refresh()
{
    FInfo = lookUp(FList->count());
    for (int i = 0; i < FList->count(); ++i) {
        const QString tip = portItemTip(FInfo.at(i));
        FList->setItemData(i, tip, Qt::ToolTipRole);
        FList->setItemData(i, tip, Qt::AccessibleDescriptionRole);
    }
    showSelected();
}

void TPortListTips::showSelected()
{
    // The index is -1 when nothing is selected, and FInfo is empty until the first refresh; both
    // give an empty tip.
    const int selected = FList->currentIndex();
    const QString tip =
        selected >= 0 && selected < FInfo.size() ? portListTip(FInfo.at(selected)) : QString();
    FList->setToolTip(tip);
    FList->setAccessibleDescription(tip);
}

bool TPortListTips::eventFilter(QObject* watched, QEvent* event)
{
    const bool opening = event->type() == QEvent::Show && watched != FList;
    const bool hovering = event->type() == QEvent::ToolTip && watched == FList;
    // Refreshing before the event goes on lets the tooltip about to appear use the new text.
    if (opening || hovering)
        refresh();
    return QObject::eventFilter(watched, event);
}
