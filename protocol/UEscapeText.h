#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text that came from a module or a person (an identity, a station or operator
// name, a port, a message), safe to show or store: printable ASCII stays, a
// backslash is doubled and any other byte becomes \xNN, so nothing in it can
// move a cursor, retitle a terminal, forge a line or split a CSV row.
std::string escapeText(std::string_view bytes);

// Bytes of a typed value or a file quoted for a message: escaped as above, and
// cut after QuotedLimit bytes, so neither control bytes nor a 20 MB value reach
// the terminal.
inline constexpr std::size_t QuotedLimit = 80;
std::string quotedValue(std::string_view value);
