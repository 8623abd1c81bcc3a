#include "UApplication.h"

#include <QMessageBox>

#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The X window class comes from the application name, and the menu entry's
    // StartupWMClass matches it. The title stays out of the display name, which
    // Qt would append to every window title; the error box names it itself.
    setApplicationName(QStringLiteral("netmodtool"));
}

namespace {

void showCurrentError()
{
    try {
        throw;
    } catch (const std::exception& e) {
        showHandlerError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showHandlerError(QStringLiteral("Unexpected error"));
    }
}

} // namespace

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showCurrentError();
    }
    return false;
}

void runHandler(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        showCurrentError();
    }
}

QString errorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void showHandlerError(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ApplicationTitle),
                    errorBoxText(message), QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}
