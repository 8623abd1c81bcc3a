#pragma once

#include <QString>

// The help document lies beside the executable and bears its name, with the
// last extension replaced by (or, without one, extended with) ".pdf".
QString helpDocumentPath(const QString& executablePath);

// Hands the document to the desktop's viewer and does not wait for it or look
// at the outcome: a missing document simply opens nothing.
void openHelpDocument(const QString& documentPath, const QString& workingDirectory);
