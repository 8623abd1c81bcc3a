#include "UHelp.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <cstdio>

namespace {

// xdg-open's status when it found no program for the file ("operation impossible").
const int XdgOpenFoundNoProgram = 3;

void reportHelpFailure(const QString& documentPath, const QString& cause)
{
    std::fprintf(stderr, "netmodtool: HELP cannot show %s: %s\n", qPrintable(documentPath),
                 qPrintable(cause));
}

} // namespace

QString helpDocumentPath(const QString& executablePath)
{
    const QFileInfo exe(executablePath);
    QString base = exe.completeBaseName();
    // A leading dot marks a hidden name, not an extension.
    if (base.isEmpty())
        base = exe.fileName();
    return QDir(exe.path()).filePath(base + QStringLiteral(".pdf"));
}

void openHelpDocument(const QString& documentPath, const QString& workingDirectory)
{
    // Told before the opener runs: its own complaint would not say where the
    // document should have been. The opener is still asked, as before.
    const bool present = QFileInfo(documentPath).isFile();
    if (!present)
        reportHelpFailure(documentPath,
                          QStringLiteral("no such file; build the target manual, or reinstall "
                                         "the package netmodtool"));
#ifdef Q_OS_WIN
    Q_UNUSED(workingDirectory);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(documentPath)) && present)
        reportHelpFailure(documentPath, QStringLiteral("no program opens PDF files; install a "
                                                       "PDF viewer, or open the file by hand"));
#else
    // Straight to the opener, one argument, no shell in between; its outcome
    // arrives as signals, so the window never waits for it. Its own chatter
    // (and its viewer's) stays off the terminal: the one line below says it all.
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setObjectName(QStringLiteral("helpOpener"));
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({documentPath});
    opener->setWorkingDirectory(workingDirectory);
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    const auto ended = [opener, documentPath, present](const QString& cause) {
        // A missing document has been reported; what the opener made of it adds nothing.
        if (present && !cause.isEmpty())
            reportHelpFailure(documentPath, cause);
        opener->deleteLater();
    };
    QObject::connect(opener, &QProcess::errorOccurred, opener, [ended](QProcess::ProcessError e) {
        // A crash also ends in finished().
        if (e == QProcess::FailedToStart)
            ended(QStringLiteral("cannot start xdg-open; install xdg-utils and a PDF viewer "
                                 "(for example evince), or open the file by hand"));
    });
    // Once the opener has started, only its own verdict that nothing on this
    // system opens a PDF is a failure. Any other status is the viewer's
    // (xdg-open passes on a viewer's exit status as 4, also when the user
    // simply closed it), or an opener stopped from outside: the document may
    // well have been shown.
    QObject::connect(opener, &QProcess::finished, opener,
                     [ended](int code, QProcess::ExitStatus status) {
                         ended(status == QProcess::NormalExit && code == XdgOpenFoundNoProgram
                                   ? QStringLiteral("no program here opens PDF files; install a "
                                                    "PDF viewer (for example evince), or open "
                                                    "the file by hand")
                                   : QString());
                     });
    // Some openers stay until their viewer closes; the viewer outlives the
    // tool, the opener does not, and its end is no failure then.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, opener,
                     [opener] {
                         opener->disconnect();
                         opener->close();
                     });
    opener->start();
#endif
}
