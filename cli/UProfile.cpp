#include "UProfile.h"

#include "protocol/UParamText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

int lineOfOffset(const QByteArray& bytes, int offset)
{
    return 1 + int(bytes.left(offset).count('\n'));
}

// A JSON value as the text a user would type for it; nullopt for values no
// parameter can take (objects, arrays, booleans, null, fractions).
std::optional<QString> valueText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (d >= 0 && d < 1e9 && std::floor(d) == d)
            return QString::number(qint64(d));
    }
    return std::nullopt;
}

} // namespace

TProfileResult parseProfile(const QByteArray& bytes)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("line %1: %2")
                                  .arg(lineOfOffset(bytes, parseError.offset))
                                  .arg(parseError.errorString())};
    if (!doc.isObject())
        return {std::nullopt, QStringLiteral("line 1: the profile must be one JSON object")};
    TProfile profile;
    const QJsonObject object = doc.object();
    TParamBlock scratch = defaultParameters();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == QLatin1String("model")) {
            if (!it.value().isString())
                return {std::nullopt, QStringLiteral("key \"model\": the value must be a string")};
            profile.model = it.value().toString();
            continue;
        }
        const std::string name = it.key().toStdString();
        if (!isSettableName(name))
            return {std::nullopt, QStringLiteral("key \"%1\": unknown; known keys: %2")
                                      .arg(it.key(), QString::fromStdString(settableNames()))};
        const std::optional<QString> text = valueText(it.value());
        if (!text)
            return {std::nullopt,
                    QStringLiteral("key \"%1\": the value must be a string or a whole number")
                        .arg(it.key())};
        if (const auto error = setParameter(scratch, name, text->toStdString()))
            return {std::nullopt,
                    QStringLiteral("key \"%1\": %2").arg(it.key(), QString::fromStdString(*error))};
        profile.values.append({it.key(), *text});
    }
    return {profile, {}};
}

void applyProfile(const TProfile& profile, TParamBlock& block)
{
    for (const auto& [name, text] : profile.values)
        setParameter(block, name.toStdString(), text.toStdString());
}

QByteArray profileDocument(const TParamBlock& block)
{
    QJsonObject object;
    for (const TParamValue& v : formatParameters(block)) {
        const QString name = QString::fromLatin1(v.name.data(), qsizetype(v.name.size()));
        if (!isSettableName(v.name) || !v.text)
            continue; // a code no item names cannot be written back
        const QString text = QString::fromStdString(*v.text);
        object.insert(name,
                      v.kind == TValueKind::Number ? QJsonValue(text.toInt()) : QJsonValue(text));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}
