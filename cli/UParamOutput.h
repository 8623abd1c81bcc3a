#pragma once

#include "protocol/UParamBlock.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <string_view>

// A parameter block as netmodctl shows it, under the names both programs give
// its values (protocol/UParamText.h).

// "name value" lines in the shared order; "?" for a code no list item names.
QString parametersText(const TParamBlock& block);
// The same names as keys; numbers as JSON numbers, IDs and raw as hex strings,
// null for a code no list item names.
QJsonObject parametersJson(const TParamBlock& block);
// One value's text as parametersText shows it ("0400" for node_id).
QString parameterText(const TParamBlock& block, std::string_view name);
// Names whose values differ between two blocks, in the shared order.
QStringList differingNames(const TParamBlock& wanted, const TParamBlock& actual);

// The IDs and the block as hex (protocol/UHexText.h), as QString.
QString netIdText(quint32 id);
QString nodeIdText(quint16 id);
QString blockText(const TParamBlock& block);
