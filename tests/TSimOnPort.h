#pragma once

#include "USimModule.h"

#include <QByteArray>

// A fresh simulated module behind a numbered port, for the life of the object.
struct TSimOnPort
{
    TSimModule module;
    QByteArray variable;

    explicit TSimOnPort(int port)
        : variable(QByteArray("NETMODTOOL_COM") + QByteArray::number(port))
    {
        qputenv(variable.constData(), module.devicePath().toLocal8Bit());
    }
    ~TSimOnPort() { qunsetenv(variable.constData()); }
};
