#pragma once

#include <QList>
#include <QString>

// A port held for longer than one open: a production line keeps it from start
// to end, also while the module is unplugged and the device gone, so that no
// second line takes the port between two modules and hands out NODE IDs of
// its own. An flock on a file beside the port's lock file: the kernel drops it
// with its process, so a killed line leaves nothing stale, for any user.
class TPortClaim
{
public:
    TPortClaim() = default;
    ~TPortClaim();
    TPortClaim(const TPortClaim&) = delete;
    TPortClaim& operator=(const TPortClaim&) = delete;

    // Claims device under every name it is reached by now: the path given,
    // each symlink on the way and the device itself, so that a second line
    // meets the claim whichever name it was given and whenever the device
    // appears. Names held already are kept. True when this process holds them
    // all; else `reason` names the device and the process that holds it.
    bool claim(const QString& device, QString& reason);

private:
    bool claimName(const QString& device, QString& reason);

    struct THeld
    {
        QString path; // the claim file
        int fd;       // open, with the flock on it, until the end
    };
    QList<THeld> FHeld;
};
