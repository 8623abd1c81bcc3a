#pragma once

#include "link/UComm.h"

#include <QByteArray>

// Hands a delivery to the link as the serial adapter would, without a port.
class TKVCommProbe
{
public:
    static void deliver(TKVComm& link, const QByteArray& delivery) { link.ReceiveData(delivery); }
};
