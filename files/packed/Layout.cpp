// The layout: the part's central directory read once, by this engine, then
// seen through libzip for what libzip decides (names' encoding, encryption,
// the methods it can read), and the local headers checked against it.

#include "files/packed/Layout.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace PackedPart {

namespace {

quint16 le16(const unsigned char *p) { return quint16(p[0] | (p[1] << 8)); }
quint32 le32(const unsigned char *p) { return quint32(le16(p)) | (quint32(le16(p + 2)) << 16); }
quint64 le64(const unsigned char *p) { return quint64(le32(p)) | (quint64(le32(p + 4)) << 32); }

bool hasSig(const unsigned char *p, unsigned char a, unsigned char b)
{
    return p[0] == 'P' && p[1] == 'K' && p[2] == a && p[3] == b;
}

// Walks the records of an extra field. A record whose length runs past the
// field is damage; a tail too short to hold a record header is padding
// (alignment tools leave it), and goes to `tail`.
bool walkExtra(const unsigned char *f, qint64 len, qint64 &tail,
               const std::function<bool(quint16 id, const unsigned char *data, quint16 size)> &record)
{
    qint64 x = 0;
    for (; x + 4 <= len;) {
        const quint16 id = le16(f + x), sz = le16(f + x + 2);
        if (x + 4 + sz > len)
            return false;
        if (record && !record(id, f + x + 4, sz))
            return false;
        x += 4 + sz;
    }
    tail = len - x;
    return true;
}

// Where the central directory lies, from the end records (zip64 ones
// included).
struct Extent {
    quint64 count = 0, size = 0, offset = 0;
};

bool findDirectory(HexReader &reader, qint64 archiveSize, Extent &cd)
{
    const qint64 tailLen = std::min<qint64>(archiveSize, 65535 + 22);
    std::vector<unsigned char> tail(static_cast<size_t>(tailLen));
    if (tailLen < 22 || !reader.readAt(archiveSize - tailLen, tailLen, tail.data()))
        return false;
    qint64 i = tailLen - 22;
    for (; i >= 0; --i)
        if (hasSig(&tail[size_t(i)], 5, 6) && i + 22 + le16(&tail[size_t(i) + 20]) <= tailLen)
            break;
    if (i < 0)
        return false;
    const unsigned char *e = &tail[size_t(i)];
    const qint64 eocd = archiveSize - tailLen + i;
    cd.count = le16(e + 10);
    cd.size = le32(e + 12);
    cd.offset = le32(e + 16);
    qint64 limit = eocd;
    unsigned char loc[20], z64[56];
    if (eocd >= 20 && reader.readAt(eocd - 20, 20, loc) && hasSig(loc, 6, 7)) {
        const quint64 z64Pos = le64(loc + 8);
        if (z64Pos > quint64(eocd - 20) || !reader.readAt(qint64(z64Pos), 56, z64)
            || !hasSig(z64, 6, 6))
            return false;
        cd.count = le64(z64 + 32);
        cd.size = le64(z64 + 40);
        cd.offset = le64(z64 + 48);
        limit = qint64(z64Pos);
    }
    return cd.offset <= quint64(limit) && cd.size <= quint64(limit) - cd.offset
           && cd.count <= cd.size / 46;
}

// The central record at `pos` into `r`; `next` is where the following one
// starts. The stray bytes that end its extra field go to `padding`; the
// field is read into `extra`, reused from one record to the next.
bool readRecord(HexReader &reader, qint64 pos, qint64 cdEnd, qint64 archiveSize, EntryRecord &r,
                qint64 &next, std::vector<unsigned char> &extra,
                std::vector<std::pair<qint64, qint64>> &padding)
{
    unsigned char h[46];
    if (pos + 46 > cdEnd || !reader.readAt(pos, 46, h) || !hasSig(h, 1, 2))
        return false;
    quint64 usize = le32(h + 24), csize = le32(h + 20), lho = le32(h + 42);
    const qint64 nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    extra.resize(size_t(extraLen));
    if (!reader.readAt(pos + 46 + nameLen, extraLen, extra.data()))
        return false;
    qint64 pad = 0;
    const bool wellFormed = walkExtra(
        extra.data(), extraLen, pad, [&](quint16 id, const unsigned char *f, quint16 sz) {
            // A record of that id not in our form is another tool's.
            if (id == kPiecesId && sz >= 8 && sz % 4 == 0) {
                r.pieceSize = le32(f);
                r.pieces.resize(sz / 4 - 1);
                for (size_t p = 0; p < r.pieces.size(); ++p)
                    r.pieces[p] = le32(f + 4 + 4 * p);
            }
            if (id != 1)
                return true;
            int used = 0;
            for (quint64 *field : {&usize, &csize, &lho}) {
                if (*field != 0xFFFFFFFFu)
                    continue;
                if (used + 8 > sz)
                    return false;
                *field = le64(f + used);
                used += 8;
            }
            return true;
        });
    if (!wellFormed)
        return false;
    const qint64 extraEnd = pos + 46 + nameLen + extraLen;
    if (pad > 0)
        padding.emplace_back(extraEnd - pad, extraEnd);
    if (lho > quint64(archiveSize) || csize > quint64(archiveSize) || usize > quint64(1) << 62)
        return false;
    r.header = qint64(lho);
    r.compSize = qint64(csize);
    r.size = qint64(usize);
    r.crc = le32(h + 16);
    r.flags = le16(h + 8);
    r.method = le16(h + 10);
    r.unixMode = (h[5] == ZIP_OPSYS_UNIX);
    r.mode = le32(h + 38) >> 16;
    r.name.resize(nameLen);
    if (!reader.readAt(pos + 46, nameLen, reinterpret_cast<unsigned char *>(r.name.data())))
        return false;
    next = extraEnd + commentLen;
    return true;
}

bool readRecords(HexReader &reader, qint64 archiveSize, Directory &dir,
                 std::vector<std::pair<qint64, qint64>> &padding)
{
    dir.entries.clear();
    Extent cd;
    if (!findDirectory(reader, archiveSize, cd))
        return false;
    qint64 pos = qint64(cd.offset);
    const qint64 cdEnd = pos + qint64(cd.size);
    std::vector<unsigned char> extra;
    dir.entries.reserve(size_t(cd.count));
    for (quint64 k = 0; k < cd.count; ++k) {
        dir.entries.emplace_back();
        if (!readRecord(reader, pos, cdEnd, archiveSize, dir.entries.back(), pos, extra, padding))
            return false;
    }
    if (pos > cdEnd)
        return false;
    dir.centralStart = qint64(cd.offset);
    return true;
}

// The entry's kind from its name and its Unix type, once its name is known
// good. False for a device, pipe or other kind.
bool setKind(EntryRecord &e)
{
    e.kind = e.folderName ? EntryRecord::Folder : EntryRecord::File;
    if (e.unixMode) {
        switch (e.mode & 0170000) {
        case 0: case 0100000: break;
        case 0040000: e.kind = EntryRecord::Folder; break;
        case 0120000: e.kind = EntryRecord::Link; break;
        default: return false;
        }
        e.exec = e.kind == EntryRecord::File && (e.mode & 0111);
    }
    return true;
}

} // namespace

