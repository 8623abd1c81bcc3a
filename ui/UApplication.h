#pragma once

#include <QApplication>

#include <functional>

inline const char* const ApplicationTitle = "Network Module Communication Tools";

// The last line of defence for an error that escapes an event handler: shown
// in the error box, and the program carries on. Handlers of our own are run
// through runHandler, so their errors never unwind through Qt's frames.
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

// Runs an event handler; an error it raises ends it (its clean-up runs as the
// error unwinds) and is shown in the error box.
void runHandler(const std::function<void()>& handler);

// Connects a handler of the receiver's so that it runs through runHandler.
template <class Sender, class Signal, class Receiver>
void connectHandler(Sender* sender, Signal signal, Receiver* receiver, void (Receiver::*handler)())
{
    QObject::connect(sender, signal, receiver,
                     [receiver, handler] { runHandler([&] { (receiver->*handler)(); }); });
}
