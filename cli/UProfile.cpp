/*
 * Reads profiles, JSON objects of named parameter values, checks them and applies them to blocks,
 * and writes a block back out as such a document. readProfileFile() guards the opening and the
 * size and passes the bytes to parseProfile(), which tries each value on a scratch block and keeps
 * its text. applyProfile() later sets those texts on the real block, so it relies on that check
 * having passed. profileDocument() goes the other way and leaves out whatever parseProfile() would
 * refuse as a name.
 */
#include "UProfile.h"

#include "UTerminalText.h"
#include "protocol/UParamText.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        // JSON numbers arrive as doubles: 10 and 10.0 both give "10", while -1, 2.5 and 1e9 are
        // refused. The upper bound keeps the cast to qint64 in range.
        if (d >= 0 && d < 1e9 && std::floor(d) == d)
            return QString::number(qint64(d));
    }
    return std::nullopt;
}

// QJsonDocument keeps the last of two equal keys; a profile that names a value
// twice is refused instead. The bytes have parsed as one JSON object already, so
// the scan only has to find where each top-level key starts and ends.
std::optional<QString> duplicateKey(const QByteArray& bytes)
{
    QSet<QString> seen;
    // The outer brace brings this to 1, so depth 1 means directly inside the profile object.
    int depth = 0;
    bool keyNext = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '"') {
            const qsizetype start = i;
            // Strings are skipped as a whole, so braces and commas inside them do not count. A
            // backslash takes the next character with it; otherwise an escaped quote would end the
            // string early.
            for (++i; i < bytes.size() && bytes[i] != '"'; ++i)
                if (bytes[i] == '\\')
                    ++i;
            // A string deeper down, or one standing where a value belongs, is no top-level key.
            if (depth != 1 || !keyNext)
                continue;
            // Cleared so the value is not taken for a key: in {"a":"a"} only the first "a" is
            // recorded.
            keyNext = false;
            // The key as JSON reads it, so "\u0063hannel" and "channel" are one.
            const QString key = QJsonDocument::fromJson('[' + bytes.mid(start, i - start + 1) + ']')
                                    .array()
                                    .at(0)
                                    .toString();
            if (seen.contains(key))
                return key;
            seen.insert(key);
        } else if (c == '{' || c == '[') {
            // True only for the outermost bracket. A nested one clears it, and the next comma at
            // depth 1 sets it again.
            keyNext = ++depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            keyNext = true;
        }
    }
    return std::nullopt;
}

// The two values that are hex digits and so must be JSON strings in a profile.
bool isIdName(const QString& name)
{
    return name == QLatin1String("net_id") || name == QLatin1String("node_id");
}

// A model as an identity carries it, so whatever save wrote reads back:
// printable ASCII before the first "_".
bool isModelText(const QString& text)
{
    // The empty case needs its own test, since all_of() is true for an empty range. A space is
    // allowed.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'_';
    });
}

const QString ModelKey = QStringLiteral("model");

// The false marks an error in the content; readProfileFile() passes true where the file itself
// could not be read.
TProfileResult contentError(const QString& error)
{
    return {std::nullopt, error, false};
}

} // namespace

// Stops at the first error and then returns no profile, so a caller never gets part of one. Syntax
// comes first, then the outer object, then duplicate keys, then each key with its value.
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
    if (const std::optional<QString> twice = duplicateKey(bytes))
        return contentError(QStringLiteral("key %1 appears twice").arg(quoted(*twice)));
    TProfile profile;
    const QJsonObject object = doc.object();
    // Takes the values only to have them checked, and is then dropped. The profile keeps the
    // texts, so it can be applied to a block that is not known yet.
    TParamBlock scratch = defaultParameters();
    // QJsonObject iterates in key order, so the values are checked and stored sorted by name, not
    // in the order of the file.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = quoted(it.key());
        if (it.key() == ModelKey) {
            // toString() gives an empty string for a value that is not a string, so a number or
            // null as the model is refused here too.
            if (!isModelText(it.value().toString()))
                return contentError(
                    QStringLiteral("key %1: give the model as the module names it, e.g. \"NM433\"")
                        .arg(key));
            profile.model = it.value().toString();
            continue;
        }
        const std::string name = it.key().toStdString();
        if (!isSettableName(name))
            return contentError(QStringLiteral("key %1: unknown; known keys: %2, model")
                                    .arg(key, QString::fromStdString(settableNames())));
        // A number would lose what the digits meant: 10 read as hex is 0010.
        if (isIdName(it.key()) && !it.value().isString())
            return contentError(
                QStringLiteral("key %1: give the ID as hex digits in a string, e.g. \"0010\"")
                    .arg(key));
        const std::optional<QString> text = valueText(it.value());
        if (!text)
            return contentError(
                QStringLiteral("key %1: the value must be a string or a whole number").arg(key));
        // setParameter() returns the error text, or nothing when it took the value.
        if (const auto error = setParameter(scratch, name, text->toStdString()))
            return contentError(
                QStringLiteral("key %1: %2").arg(key, QString::fromStdString(*error)));
        profile.values.append({it.key(), *text});
    }
    return {profile, {}};
}

// Sets only the values the profile names; the rest of the block keeps what it held.
void applyProfile(const TProfile& profile, TParamBlock& block)
{
    for (const auto& [name, text] : profile.values)
        setParameter(block, name.toStdString(), text.toStdString());
}

TProfileResult readProfileFile(const QString& path)
{
    const auto unreadable = [](const QString& why) {
        return TProfileResult{std::nullopt, why, true};
    };
    // O_NONBLOCK: opening a FIFO with no writer must not wait for one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return unreadable(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info
    {
    };
    // Asks about the open descriptor, not the path, so the file examined is the file read even if
    // the path is replaced meanwhile. A directory, which can be opened for reading, stops here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return unreadable(QStringLiteral("not a regular file"));
    }
    QFile file;
    // From a successful open on, the QFile owns the descriptor and closes it on every return
    // below; until then each failure closes it by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return unreadable(file.errorString());
    }
    // One byte beyond the limit is enough to notice a larger file without reading all of it; a
    // file of exactly the limit still passes.
    const QByteArray bytes = file.read(MaxProfileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return unreadable(file.errorString());
    if (bytes.size() > MaxProfileBytes)
        return contentError(QStringLiteral("larger than %1 bytes; a profile is a small JSON file")
                                .arg(MaxProfileBytes));
    return parseProfile(bytes);
}

// A profile without a model fits every module; otherwise the names must match exactly, case
// included.
bool fitsModel(const TProfile& profile, const QString& model)
{
    return profile.model.isEmpty() || profile.model == model;
}

// An empty model leaves the key out, because parseProfile() refuses an empty one.
QByteArray profileDocument(const TParamBlock& block, const QString& model)
{
    QJsonObject object;
    if (!model.isEmpty())
        object.insert(ModelKey, model);
    for (const TParamValue& v : formatParameters(block)) {
        const QString name = QString::fromLatin1(v.name.data(), qsizetype(v.name.size()));
        if (!isSettableName(v.name) || !v.text)
            continue; // a code no item names cannot be written back
        const QString text = QString::fromStdString(*v.text);
        // IDs stay strings, as parseProfile() demands, so leading zeros survive; numbers are
        // written as JSON integers.
        object.insert(name,
                      v.kind == TValueKind::Number ? QJsonValue(text.toInt()) : QJsonValue(text));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}
