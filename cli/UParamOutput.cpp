/*
 * Shows a parameter block as text or JSON and compares two blocks, taking names and value texts
 * from formatParameters() throughout. A value without text becomes "?" in text, through
 * shownValue(), and null in JSON. The last three functions only carry the hex helpers' std::string
 * results over to QString.
 */
#include "UParamOutput.h"

#include "protocol/UHexText.h"
#include "protocol/UParamText.h"

#include <QJsonValue>

namespace {

QString nameOf(const TParamValue& v)
{
    return QString::fromLatin1(v.name.data(), qsizetype(v.name.size()));
}

QString shownValue(const TParamValue& v)
{
    return v.text ? QString::fromStdString(*v.text) : QStringLiteral("?");
}

} // namespace

QString parametersText(const TParamBlock& block)
{
    QString text;
    for (const TParamValue& v : formatParameters(block))
        text += nameOf(v) + u' ' + shownValue(v) + u'\n';
    return text;
}

QJsonObject parametersJson(const TParamBlock& block)
{
    QJsonObject object;
    for (const TParamValue& v : formatParameters(block)) {
        QJsonValue value;
        if (v.text && v.kind == TValueKind::Number)
            value = QString::fromStdString(*v.text).toDouble();
        else if (v.text)
            value = QString::fromStdString(*v.text);
        object.insert(nameOf(v), value);
    }
    return object;
}

// Empty for a name that is not in the list, so "?" still means a known name with an unnamed code.
QString parameterText(const TParamBlock& block, std::string_view name)
{
    for (const TParamValue& v : formatParameters(block))
        if (v.name == name)
            return shownValue(v);
    return {};
}

QStringList differingNames(const TParamBlock& wanted, const TParamBlock& actual)
{
    QStringList names;
    const auto a = formatParameters(wanted);
    const auto b = formatParameters(actual);
    // One index serves both lists, so they must have the same names in the same order. Names that
    // cannot be set are passed over; a difference only there is reported as "raw" below.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (isSettableName(a[i].name) && a[i].text != b[i].text)
            names << nameOf(a[i]);
    // Codes that no item names print alike; the bytes still tell them apart.
    if (names.isEmpty() && wanted != actual)
        names << QStringLiteral("raw");
    return names;
}

QString netIdText(quint32 id)
{
    return QString::fromStdString(netIdHex(id));
}

QString nodeIdText(quint16 id)
{
    return QString::fromStdString(nodeIdHex(id));
}

QString blockText(const TParamBlock& block)
{
    return QString::fromStdString(blockHex(block));
}
