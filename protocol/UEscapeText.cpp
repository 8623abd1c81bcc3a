/*
 * Makes bytes printable one at a time, and quotes a value by cutting it first and escaping what is
 * left, so the cut never splits an escape.
 */
#include "UEscapeText.h"

#include <cstdio>

std::string escapeText(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte <= 0x7e) {
            text += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

std::string quotedValue(std::string_view value)
{
    std::string text = escapeText(value.substr(0, QuotedLimit));
    // The raw size counts, not the escaped one: 80 bytes get no dots, 81 do.
    if (value.size() > QuotedLimit)
        text += "...";
    return '"' + text + '"';
}
