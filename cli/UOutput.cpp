#include "UOutput.h"

#include "protocol/UParamText.h"

#include <QJsonDocument>

#include <cstdio>

namespace {

QString nameOf(const TParamValue& v)
{
    return QString::fromLatin1(v.name.data(), qsizetype(v.name.size()));
}

} // namespace

QString parametersText(const TParamBlock& block)
{
    QString text;
    for (const TParamValue& v : formatParameters(block))
        text += nameOf(v) + u' ' +
                (v.text ? QString::fromStdString(*v.text) : QStringLiteral("?")) + u'\n';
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

QStringList differingNames(const TParamBlock& wanted, const TParamBlock& actual)
{
    QStringList names;
    const auto a = formatParameters(wanted);
    const auto b = formatParameters(actual);
    for (std::size_t i = 0; i < a.size(); ++i)
        if (isSettableName(a[i].name) && a[i].text != b[i].text)
            names << nameOf(a[i]);
    // Codes that no item names print alike; the bytes still tell them apart.
    if (names.isEmpty() && wanted != actual)
        names << QStringLiteral("raw");
    return names;
}

QByteArray jsonText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void printOut(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void printErr(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
