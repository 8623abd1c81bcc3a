#include "UOutput.h"

#include "USession.h"

#include "protocol/UFrames.h"
#include "protocol/UIdentity.h"
#include "protocol/UParamText.h"

#include <QJsonDocument>

#include <cstdio>

namespace {

QString nameOf(const TParamValue& v)
{
    return QString::fromLatin1(v.name.data(), qsizetype(v.name.size()));
}

} // namespace

QString outcomeName(TOutcome outcome)
{
    switch (outcome) {
    case TOutcome::Ok:
        return QStringLiteral("ok");
    case TOutcome::NoAnswer:
        return QStringLiteral("no-answer");
    case TOutcome::Refused:
        return QStringLiteral("refused");
    case TOutcome::BadReply:
        return QStringLiteral("bad-reply");
    case TOutcome::WrongModel:
        return QStringLiteral("wrong-model");
    case TOutcome::Mismatch:
        return QStringLiteral("mismatch");
    case TOutcome::Unverified:
        return QStringLiteral("unverified");
    case TOutcome::Lost:
        return QStringLiteral("lost");
    case TOutcome::Usage:
        return QStringLiteral("usage");
    case TOutcome::File:
        return QStringLiteral("file");
    case TOutcome::Port:
        return QStringLiteral("port");
    case TOutcome::Interrupted:
        return QStringLiteral("interrupted");
    }
    return {};
}

int outcomeExitCode(TOutcome outcome)
{
    switch (outcome) {
    case TOutcome::Ok:
        return ExitOk;
    case TOutcome::File:
    case TOutcome::Port:
        return ExitPort;
    case TOutcome::Usage:
        return ExitUsage;
    case TOutcome::NoAnswer:
    case TOutcome::Lost:
        return ExitNoAnswer;
    case TOutcome::Refused:
    case TOutcome::BadReply:
    case TOutcome::WrongModel:
        return ExitRefused;
    case TOutcome::Mismatch:
        return ExitMismatch;
    case TOutcome::Unverified:
        return ExitUnverified;
    case TOutcome::Interrupted:
        return 128;
    }
    return ExitUsage;
}

QString quoted(const QString& text)
{
    return QString::fromStdString(quotedValue(text.toUtf8().toStdString()));
}

QString moduleText(std::string_view bytes)
{
    return QString::fromStdString(escapeModuleText(bytes));
}

QString parameterText(const TParamBlock& block, std::string_view name)
{
    for (const TParamValue& v : formatParameters(block))
        if (v.name == name)
            return v.text ? QString::fromStdString(*v.text) : QStringLiteral("?");
    return {};
}

QString traceStartLine(const QDateTime& zero)
{
    return QStringLiteral("0 = %1\n")
        .arg(zero.toOffsetFromUtc(zero.offsetFromUtc()).toString(Qt::ISODateWithMs));
}

QString traceLine(qint64 elapsedMs, char direction, const QByteArray& bytes)
{
    QString line = QString::number(elapsedMs) + u' ' + QLatin1Char(direction) + u' ';
    if (direction == '>') {
        const std::string_view name = frameName(std::string_view(bytes.data(), bytes.size()));
        if (!name.empty())
            line += QLatin1String(name.data(), qsizetype(name.size())) + u' ';
    }
    return line + QString::fromLatin1(bytes.toHex(' ').toUpper()) + u'\n';
}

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
