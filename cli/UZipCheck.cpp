/*
 * Walks the zip's central directory and stops at the first damaged part. zipXmlDamage finds the
 * directory through the end record, follows each entry to its data, unpacks it and compares the
 * size. XML parts are then parsed as well, since a part cut short before it was packed still
 * unpacks to its recorded size.
 */
#include "UZipCheck.h"

#include <QXmlStreamReader>

#include <zlib.h>

namespace {

// Little-endian: the bytes 50 4b 05 06 give 0x06054b50. There is no bounds check, so callers test
// the range first.
quint32 le(const QByteArray& bytes, qsizetype at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes[at + i]);
    return value;
}

// A raw deflate stream, or nothing when it is not one or not `size` long.
std::optional<QByteArray> inflated(const char* data, qsizetype length, quint32 size)
{
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    z_stream z{};
    // Negative window bits mean raw deflate, without the zlib header, as zip stores it.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = uInt(length);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(size);
    const int status = inflate(&z, Z_FINISH);
    // Data longer than `size` runs out of room before the stream's end; shorter data fails the
    // comparison.
    const bool whole = status == Z_STREAM_END && z.total_out == size;
    inflateEnd(&z);
    return whole ? std::optional(out) : std::nullopt;
}

bool wellFormed(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

} // namespace

std::optional<QString> zipXmlDamage(const QByteArray& zip)
{
    // The end record: 22 bytes, no comment.
    const qsizetype end = zip.size() - 22;
    if (end < 0 || le(zip, end, 4) != 0x06054b50)
        return QStringLiteral("no zip directory");
    const quint32 entries = le(zip, end + 10, 2);
    qsizetype at = le(zip, end + 16, 4);
    for (quint32 i = 0; i < entries; ++i) {
        if (at + 46 > zip.size() || le(zip, at, 4) != 0x02014b50)
            return QStringLiteral("a broken zip directory");
        const quint32 method = le(zip, at + 10, 2);
        const quint32 packed = le(zip, at + 20, 4), size = le(zip, at + 24, 4);
        const quint32 nameLength = le(zip, at + 28, 2);
        const qsizetype local = le(zip, at + 42, 4);
        const QString name = QString::fromUtf8(zip.mid(at + 46, nameLength));
        // Past the fixed 46 bytes, the name, the extra field and the comment.
        at += 46 + nameLength + le(zip, at + 30, 2) + le(zip, at + 32, 2);
        if (local + 30 > zip.size() || le(zip, local, 4) != 0x04034b50)
            return QStringLiteral("%1: no such part").arg(name);
        // The local header has its own name and extra lengths, which may differ from the
        // directory's.
        const qsizetype data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
        if (data + qsizetype(packed) > zip.size())
            return QStringLiteral("%1: cut short").arg(name);
        // 0 is stored, 8 is deflate; another method is reported as damage.
        const std::optional<QByteArray> part = method == 0 ? std::optional(zip.mid(data, packed))
                                               : method == 8
                                                   ? inflated(zip.constData() + data, packed, size)
                                                   : std::nullopt;
        if (!part || part->size() != qsizetype(size))
            return QStringLiteral("%1: does not inflate").arg(name);
        if ((name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".rels"))) &&
            !wellFormed(*part))
            return QStringLiteral("%1: cut short").arg(name);
    }
    return std::nullopt;
}
