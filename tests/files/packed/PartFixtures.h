#pragma once
// Small parts for the tests of the unpack's stages: archives made by this
// engine's packer or by libzip, written as a part's text, and patched byte
// by byte where a test needs a damaged one.

#include "files/packed/PackedPart.h"
#include "support/Sandbox.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <zip.h>

namespace Fixtures {

inline QByteArray noise(qsizetype n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    g.fillRange(reinterpret_cast<quint32 *>(b.data()), n / 4);
    return b;
}

inline QByteArray prose(qsizetype n)
{
    static const char *const words[] = {"planning ", "projet ", "tâche ", "ressource ",
                                        "délai ", "jalon\n", "budget ", "équipe "};
    QByteArray b;
    QRandomGenerator g(42);
    while (b.size() < n)
        b += words[g.bounded(8)];
    b.truncate(n);
    return b;
}

inline bool writePart(const QString &path, const QByteArray &archive)
{
    return writeBytes(path, archive.toHex().toUpper());
}

inline QByteArray readArchive(const QString &part)
{
    return QByteArray::fromHex(readBytes(part));
}

// An archive made by libzip of (name, data) pairs, each with `method`.
inline QByteArray libzipArchive(const QString &path, const QList<QPair<QByteArray, QByteArray>> &files,
                                int method)
{
    int err = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        return QByteArray();
    for (const auto &f : files) {
        zip_source_t *src = zip_source_buffer(za, f.second.constData(), zip_uint64_t(f.second.size()), 0);
        const zip_int64_t i = zip_file_add(za, f.first.constData(), src, ZIP_FL_ENC_UTF_8);
        if (i < 0)
            zip_source_free(src);
        else
            zip_set_file_compression(za, zip_uint64_t(i), method, 0);
    }
    if (zip_close(za) != 0) {
        zip_discard(za);
        return QByteArray();
    }
    return readBytes(path);
}

inline quint32 le32(const QByteArray &b, qsizetype at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

inline void setLe32(QByteArray &b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Where the local header and the central record of the entry `name` start;
// -1 when not found.
inline qsizetype localHeader(const QByteArray &archive, const QByteArray &name)
{
    for (qsizetype at = archive.indexOf("PK\x03\x04"); at >= 0; at = archive.indexOf("PK\x03\x04", at + 4))
        if (archive.mid(at + 30, name.size()) == name)
            return at;
    return -1;
}

inline qsizetype centralRecord(const QByteArray &archive, const QByteArray &name)
{
    for (qsizetype at = archive.indexOf("PK\x01\x02"); at >= 0; at = archive.indexOf("PK\x01\x02", at + 4))
        if (archive.mid(at + 46, name.size()) == name)
            return at;
    return -1;
}

// The entry's checksum or plain size changed by `delta` in both of its
// headers, so that the archive stays consistent but for its data.
enum class Field { Crc, Size };
inline void patchEntry(QByteArray &archive, const QByteArray &name, Field field, quint32 delta)
{
    const qsizetype local = localHeader(archive, name), central = centralRecord(archive, name);
    const qsizetype l = local + (field == Field::Crc ? 14 : 22), c = central + (field == Field::Crc ? 16 : 24);
    if (le32(archive, l) != 0 && le32(archive, l) != 0xFFFFFFFFu)
        setLe32(archive, l, le32(archive, l) + delta);
    setLe32(archive, c, le32(archive, c) + delta);
}

} // namespace Fixtures
