/*
 * Turns outcomes, parameter blocks and traced frames into the text, JSON and exit statuses a
 * command hands back, and writes finished text to the two standard streams. One switch,
 * outcomeInfo(), feeds both the outcome's name and its exit status. The parameter functions all
 * walk the list formatParameters() makes, so text, JSON and comparisons agree on names, order and
 * spelling. No state is kept between calls.
 */
#include "UOutput.h"

#include "USession.h"

#include "protocol/UFrames.h"
#include "protocol/UIdentity.h"
#include "protocol/UParamText.h"

#include <QJsonDocument>

#include <cstdio>

namespace {

// The length goes along with the pointer, so the name needs no terminating NUL.
QString nameOf(const TParamValue& v)
{
    return QString::fromLatin1(v.name.data(), qsizetype(v.name.size()));
}

struct TOutcomeInfo
{
    const char* name;
    int exitCode;
};

// Several outcomes share an exit status: File, Port and Ledger all give ExitPort, so a script that
// must tell them apart has to read the name. The switch has no default label, which lets a
// compiler warn about an enumerator without a case.
TOutcomeInfo outcomeInfo(TOutcome outcome)
{
    switch (outcome) {
    case TOutcome::Ok:
        return {"ok", ExitOk};
    case TOutcome::NoAnswer:
        return {"no-answer", ExitNoAnswer};
    case TOutcome::Refused:
        return {"refused", ExitRefused};
    case TOutcome::BadReply:
        return {"bad-reply", ExitRefused};
    case TOutcome::WrongModel:
        return {"wrong-model", ExitRefused};
    case TOutcome::Mismatch:
        return {"mismatch", ExitMismatch};
    case TOutcome::Unverified:
        return {"unverified", ExitUnverified};
    case TOutcome::Lost:
        return {"lost", ExitNoAnswer};
    case TOutcome::Usage:
        return {"usage", ExitUsage};
    case TOutcome::File:
        return {"file", ExitPort};
    case TOutcome::Port:
        return {"port", ExitPort};
    case TOutcome::Ledger:
        return {"ledger", ExitPort};
    case TOutcome::Held:
        return {"held", ExitUsage};
    case TOutcome::Interrupted:
        // Only the base: for SIGINT, number 2, the caller arrives at 130.
        return {"interrupted", 128};
    }
    return {"", ExitUsage}; // a value cast from outside the enum
}

} // namespace

QString outcomeName(TOutcome outcome)
{
    return QString::fromLatin1(outcomeInfo(outcome).name);
}

int outcomeExitCode(TOutcome outcome)
{
    return outcomeInfo(outcome).exitCode;
}

// A value outside the enum ends as BadReply, so an unexpected result cannot pass for success.
TOutcome commandOutcome(TCommandResult result)
{
    switch (result) {
    case TCommandResult::Ok:
        return TOutcome::Ok;
    case TCommandResult::NoAnswer:
        return TOutcome::NoAnswer;
    case TCommandResult::Refused:
        return TOutcome::Refused;
    case TCommandResult::BadReply:
        return TOutcome::BadReply;
    }
    return TOutcome::BadReply; // a value cast from outside the enum
}

// The text stays empty, so a failure carries only its message and the details, which become the
// JSON object.
TEnd failed(TOutcome outcome, const QString& message, const QJsonObject& details)
{
    return {outcome, message, {}, details};
}

// Goes out as UTF-8 and comes back through fromStdString(), which reads UTF-8 too, so both
// directions agree.
QString quoted(const QString& text)
{
    return QString::fromStdString(quotedValue(text.toUtf8().toStdString()));
}

QString moduleText(std::string_view bytes)
{
    return QString::fromStdString(escapeModuleText(bytes));
}

// An empty result means that no value has this name; a known name whose value has no text gives
// "?" instead.
QString parameterText(const TParamBlock& block, std::string_view name)
{
    for (const TParamValue& v : formatParameters(block))
        if (v.name == name)
            return v.text ? QString::fromStdString(*v.text) : QStringLiteral("?");
    return {};
}

// Fills in just this field of a zeroed block and takes its text from there, so an ID shown alone
// cannot differ from the same ID in a full listing.
QString netIdHex(quint32 id)
{
    TParamBlock block{};
    block.setNetId(id);
    return parameterText(block, "net_id");
}

QString nodeIdHex(quint16 id)
{
    TParamBlock block{};
    block.setNodeId(id);
    return parameterText(block, "node_id");
}

// The time is converted to a fixed offset first because Qt writes a plain local time in ISO form
// without one, which would leave the zone open.
QString traceStartLine(const QDateTime& zero)
{
    return QStringLiteral("0 = %1\n")
        .arg(zero.toOffsetFromUtc(zero.offsetFromUtc()).toString(Qt::ISODateWithMs));
}

// For 12 ms, '<' and the bytes 0A FF this gives "12 < 0A FF" and a newline.
QString traceLine(qint64 elapsedMs, char direction, const QByteArray& bytes)
{
    QString line = QString::number(elapsedMs) + u' ' + QLatin1Char(direction) + u' ';
    if (direction == '>') {
        const std::string_view name = frameName(std::string_view(bytes.data(), bytes.size()));
        // A written frame without a known name gets neither a name nor a second space.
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
        // Starts out as null and stays so when the value has no text.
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
    // Walks both lists by one index, which holds only as long as formatParameters() gives every
    // block the same names in the same order. Two values that both lack text compare equal here.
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

// Writes UTF-8 whatever the locale, and by length, so a NUL inside the text does not cut it short.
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
