#include "UApplication.h"

#include <QMessageBox>

#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // Not the display name: Qt would append that to every window title.
    setApplicationName(QString::fromLatin1(ApplicationTitle));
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
