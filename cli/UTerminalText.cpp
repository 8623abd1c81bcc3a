/*
 * Turns text into UTF-8 bytes and hands it to the shared escaping functions, so both forms of
 * `escaped` follow one rule.
 */
#include "UTerminalText.h"

#include "protocol/UEscapeText.h"

QString escaped(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return escaped(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

QString escaped(std::string_view bytes)
{
    return QString::fromStdString(escapeText(bytes));
}

QString quoted(const QString& text)
{
    return QString::fromStdString(quotedValue(text.toUtf8().toStdString()));
}
