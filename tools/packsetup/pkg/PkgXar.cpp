// The container: libarchive's xar writer lays out what `installer` and
// `productsign` read, a 28-byte header, the table of contents compressed
// with zlib, then the heap, whose first 20 bytes are the SHA-1 of the
// compressed table (the place `productsign` signs). The members are stored
// as they are: the payload is compressed already, and every reader of xar
// takes stored members.
//
// libarchive's writer (Debian 12's 3.6.2, and its later sources) copies the
// heap from its temporary file 20 bytes too far, past its end and into the
// table that follows it there: the archive ends with 20 stray bytes, which
// 7-Zip reports as data after the archive.
// The file is cut where its own table says the heap ends, which is nothing
// to cut once libarchive is mended.

#include "Pkg.h"
#include "PkgArchive.h"

#include <QDateTime>
#include <QFile>
#include <QXmlStreamReader>

#include <zlib.h>


#include <memory>

namespace Pkg {

namespace {

bool writeData(archive *a, const Member &m, qint64 size, QString &why)
{
    if (m.source.isEmpty()) {
        if (archive_write_data(a, m.bytes.constData(), size_t(m.bytes.size())) != m.bytes.size()) {
            why = archiveError(a, QString::fromUtf8(m.name));
            return false;
        }
        return true;
    }
    QFile in(m.source);
    if (!in.open(QIODevice::ReadOnly)) {
        why = m.source + QStringLiteral(" : ") + in.errorString();
        return false;
    }
    QByteArray buffer(1 << 16, '\0');
    for (qint64 left = size; left > 0;) {
        const qint64 n = in.read(buffer.data(), qMin<qint64>(left, buffer.size()));
        if (n <= 0 || archive_write_data(a, buffer.constData(), size_t(n)) != n) {
            why = n <= 0 ? m.source + QStringLiteral(" : lecture incomplète") : archiveError(a, m.source);
            return false;
        }
        left -= n;
    }
    return true;
}

quint64 be(const QByteArray &b, int at, int n)
{
    quint64 v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

// The end of the heap: the farthest of the table's offsets plus the length
// (or size) beside it. -1 when the table cannot be read.
qint64 heapEnd(const QByteArray &toc)
{
    QXmlStreamReader xml(toc);
    qint64 end = 0, offset = -1, length = -1;
    QStringList path;
    while (!xml.atEnd()) {
        const auto t = xml.readNext();
        if (t == QXmlStreamReader::StartElement) {
            path << xml.name().toString();
            const QString name = path.last();
            const QString owner = path.size() >= 2 ? path[path.size() - 2] : QString();
            if (owner == QLatin1String("data") || owner == QLatin1String("checksum")
                || owner == QLatin1String("ea")) {
                bool ok = false;
                if (name == QLatin1String("offset"))
                    offset = xml.readElementText().toLongLong(&ok);
                else if (name == QLatin1String("length") || (owner == QLatin1String("checksum") && name == QLatin1String("size")))
                    length = xml.readElementText().toLongLong(&ok);
                else
                    continue;
                path.removeLast();
                if (!ok)
                    return -1;
                if (offset >= 0 && length >= 0) {
                    end = qMax(end, offset + length);
                    offset = length = -1;
                }
            }
        } else if (t == QXmlStreamReader::EndElement) {
            path.removeLast();
            offset = length = -1;
        }
    }
    return xml.hasError() ? -1 : end;
}

bool trimTail(const QString &path, QString &why)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) {
        why = path + QStringLiteral(" : ") + f.errorString();
        return false;
    }
    const QByteArray header = f.read(28);
    if (header.size() != 28 || !header.startsWith("xar!")) {
        why = path + QStringLiteral(" : en-tête xar illisible");
        return false;
    }
    const qint64 headerSize = qint64(be(header, 4, 2));
    const quint64 packed = be(header, 8, 8), plain = be(header, 16, 8);
    if (packed > (1u << 30) || plain > (1u << 30) || !f.seek(headerSize)) {
        why = path + QStringLiteral(" : table des matières illisible");
        return false;
    }
    const QByteArray z = f.read(qint64(packed));
    QByteArray toc(int(plain), '\0');
    uLongf size = uLongf(plain);
    if (z.size() != int(packed)
        || uncompress(reinterpret_cast<Bytef *>(toc.data()), &size, reinterpret_cast<const Bytef *>(z.constData()),
                      uLong(z.size())) != Z_OK) {
        why = path + QStringLiteral(" : table des matières illisible");
        return false;
    }
    const qint64 end = heapEnd(toc);
    const qint64 whole = headerSize + qint64(packed) + end;
    if (end < 0 || whole > f.size()) {
        why = path + QStringLiteral(" : table des matières incohérente");
        return false;
    }
    if (whole < f.size() && !f.resize(whole)) {
        why = path + QStringLiteral(" : ") + f.errorString();
        return false;
    }
    return true;
}

} // namespace

bool WriteXar(const std::vector<Member> &members, const QString &path, QString &why)
{
    std::unique_ptr<archive, ArchiveFree> a(archive_write_new());
    if (!a || archive_write_set_format_xar(a.get()) != ARCHIVE_OK
        || archive_write_set_format_option(a.get(), "xar", "compression", "none") != ARCHIVE_OK
        || archive_write_set_format_option(a.get(), "xar", "toc-checksum", "sha1") != ARCHIVE_OK
        || archive_write_set_format_option(a.get(), "xar", "checksum", "sha1") != ARCHIVE_OK
        || archive_write_open_filename(a.get(), QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        why = a ? archiveError(a.get(), path) : QStringLiteral("mémoire insuffisante");
        return false;
    }
    const time_t now = time_t(QDateTime::currentSecsSinceEpoch());
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    for (const Member &m : members) {
        qint64 size = m.bytes.size();
        if (!m.source.isEmpty())
            size = QFile(m.source).size();
        archive_entry_clear(entry.get());
        archive_entry_set_pathname(entry.get(), m.name.constData());
        archive_entry_set_filetype(entry.get(), m.folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry.get(), m.folder ? 0755 : 0644);
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        archive_entry_set_uname(entry.get(), "root");
        archive_entry_set_gname(entry.get(), "wheel");
        archive_entry_set_mtime(entry.get(), now, 0);
        archive_entry_set_size(entry.get(), m.folder ? 0 : size);
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK
            || (!m.folder && !writeData(a.get(), m, size, why))) {
            if (why.isEmpty())
                why = archiveError(a.get(), QString::fromUtf8(m.name));
            return false;
        }
    }
    if (archive_write_close(a.get()) != ARCHIVE_OK) {
        why = archiveError(a.get(), path);
        return false;
    }
    return trimTail(path, why);
}

} // namespace Pkg