Outcome ReadDirectory(HexText &text, Directory &dir)
{
    HexReader reader(text);
    std::vector<std::pair<qint64, qint64>> padding;
    if (!readRecords(reader, text.size(), dir, padding))
        return text.fault().ok() ? failure(Fault::NotZip) : text.fault();
    text.setPadding(std::move(padding));
    return Outcome();
}

Outcome OpenDirectory(HexText &text, const QString &hexPath, Directory &dir)
{
    const Outcome o = text.open(hexPath);
    return o.ok() ? ReadDirectory(text, dir) : o;
}

Outcome RefuseControlNames(const Directory &dir)
{
    for (const EntryRecord &e : dir.entries)
        if (HasControl(e.name))
            return failure(Fault::BadName, e.name);
    return Outcome();
}

Outcome DescribeEntries(zip_t *za, Directory &dir, const EntryCheck &check,
                        const EntriesCheck &together)
{
    if (zip_get_num_entries(za, 0) != zip_int64_t(dir.entries.size()))
        return failure(Fault::NotZip);
    for (size_t i = 0; i < dir.entries.size(); ++i) {
        EntryRecord &e = dir.entries[i];
        zip_stat_t st;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)
            || !(st.valid & ZIP_STAT_SIZE) || st.size != quint64(e.size))
            return failure(Fault::NotZip);
        e.index = quint64(i);
        const QByteArray name(st.name);
        if (!SafeEntryName(name, e.path, e.folderName))
            return failure(Fault::BadName, name);
        if (!setKind(e))
            return failure(Fault::SpecialEntry, e.path);
        e.encrypted = ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
                      || (e.flags & 1);
        e.readable = !(st.valid & ZIP_STAT_COMP_METHOD)
                     || zip_compression_method_supported(st.comp_method, 0);
        if (check)
            if (const Outcome o = check(e); !o.ok())
                return o;
    }
    return together ? together(dir.entries) : Outcome();
}

