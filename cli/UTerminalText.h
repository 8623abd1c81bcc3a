#pragma once

#include <QString>

#include <string_view>

// Text from a module or a person (model, version, station, operator, unit,
// port, message) as it may reach a terminal, a log or a CSV cell: the one
// escaping rule (protocol/UEscapeText.h) applied to its UTF-8 bytes. JSON
// keeps the text itself and escapes it in its own way.
QString escaped(const QString& text);
QString escaped(std::string_view bytes);

// Text a user typed or a file held, quoted for a message: escaped and cut.
QString quoted(const QString& text);
