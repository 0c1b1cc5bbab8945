#pragma once
// The zip writer: an archive's records (local and central headers, the end
// records, zip64 where sizes need it) and the hexadecimal text they are
// written into. Takes what Pack knows of each file and its deflated bytes;
// gives the part, replaced whole or not at all.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace PackedPart {

using FileId = std::pair<dev_t, ino_t>;

// The archive written as hexadecimal text into a temporary file beside the
// part, renamed over it by commit(); bytes already written can be patched.
// After a failure error() holds the errno and nothing more is written.
class HexWriter {
public:
    HexWriter() = default;
    ~HexWriter() { discard(); }
    HexWriter(const HexWriter &) = delete;
    HexWriter &operator=(const HexWriter &) = delete;

    // Makes the temporary file, once what an earlier pack into the same part
    // left behind when it was killed is taken away; false with error().
    bool open(const QString &path);
    // The temporary file and the part it will replace, if there is one.
    std::vector<FileId> identities() const;
    qint64 offset() const { return m_offset; }
    int error() const { return m_error; }

    bool put(const unsigned char *data, qint64 n);
    bool put(const std::vector<unsigned char> &v) { return put(v.data(), qint64(v.size())); }
    bool patch(qint64 at, const std::vector<unsigned char> &bytes);
    bool commit();
    void discard();

private:
    void flush();

    QByteArray m_final, m_temp;
    int m_fd = -1;
    int m_error = 0;
    std::vector<char> m_buf;
    qint64 m_used = 0;        // hex characters in the buffer
    qint64 m_offset = 0;      // archive bytes written so far
    qint64 m_flushed = 0;     // archive bytes already in the file
};

// One file of the archive, as its headers describe it.
struct ZipItem {
    QByteArray name;        // relative, "/" between elements
    qint64 size = 0;
    bool exec = false;
    quint16 dosTime = 0, dosDate = 0;
    QByteArray link;        // a symbolic link's target, which is its data
    quint32 mode = 0;       // a link's permission bits
    bool dir = false;       // a folder with nothing to pack in it; `name` ends with "/"
};

// Where and how an entry was written.
struct ZipRecord {
    qint64 header = 0, compSize = 0;
    quint32 crc = 0;
    bool zip64Local = false;   // 64-bit sizes in the local header
    quint32 pieceSize = 0;         // plain size of each piece (kPiecesId), with pieces
    std::vector<quint32> pieces;   // packed size of each piece but the last
};

// Files this large get 64-bit sizes in their local header from the start,
// since their compressed size is only known once written.
constexpr qint64 kZip64Local = 0xF0000000LL;

// The records of a Deflate entry; a local header written before its data is
// not `final` (no checksum or compressed size yet) and is patched afterwards.
std::vector<unsigned char> LocalHeader(const ZipItem &item, const ZipRecord &r, bool final);
std::vector<unsigned char> CentralHeader(const ZipItem &item, const ZipRecord &r);
std::vector<unsigned char> EndRecords(quint64 count, qint64 cdStart, qint64 cdSize);

} // namespace PackedPart
