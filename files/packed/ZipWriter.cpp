// Packed parts: the zip records of a packed folder and the hexadecimal text
// they are written into.

#include "files/packed/ZipWriter.h"
#include "files/packed/HexCodec.h"
#include "files/packed/Intern.h"
#include "files/clsFilesIntern.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PackedPart {

namespace {

// Turns archive bytes into hexadecimal text in a temporary file, and builds the zip records as
// plain byte vectors. Bytes given to put are encoded into a buffer that flush writes out, while
// patch overwrites earlier bytes wherever they now are, in the buffer or the file. Offsets count
// archive bytes, so a text position is twice the offset. A successful commit renames the temporary
// file over the final one; otherwise discard removes it.
constexpr qint64 kBuffer = 1024 * 1024;   // archive bytes held before a write

// Zip fields are little-endian: 0x0102 goes out as 02 01. The wider writers build on this one, low
// half first.
void put16(std::vector<unsigned char> &v, unsigned x)
{
    v.push_back(x & 0xFF);
    v.push_back((x >> 8) & 0xFF);
}
void put32(std::vector<unsigned char> &v, quint32 x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
void put64(std::vector<unsigned char> &v, quint64 x)
{
    put32(v, quint32(x));
    put32(v, quint32(x >> 32));
}

bool isAscii(const QByteArray &s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

// ---- HexWriter ---------------------------------------------------------------------

bool HexWriter::open(const QString &path)
{
    const QFileInfo fi(path);
    m_final = QFile::encodeName(fi.absoluteFilePath());
    const QByteArray dir = QFile::encodeName(fi.absolutePath());
    const QByteArray leaf = QFile::encodeName(fi.fileName());
    // What an earlier pack into this part, killed half-way, left behind.
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        FilesIntern::RemoveLeftovers(dfd, leaf);
        ::close(dfd);
    }
    // Only a name already taken is worth another try; O_EXCL keeps an existing file from being
    // reused.
    for (int attempt = 0; m_fd < 0 && attempt < 100; ++attempt) {
        m_temp = dir + '/' + FilesIntern::TempName(leaf);
        m_fd = ::open(m_temp.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        m_error = errno;
        m_temp.clear();
        return false;
    }
    // Two digits per byte: 1 MiB of archive fills 2 MiB of text.
    m_buf.resize(size_t(2 * kBuffer));
    return true;
}

// Device and inode pairs recognise a file under whatever name it is reached. A final path that
// doesn't exist yet adds none.
std::vector<FileId> HexWriter::identities() const
{
    std::vector<FileId> ids;
    struct stat st;
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0)
        ids.emplace_back(st.st_dev, st.st_ino);
    if (::stat(m_final.constData(), &st) == 0)
        ids.emplace_back(st.st_dev, st.st_ino);
    return ids;
}

bool HexWriter::put(const unsigned char *data, qint64 n)
{
    while (n > 0 && !m_error) {
        // Both the buffer size and m_used are even, so the buffer fills exactly and is flushed at
        // once; room is therefore never zero here.
        const qint64 room = (qint64(m_buf.size()) - m_used) / 2;
        const qint64 c = std::min(room, n);
        EncodeHex(data, c, m_buf.data() + m_used);
        m_used += 2 * c;
        m_offset += c;
        data += c;
        n -= c;
        if (m_used == qint64(m_buf.size()))
            flush();
    }
    return !m_error;
}

// Overwrites bytes already put, starting at archive offset `at`. Each byte is placed on its own,
// so a record may straddle the flushed boundary. With m_flushed at 1048576, byte 1048580 is at
// index 8 of the buffer, and byte 10 at offset 20 of the file. pwrite leaves the position of the
// next sequential write alone.
bool HexWriter::patch(qint64 at, const std::vector<unsigned char> &bytes)
{
    char hex[2];
    for (size_t i = 0; i < bytes.size() && !m_error; ++i) {
        const qint64 pos = at + qint64(i);
        EncodeHex(&bytes[i], 1, hex);
        if (pos >= m_flushed) {
            std::memcpy(m_buf.data() + 2 * (pos - m_flushed), hex, 2);
        } else if (::pwrite(m_fd, hex, 2, off_t(2 * pos)) != 2) {
            m_error = errno ? errno : EIO;
        }
    }
    return !m_error;
}

// The content reaches the disk before the rename, so the final name doesn't point at a partial
// text. On failure m_temp is kept, since discard needs it to remove the file.
bool HexWriter::commit()
{
    flush();
    if (!m_error && FilesIntern::FlushToDisk(m_fd) != 0)
        m_error = errno;
    if (!m_error && ::close(m_fd) != 0)
        m_error = errno;
    m_fd = -1;
    if (!m_error && ::rename(m_temp.constData(), m_final.constData()) != 0)
        m_error = errno;
    if (m_error)
        return false;
    m_temp.clear();
    return true;
}

// Does nothing after a successful commit, which leaves neither a descriptor nor a temporary name.
void HexWriter::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.isEmpty())
        ::unlink(m_temp.constData());
    m_temp.clear();
}

