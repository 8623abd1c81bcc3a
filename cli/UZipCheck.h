#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Whether a zip file of XML parts (a workbook) is whole: every part inflates
// to the size its entry names and every XML part parses to its end. What is
// wrong with the first part that is not; nothing when all are whole.
std::optional<QString> zipXmlDamage(const QByteArray& zip);
