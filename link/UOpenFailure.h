#pragma once

#include <QSerialPort>
#include <QString>

enum class TOpenError
{
    None,
    NotFound,
    PermissionDenied,
    InUse,
    StaleLock,
    Other
};

struct TOpenFailure
{
    TOpenError error = TOpenError::None;
    QString device;        // the path that was tried (canonical when it could be resolved)
    QString lockFile;      // for InUse / StaleLock: the lock file, when one is known
    QString systemMessage; // QSerialPort's errorString(), for Other
    qint64 lockOwner = 0;  // the process named in the lock file, when one is known
};

// A device path as the link's messages show it: a path may hold any byte but
// '/' and NUL, so it is escaped like module text before it reaches a terminal.
QString shownDevice(const QString& device);

// One line for people, naming the device and the reason; for PermissionDenied it
// says how to join the dialout group. Empty for None.
QString describeOpenFailure(const TOpenFailure& failure);

// Why an open of device failed, from the port's error after the failed open and
// the state of the device and its lock file now.
TOpenFailure classifyOpenFailure(const QString& device, QSerialPort::SerialPortError error,
                                 const QString& errorString);

// The lock file QSerialPort takes for device (LCK..<name> in the first usable
// lock directory), whether or not it exists.
QString serialLockFilePath(const QString& device);
