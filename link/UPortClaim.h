#pragma once

#include <QList>
#include <QString>

// A port held for longer than one open: a production line keeps the names it
// was given from start to end, also while the module is unplugged and the
// device gone, so that no second line started on the same port takes it
// between two modules. The device those names lead to is held apart, only
// while the line has it open: once it is gone the kernel may give its number
// to another station's module, which that station must be able to open.
// Both are flocks, which the kernel drops with their process, so a killed line
// leaves nothing stale, for any user.
class TPortClaim
{
public:
    TPortClaim() = default;
    ~TPortClaim();
    TPortClaim(const TPortClaim&) = delete;
    TPortClaim& operator=(const TPortClaim&) = delete;

    // Claims the path given and each symlink on the way (a name that leads
    // nowhere yet too: the device may appear there), so that a second line
    // meets the claim whichever of them it was given. Names held already are
    // kept. True when this process holds them all; else `reason` names the
    // device and the process that holds it.
    bool claim(const QString& device, QString& reason);

    enum class THold
    {
        Held,
        HeldByAnother, // another line has this very device open
        Gone           // the device went before it could be held
    };
    // Holds the device the path leads to now, by a lock on the device node
    // itself. The kernel hands a number on only once every open of its device
    // has closed, this one too, and the node it makes then is another node:
    // so a reused number is free to take, a live device never. Any device held
    // before is given up first.
    THold holdDevice(const QString& device, QString& reason);
    // Once the line has seen its device go.
    void releaseDevice();

private:
    bool claimName(const QString& device, QString& reason);

    struct THeld
    {
        QString path; // the claim file
        int fd;       // open, with the flock on it, until the end
    };
    QList<THeld> FHeld;
    int FDevice = -1; // the device node, flocked, while the line has it open
};
