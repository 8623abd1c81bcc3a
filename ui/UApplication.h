#pragma once

#include <QApplication>

inline const char* const ApplicationTitle = "Network Module Communication Tools";

// Reports an error that escapes an event handler in a modal error box and
// carries on, instead of letting it unwind through the event loop.
class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The message as the error box shows it: a full stop is added when the last
// character sorts after ".".
QString errorBoxText(const QString& message);
void showHandlerError(const QString& message);
