#pragma once

#include <QByteArray>
#include <QString>

// Sets one environment variable for the life of the object; an empty name sets none.
struct TEnvOverride
{
    QByteArray name;
    TEnvOverride(QByteArray variable, const QString& value) : name(std::move(variable))
    {
        if (!name.isEmpty())
            qputenv(name.constData(), value.toLocal8Bit());
    }
    ~TEnvOverride()
    {
        if (!name.isEmpty())
            qunsetenv(name.constData());
    }
    TEnvOverride(const TEnvOverride&) = delete;
    TEnvOverride& operator=(const TEnvOverride&) = delete;
};
