#pragma once

#include "link/UPortInfo.h"

#include <QObject>

class QComboBox;

// What a port item's tooltip says: the device, whether it is present now,
// and for a USB adapter what it is and its stable /dev/serial/by-id/ name.
QString portItemTip(const TPortInfo& info);
// The closed list's tooltip: the selected item's device and presence.
QString portListTip(const TPortInfo& info);

// Keeps the port list's tooltips and accessible descriptions up to date: just
// after start, whenever the list is opened (an adapter plugged in later shows up)
// and before the closed list shows its tooltip. The item texts stay as they are.
class TPortListTips : public QObject
{
public:
    explicit TPortListTips(QComboBox* list);
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showSelected();

    QComboBox* FList;
    QList<TPortInfo> FInfo;
};
