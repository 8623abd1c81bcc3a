#pragma once

#include <QString>

// The help document lies beside the executable and bears its name, with the
// last extension replaced by (or, without one, extended with) ".pdf".
QString helpDocumentPath(const QString& executablePath);

// Hands the document to the desktop's viewer without waiting for it; the
// opener's output goes nowhere. The window shows nothing either way; when the
// document is missing, the opener cannot be started or finds no program for a
// PDF, one line on stderr names the document and why, for the user who pressed
// HELP and saw nothing happen.
void openHelpDocument(const QString& documentPath, const QString& workingDirectory);
