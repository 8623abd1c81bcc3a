#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

// Ctrl+C, SIGTERM and SIGHUP as an event: the signal handler only writes the
// signal's number to a socket pair, and the event loop turns it into
// `interrupted`. The first signal decides the exit status; later ones are taken
// the same way, so a second Ctrl+C or a shutdown's SIGTERM after it cannot cut
// the record of the exchange in progress. SIGPIPE is ignored, so a reader that
// goes away (`| head`) never ends the program before its record is written.
class TInterrupt : public QObject
{
    Q_OBJECT
public:
    TInterrupt();
    ~TInterrupt() override;
    TInterrupt(const TInterrupt&) = delete;
    TInterrupt& operator=(const TInterrupt&) = delete;

    bool requested() const { return FSignal != 0; }
    // 128 + the first signal's number, as a shell reports a death by it.
    int exitCode() const { return 128 + FSignal; }
    // "Ctrl+C", "SIGTERM" or "SIGHUP", for messages.
    QString reason() const;

signals:
    void interrupted();

private:
    void takeSignal();

    std::unique_ptr<QSocketNotifier> FNotifier;
    int FSignal = 0;
};
