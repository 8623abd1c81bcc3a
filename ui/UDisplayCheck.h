#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The one line to print instead of starting the window when the platform Qt
// would pick needs a display that is not there; empty when the window can
// start. The platform is Qt's: -platform among the arguments, else
// QT_QPA_PLATFORM (a list tried in turn), else the session's. Platforms that
// need no display (offscreen, vnc, linuxfb, ...) always pass.
QString missingDisplayMessage(const QStringList& arguments, const QProcessEnvironment& environment);