bool LocateEntries(HexReader &reader, Directory &dir)
{
    std::vector<EntryRecord> &records = dir.entries;
    std::vector<size_t> order(records.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return records[a].header < records[b].header; });
    qint64 previousEnd = 0;
    for (size_t i : order) {
        EntryRecord &s = records[i];
        unsigned char h[30];
        if (s.header < previousEnd || !reader.readAt(s.header, 30, h) || !hasSig(h, 3, 4)
            || le16(h + 8) != s.method || le16(h + 26) != s.name.size())
            return false;
        QByteArray name(s.name.size(), Qt::Uninitialized);
        if (!reader.readAt(s.header + 30, name.size(), reinterpret_cast<unsigned char *>(name.data()))
            || name != s.name)
            return false;
        // Without a data descriptor the local header repeats the checksum
        // and sizes (zip tools writing to a pipe put a size there anyway).
        const quint32 lcsize = le32(h + 18), lsize = le32(h + 22);
        if (!(le16(h + 6) & 8)
            && (le32(h + 14) != s.crc
                || (lcsize != 0xFFFFFFFFu && lcsize != quint64(s.compSize))
                || (lsize != 0xFFFFFFFFu && lsize != quint64(s.size))))
            return false;
        std::vector<unsigned char> extra(le16(h + 28));
        qint64 pad = 0;
        if (!reader.readAt(s.header + 30 + name.size(), qint64(extra.size()), extra.data())
            || !walkExtra(extra.data(), qint64(extra.size()), pad, {}))
            return false;
        s.end = s.header + 30 + le16(h + 26) + le16(h + 28) + s.compSize;
        s.data = s.end - s.compSize;
        if (s.end > dir.centralStart)
            return false;
        previousEnd = s.end;
    }
    return true;
}

Outcome LibzipFault(HexText &text, zip_error_t *err, const QByteArray &path)
{
    Outcome o = text.fault();
    if (!o.ok())
        return o;
    switch (zip_error_code_zip(err)) {
    case ZIP_ER_MEMORY: return failure(Fault::Internal, path, ENOMEM);
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return failure(Fault::Encrypted, path);
    case ZIP_ER_COMPNOTSUPP: return failure(Fault::Unsupported, path);
    default: return failure(Fault::Corrupt, path);
    }
}

// Where the link leads decides whether the part is taken, so its target is
// read and checked before anything is written.
Outcome ReadLinkTarget(zip_t *za, HexText &text, EntryRecord &e)
{
    zip_file_t *zf = zip_fopen_index(za, e.index, 0);
    if (!zf)
        return LibzipFault(text, zip_get_error(za), e.path);
    QByteArray target(e.size + 1, Qt::Uninitialized);
    const zip_int64_t r = zip_fread(zf, target.data(), zip_uint64_t(target.size()));
    Outcome o;
    if (r < 0)
        o = LibzipFault(text, zip_file_get_error(zf), e.path);
    zip_fclose(zf);
    if (!o.ok())
        return o;
    if (r > e.size)
        return failure(Fault::TooLarge, e.path);
    target.truncate(qsizetype(r));
    if (r != e.size || quint32(crc32(0, reinterpret_cast<const Bytef *>(target.constData()), uInt(r))) != e.crc
        || target.contains('\0'))
        return failure(Fault::Corrupt, e.path);
    e.link = target;
    return Outcome();
}

Outcome ReadUnpackLayout(HexText &text, Directory &dir, const EntryCheck &check,
                         const EntriesCheck &together)
{
    if (Outcome o = ReadDirectory(text, dir); !o.ok())
        return o;
    if (Outcome o = RefuseControlNames(dir); !o.ok())
        return o;
    // The local headers are read on a second thread while libzip reads
    // the directory: both cores work from the start. LocateEntries only
    // writes where the data lies, which nothing reads meanwhile.
    enum { Unknown, Apart, Overlapping } located = Unknown;
    const auto locate = [&] {
        try {
            HexReader own(text);
            own.setQuiet();
            located = LocateEntries(own, dir) ? Apart : Overlapping;
        } catch (...) {
            located = Overlapping;
        }
    };
    std::thread headers;
    try {
        headers = std::thread(locate);
    } catch (...) {
    }
    struct Joiner {
        std::thread &t;
        ~Joiner() { if (t.joinable()) t.join(); }
    } joiner{headers};
    HexReader reader(text);
    Outcome o;
    zip_t *za = reader.openArchive(o);
    if (za)
        o = DescribeEntries(za, dir, check, together);
    if (headers.joinable())
        headers.join();
    else
        locate();
    if (!za)
        return o;
    // Read again in order, for the fault to be the one reported.
    if (o.ok() && located != Apart && !LocateEntries(reader, dir))
        o = text.fault().ok() ? failure(Fault::NotZip) : text.fault();
    for (size_t i = 0; o.ok() && i < dir.entries.size(); ++i)
        if (dir.entries[i].kind == EntryRecord::Link)
            o = ReadLinkTarget(za, text, dir.entries[i]);
    zip_discard(za);
    return o;
}

// The size check reads the directory alone.
Outcome DeclaredSize(const QString &hexPath, qint64 &bytes)
{
    bytes = 0;
    try {
        HexText text;
        Directory dir;
        if (const Outcome read = OpenDirectory(text, hexPath, dir); !read.ok())
            return read;
        for (const EntryRecord &e : dir.entries)
            if (!e.name.endsWith('/') && e.size > 0)
                bytes += std::min<qint64>(e.size, qint64(1) << 50);
        return Outcome();
    } catch (...) {
        return failure(Fault::Internal, QByteArray(), ENOMEM);
    }
}

} // namespace PackedPart
