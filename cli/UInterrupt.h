#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

// Ctrl+C as an event: the signal handler only writes one byte to a socket
// pair, and the event loop turns it into `interrupted`. A second Ctrl+C gets
// the default action, so a stuck program can still be killed.
class TInterrupt : public QObject
{
    Q_OBJECT
public:
    TInterrupt();
    ~TInterrupt() override;
    TInterrupt(const TInterrupt&) = delete;
    TInterrupt& operator=(const TInterrupt&) = delete;

    bool requested() const { return FRequested; }

signals:
    void interrupted();

private:
    void takeSignal();

    std::unique_ptr<QSocketNotifier> FNotifier;
    bool FRequested = false;
};
