#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Files a user keeps (a profile, an export, a report page) are written whole or
// not at all: the new file replaces the old one only once every byte of it is
// on the disk, so any failure leaves an existing file as it was. Both return
// the message for the user ("cannot write …: reason"), or nothing when fine.

// A target that is not a regular file (a FIFO, a device such as /dev/null) is
// refused: replacing it by a regular file would break whatever it was. Asked
// before any work that the refusal would waste.
std::optional<QString> refusedSaveTarget(const QString& path);
std::optional<QString> saveUserFile(const QString& path, const QByteArray& bytes);
