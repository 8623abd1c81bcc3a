#pragma once

#include "protocol/UParamBlock.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// What the commands print on stdout: a stable text form, or one JSON document.

// "name value" lines in the shared order; "?" for a code no list item names.
QString parametersText(const TParamBlock& block);
// The same names as keys; numbers as JSON numbers, IDs and raw as hex strings,
// null for a code no list item names.
QJsonObject parametersJson(const TParamBlock& block);

// Names whose values differ between two blocks, in the shared order.
QStringList differingNames(const TParamBlock& wanted, const TParamBlock& actual);

QByteArray jsonText(const QJsonObject& object);
