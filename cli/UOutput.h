#pragma once

#include "protocol/UParamBlock.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// What the commands print: results on stdout, in a stable text form or as one
// JSON document, and messages for people on stderr.

// Both flushed at once, so a pipe sees every line as it happens.
void printOut(const QString& text);
void printErr(const QString& text);

// "name value" lines in the shared order; "?" for a code no list item names.
QString parametersText(const TParamBlock& block);
// The same names as keys; numbers as JSON numbers, IDs and raw as hex strings,
// null for a code no list item names.
QJsonObject parametersJson(const TParamBlock& block);

// Names whose values differ between two blocks, in the shared order.
QStringList differingNames(const TParamBlock& wanted, const TParamBlock& actual);

QByteArray jsonText(const QJsonObject& object);