void HexWriter::flush()
{
    const char *p = m_buf.data();
    qint64 n = m_used;
    // A write may take only part of the text, so the rest is offered again.
    while (n > 0 && !m_error) {
        const ssize_t w = ::write(m_fd, p, size_t(n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            m_error = w < 0 ? errno : EIO;
            break;
        }
        p += w;
        n -= w;
    }
    // The buffer now starts at the current offset, which is what patch relies on to find a byte.
    m_flushed = m_offset;
    m_used = 0;
}

// ---- Records -----------------------------------------------------------------------

std::vector<unsigned char> LocalHeader(const ZipItem &it, const ZipRecord &r, bool final)
{
    std::vector<unsigned char> v;
    // The UTF-8 flag is set only if the name survives decoding and encoding unchanged; invalid
    // bytes would come back as replacement characters.
    const bool utf8 = !isAscii(it.name) && QString::fromUtf8(it.name).toUtf8() == it.name;
    put32(v, 0x04034b50);
    put16(v, r.zip64Local ? 45 : 20);
    put16(v, utf8 ? 0x0800 : 0);
    put16(v, 8);
    put16(v, it.dosTime);
    put16(v, it.dosDate);
    // Before `final`, the CRC and compressed size are zero. The header's length is the same either
    // way, so the final one can be patched over the first.
    put32(v, final ? r.crc : 0);
    put32(v, r.zip64Local ? 0xFFFFFFFFu : quint32(final ? r.compSize : 0));
    put32(v, r.zip64Local ? 0xFFFFFFFFu : quint32(it.size));
    put16(v, unsigned(it.name.size()));
    // 20 is the 4-byte field header plus two 64-bit sizes.
    put16(v, r.zip64Local ? 20 : 0);
    v.insert(v.end(), it.name.begin(), it.name.end());
    if (r.zip64Local) {
        put16(v, 1);
        put16(v, 16);
        put64(v, quint64(it.size));
        put64(v, quint64(final ? r.compSize : 0));
    }
    return v;
}

std::vector<unsigned char> CentralHeader(const ZipItem &it, const ZipRecord &r)
{
    // 0xFFFFFFFF itself means "see the zip64 field", so a value equal to it already needs that
    // field.
    const bool bigSizes = r.zip64Local || it.size >= 0xFFFFFFFFLL || r.compSize >= 0xFFFFFFFFLL;
    const bool bigOffset = r.header >= 0xFFFFFFFFLL;
    const bool utf8 = !isAscii(it.name) && QString::fromUtf8(it.name).toUtf8() == it.name;
    std::vector<unsigned char> v;
    put32(v, 0x02014b50);
    put16(v, (3 << 8) | 45);   // made on Unix, so the permissions below count
    put16(v, bigSizes || bigOffset ? 45 : 20);
    put16(v, utf8 ? 0x0800 : 0);
    put16(v, 8);
    put16(v, it.dosTime);
    put16(v, it.dosDate);
    put32(v, r.crc);
    put32(v, bigSizes ? 0xFFFFFFFFu : quint32(r.compSize));
    put32(v, bigSizes ? 0xFFFFFFFFu : quint32(it.size));
    put16(v, unsigned(it.name.size()));
    const bool pieces = !r.pieces.empty() && r.pieces.size() < kMostPieces;
    // Sizes take 4 + 16 bytes, the offset 4 + 8; together they share one field header, hence 20 +
    // 12 - 4 = 28.
    const size_t zip64Len = (bigSizes ? 20 : 0) + (bigOffset ? 12 : 0) - (bigSizes && bigOffset ? 4 : 0);
    put16(v, unsigned(zip64Len + (pieces ? 8 + 4 * r.pieces.size() : 0)));
    put16(v, 0);   // comment
    put16(v, 0);   // disk
    put16(v, 0);   // internal attributes
    // A link is marked the way zip -y does it, which unzip, bsdtar and
    // Python's zipfile make again as a link.
    const quint32 mode = it.dir ? 040755
                         : it.link.isEmpty() ? 0100000 | (it.exec ? 0755 : 0644) : 0120000 | it.mode;
    // Unix mode goes in the high 16 bits; 0x10 is the DOS directory attribute.
    put32(v, (mode << 16) | (it.dir ? 0x10 : 0));
    put32(v, bigOffset ? 0xFFFFFFFFu : quint32(r.header));
    v.insert(v.end(), it.name.begin(), it.name.end());
    if (bigSizes || bigOffset) {
        put16(v, 1);
        // Only values whose 32-bit field holds the marker may appear, in this fixed order: size,
        // compressed size, offset.
        put16(v, (bigSizes ? 16 : 0) + (bigOffset ? 8 : 0));
        if (bigSizes) {
            put64(v, quint64(it.size));
            put64(v, quint64(r.compSize));
        }
        if (bigOffset)
            put64(v, quint64(r.header));
    }
    if (pieces) {
        put16(v, kPiecesId);
        // The length leaves out the field's own 4-byte header: three pieces give 16 here, but 20
        // in the total above.
        put16(v, unsigned(4 + 4 * r.pieces.size()));
        put32(v, r.pieceSize);
        for (quint32 p : r.pieces)
            put32(v, p);
    }
    return v;
}

std::vector<unsigned char> EndRecords(quint64 count, qint64 cdStart, qint64 cdSize)
{
    std::vector<unsigned char> v;
    const bool z64 = count >= 0xFFFF || cdStart >= 0xFFFFFFFFLL || cdSize >= 0xFFFFFFFFLL;
    if (z64) {
        // The zip64 end record directly follows the central directory; the locator below points
        // back to it.
        const qint64 z64Pos = cdStart + cdSize;
        put32(v, 0x06064b50);
        // Counts what follows this field: 2 + 2 + 4 + 4 + 4 × 8 = 44.
        put64(v, 44);
        put16(v, (3 << 8) | 45);
        put16(v, 45);
        put32(v, 0);
        put32(v, 0);
        put64(v, count);
        put64(v, count);
        put64(v, quint64(cdSize));
        put64(v, quint64(cdStart));
        put32(v, 0x07064b50);
        put32(v, 0);
        put64(v, quint64(z64Pos));
        put32(v, 1);
    }
    put32(v, 0x06054b50);
    put16(v, 0);
    put16(v, 0);
    // One value too large turns all of these into markers, sending readers to the zip64 record.
    put16(v, z64 ? 0xFFFF : unsigned(count));
    put16(v, z64 ? 0xFFFF : unsigned(count));
    put32(v, z64 ? 0xFFFFFFFFu : quint32(cdSize));
    put32(v, z64 ? 0xFFFFFFFFu : quint32(cdStart));
    put16(v, 0);
    return v;
}


} // namespace PackedPart
