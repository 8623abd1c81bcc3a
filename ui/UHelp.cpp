#include "UHelp.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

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
#ifdef Q_OS_WIN
    Q_UNUSED(workingDirectory);
    QDesktopServices::openUrl(QUrl::fromLocalFile(documentPath));
#else
    // Straight to the opener, one argument, no shell in between.
    QProcess::startDetached(QStringLiteral("xdg-open"), {documentPath}, workingDirectory);
#endif
}
