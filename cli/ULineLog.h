#pragma once

#include <QByteArray>
#include <QString>

// The production line's CSV log: appended row by row and synced, so a row that
// was reported is on the disk. Several lines may share one log: each append is
// taken under an exclusive flock, and a failed append removes only its own bytes.
class TLineLog
{
public:
    TLineLog() = default;
    ~TLineLog();
    TLineLog(const TLineLog&) = delete;
    TLineLog& operator=(const TLineLog&) = delete;

    // Creates the file with `header` when it is empty. Never waits for a
    // reader: a FIFO that nobody reads is an error at once.
    bool open(const QString& path, const QByteArray& header, QString& error);
    bool isOpen() const { return FFd >= 0; }
    // One whole row or nothing; `error` is the system's reason.
    bool append(const QByteArray& row, QString& error);

private:
    int FFd = -1;
    bool FRegular = false;
    bool FHeaderDue = false; // a FIFO or device gets the header once, at open
    QByteArray FHeader;
};
