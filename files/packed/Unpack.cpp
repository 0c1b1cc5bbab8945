// Packed parts: unpacking. The part is checked whole (digits, archive,
// names, what is already in the destination), then entries are inflated on
// worker threads into temporary files beside their targets, and only when
// every one has passed its checksum are they renamed into place.

#include "files/packed/Intern.h"
#include "files/packed/HexSource.h"
#include "files/packed/Walker.h"
#include "files/SafePath.h"
#include "files/packed/Output.h"
#include "files/clsFilesIntern.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <condition_variable>
#include <cerrno>
#include <fcntl.h>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace PackedPart {

namespace {

// Stored and Deflate entries are read straight from the text, a chunk of
// this many archive bytes at a time; entries of other methods go through
// libzip.
constexpr qint64 kChunk = 1024 * 1024;

// Entries are inflated whole by libdeflate, several times faster than
// zlib's stream, while their packed and plain bytes fit what is left of
// this memory, shared by all workers; the others go a piece at a time
// (inflatePieces), or stream through zlib in chunks, so that memory never
// follows the size of an entry. An entry just under the budget sets a run's
// peak, so the budget stays well below the 64 MiB a whole installation may
// take.
constexpr qint64 kWholeMemory = 28 * 1024 * 1024;

// What a worker keeps of its buffers after a large entry: enough for the
// files most products are made of, without holding on to the rare large
// one's memory for the rest of the part.
constexpr qint64 kKeptMemory = 4 * 1024 * 1024;

struct Entry {
    zip_uint64_t index = 0;
    QByteArray path;        // relative, "/" between elements, no trailing "/"
    bool dir = false;
    bool exec = false;
    bool isLink = false;
    QByteArray link;        // a link's target, once read
    qint64 size = 0;
    qint64 compSize = 0;
    quint32 crc = 0;
    quint16 method = 0;
    qint64 data = 0;        // where its data starts in the archive
    quint32 pieceSize = 0;  // how it was packed (kPiecesId), when known
    std::vector<quint32> pieces;
    QByteArray temp;        // the temporary name beside the target, once made
    bool direct = false;    // written under its own name, in a folder nobody sees yet
};

Outcome readEntries(zip_t *za, std::vector<Entry> &entries)
{
    const zip_int64_t n = zip_get_num_entries(za, 0);
    QSet<QByteArray> paths;
    QHash<QByteArray, QByteArray> folders;   // folder -> an entry below it
    QHash<QString, QByteArray> folded;       // as macOS sees a name -> the name
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)
            || !(st.valid & ZIP_STAT_SIZE) || st.size > quint64(1) << 62)
            return failure(Fault::NotZip);
        Entry e;
        e.index = zip_uint64_t(i);
        e.size = qint64(st.size);
        const QByteArray name(st.name);
        if (!SafeEntryName(name, e.path, e.dir))
            return failure(Fault::BadName, name);
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(za, e.index, 0, &opsys, &attr) == 0
            && opsys == ZIP_OPSYS_UNIX) {
            const zip_uint32_t mode = attr >> 16;
            switch (mode & 0170000) {
            case 0: case 0100000: break;
            case 0040000: e.dir = true; break;
            case 0120000: e.isLink = true; break;
            default: return failure(Fault::SpecialEntry, e.path);
            }
            e.exec = !e.dir && (mode & 0111);
        }
        // A folder holds no data: an entry that says folder and carries
        // bytes is damaged, and its bytes would never be inflated or checked.
        if (e.dir && (e.size != 0 || e.isLink))
            return failure(Fault::Corrupt, e.path);
        // A link's data is its target: a path, no longer than the systems take.
        if (e.isLink && (e.size == 0 || e.size >= 1024))
            return failure(Fault::Corrupt, e.path);
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return failure(Fault::Encrypted, e.path);
        if (!e.dir && (st.valid & ZIP_STAT_COMP_METHOD)
            && !zip_compression_method_supported(st.comp_method, 0))
            return failure(Fault::Unsupported, e.path);
        if (paths.contains(e.path))
            return failure(Fault::Duplicate, e.path);
        paths.insert(e.path);
        for (int s = e.path.indexOf('/');; s = e.path.indexOf('/', s + 1)) {
            const QByteArray path = s < 0 ? e.path : e.path.left(s);
            if (s >= 0) {
                // A folder met before was checked then.
                if (folders.contains(path))
                    continue;
                folders.insert(path, e.path);
            }
            // Names a macOS volume holds as one would land on one file.
            const QString key = FoldedName(path);
            const auto found = folded.constFind(key);
            if (found == folded.constEnd())
                folded.insert(key, path);
            else if (*found != path)
                return failure(Fault::Duplicate, path, 0, *found);
            if (s < 0)
                break;
        }
        entries.push_back(e);
    }
    for (const Entry &e : entries) {
        if (e.isLink && folders.contains(e.path))
            return failure(Fault::ThroughLink, folders.value(e.path), 0, e.path);
        if (!e.dir && folders.contains(e.path))
            return failure(Fault::Conflict, folders.value(e.path), 0, e.path);
    }
    return Outcome();
}

// What the destination already holds must let every entry land where its
// name says: no link on the way, no file where a folder is needed, no folder
// where a file goes. The folders to make are gathered on the way.
Outcome checkDestination(int rootFd, const std::vector<Entry> &entries,
                         std::vector<QByteArray> &toMake)
{
    QHash<QByteArray, bool> seen;   // a folder on the way -> missing
    struct stat st;
    for (const Entry &e : entries) {
        // Below a missing folder, everything is missing.
        bool missing = false;
        for (int s = e.path.indexOf('/'); s >= 0; s = e.path.indexOf('/', s + 1)) {
            const QByteArray prefix = e.path.left(s);
            const auto found = seen.constFind(prefix);
            if (found != seen.constEnd()) {
                missing = *found;
                continue;
            }
            if (missing || ::fstatat(rootFd, prefix.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (!missing && errno != ENOENT)
                    return failure(Fault::WriteFailed, prefix, errno);
                missing = true;
                toMake.push_back(prefix);
            } else if (S_ISLNK(st.st_mode)) {
                return failure(Fault::ThroughLink, e.path, 0, prefix);
            } else if (!S_ISDIR(st.st_mode)) {
                return failure(Fault::Conflict, e.path, 0, prefix);
            }
            seen.insert(prefix, missing);
        }
        if (missing || ::fstatat(rootFd, e.path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!missing && errno != ENOENT)
                return failure(Fault::WriteFailed, e.path, errno);
            if (e.dir && !seen.contains(e.path)) {
                seen.insert(e.path, true);
                toMake.push_back(e.path);
            }
        } else if (e.dir && S_ISLNK(st.st_mode)) {
            return failure(Fault::ThroughLink, e.path, 0, e.path);
        } else if (e.dir != bool(S_ISDIR(st.st_mode))) {
            return failure(Fault::Conflict, e.path, 0, e.path);
        } else if (e.dir) {
            seen.insert(e.path, false);
        }
    }
    // A parent sorts before its children.
    std::sort(toMake.begin(), toMake.end());
    return Outcome();
}

Outcome entryError(HexText &text, zip_error_t *err, const QByteArray &path);

// A link's target is the entry's data, read and checked before anything is
// written: where the link leads decides whether the part is taken.
Outcome readLinkTarget(zip_t *za, HexText &text, Entry &e)
{
    zip_file_t *zf = zip_fopen_index(za, e.index, 0);
    if (!zf)
        return entryError(text, zip_get_error(za), e.path);
    QByteArray target(e.size + 1, Qt::Uninitialized);
    const zip_int64_t r = zip_fread(zf, target.data(), zip_uint64_t(target.size()));
    Outcome o;
    if (r < 0)
        o = entryError(text, zip_file_get_error(zf), e.path);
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

// Every link of the part must lead inside the destination, as the folder
// will stand once the part is in: the part's own entries, then what the
// destination already holds (its links followed too).
Outcome checkLinks(int rootFd, const std::vector<Entry> &entries)
{
    QHash<QByteArray, Node> planned;
    bool any = false;
    for (const Entry &e : entries) {
        Node node;
        node.kind = e.isLink ? Node::Link : e.dir ? Node::Folder : Node::File;
        node.target = e.link;
        planned.insert(e.path, node);
        for (int s = e.path.indexOf('/'); s >= 0; s = e.path.indexOf('/', s + 1))
            planned.insert(e.path.left(s), Node{Node::Folder, {}});
        any = any || e.isLink;
    }
    if (!any)
        return Outcome();
    const auto lookup = [&](const QByteArray &path) {
        const auto found = planned.constFind(path);
        if (found != planned.constEnd())
            return *found;
        Node node;
        struct stat st;
        if (::fstatat(rootFd, path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return node;
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            const ssize_t n = ::readlinkat(rootFd, path.constData(), buf, sizeof buf);
            node.kind = Node::Link;
            if (n > 0 && n < ssize_t(sizeof buf))
                node.target = QByteArray(buf, int(n));
        } else {
            node.kind = S_ISDIR(st.st_mode) ? Node::Folder : Node::File;
        }
        return node;
    };
    for (const Entry &e : entries) {
        if (!e.isLink)
            continue;
        const Reach reach = FollowLink(e.path, e.link, lookup, false);
        if (reach == Reach::Outside || reach == Reach::Loop)
            return failure(Fault::LinkOutside, e.path, 0, e.link);
    }
    return Outcome();
}

Outcome entryError(HexText &text, zip_error_t *err, const QByteArray &path)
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

struct Shared {
    Shared(HexText &t, int fd, std::vector<Entry> &e, const std::vector<size_t> &o,
           const QSet<QByteArray> &n)
        : text(t), rootFd(fd), entries(e), order(o), names(n)
    {
    }
    HexText &text;
    int rootFd;
    std::vector<Entry> &entries;
    const std::vector<size_t> &order;
    const QSet<QByteArray> &names;
    std::atomic<size_t> next{0};
    std::atomic<qint64> written{0};
    FirstFault fault;
    std::atomic<qint64> wholeLeft{0};   // for entries inflated whole, all workers
    bool flush = false;
    int workers = 1;         // at work at once, each with its own walker
    const StagedNames *staged = nullptr;
    int earlierFd = -1;      // the version being replaced, or -1
    mode_t mask = 022;       // what the creation mask takes from new files
    uid_t owner = 0;         // of the new files
    const std::atomic<bool> *cancel = nullptr;
};

// One worker's reusable buffers: touching fresh memory costs more than
// inflating into memory already used.
struct Buffers {
    // Packed and plain bytes: a chunk each for streamed entries, a piece
    // each for entries in pieces, or a whole entry. One entry at a time
    // uses them, so every road shares the same two.
    Scratch in, out;
    Scratch hex;
    std::vector<unsigned char> earlier;   // pieces of an earlier file
    libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
    z_stream stream{};
    bool streamReady = false;
    Buffers() = default;
    ~Buffers()
    {
        libdeflate_free_decompressor(inflater);
        if (streamReady)
            inflateEnd(&stream);
    }
    Buffers(const Buffers &) = delete;
    Buffers &operator=(const Buffers &) = delete;
};

// Archive bytes [pos, pos + n) decoded into `out`, a chunk at a time so that
// the text read for them stays small.
bool decodeRange(HexText &text, qint64 pos, qint64 n, unsigned char *out, Scratch &hex)
{
    for (qint64 done = 0; done < n;) {
        const qint64 c = std::min(kChunk, n - done);
        if (!text.decode(pos + done, c, out + done, hex))
            return false;
        done += c;
    }
    return true;
}

Outcome writeChecked(Shared &sh, Entry &e, EntryOutput &out, const unsigned char *data, qint64 n)
{
    if (!out.write(data, n))
        return failure(Fault::WriteFailed, e.path, errno);
    sh.written.fetch_add(n, std::memory_order_relaxed);
    return Outcome();
}

// A Deflate entry inflated in one go and checked against its declared size
// and checksum.
Outcome inflateWhole(Shared &sh, Entry &e, EntryOutput &out, Buffers &b)
{
    if (!b.inflater)
        return failure(Fault::Internal, e.path, ENOMEM);
    unsigned char *packed = b.in.get(e.compSize);
    unsigned char *plain = b.out.get(e.size);
    if (!decodeRange(sh.text, e.data, e.compSize, packed, b.hex))
        return sh.text.fault();
    size_t actual = 0;
    switch (libdeflate_deflate_decompress(b.inflater, packed, size_t(e.compSize), plain,
                                          size_t(e.size), &actual)) {
    case LIBDEFLATE_SUCCESS: break;
    case LIBDEFLATE_INSUFFICIENT_SPACE: return failure(Fault::TooLarge, e.path);
    default: return failure(Fault::Corrupt, e.path);
    }
    if (qint64(actual) != e.size || libdeflate_crc32(0, plain, actual) != e.crc)
        return failure(Fault::Corrupt, e.path);
    return writeChecked(sh, e, out, plain, e.size);
}

// A stored entry copied a chunk at a time.
Outcome copyStored(Shared &sh, Entry &e, EntryOutput &out, Buffers &b)
{
    if (e.compSize > e.size)
        return failure(Fault::TooLarge, e.path);
    if (e.compSize < e.size)
        return failure(Fault::Corrupt, e.path);
    unsigned char *chunk = b.in.get(kChunk);
    quint32 crc = 0;
    for (qint64 done = 0; done < e.size && !sh.fault.failed();) {
        const qint64 c = std::min(kChunk, e.size - done);
        if (!sh.text.decode(e.data + done, c, chunk, b.hex))
            return sh.text.fault();
        crc = libdeflate_crc32(crc, chunk, size_t(c));
        Outcome o = writeChecked(sh, e, out, chunk, c);
        if (!o.ok())
            return o;
        done += c;
    }
    if (!sh.fault.failed() && crc != e.crc)
        return failure(Fault::Corrupt, e.path);
    return Outcome();
}

// Incompressible files are packed as Deflate streams of stored blocks: their
// bytes are written straight from the decoded text, without going through
// an inflater. False in `stored` when the stream holds another kind of
// block; whatever was written is then taken back, for another road.
Outcome copyStoredBlocks(Shared &sh, Entry &e, EntryOutput &out, Buffers &b, bool &stored)
{
    stored = true;
    unsigned char *in = b.in.get(kChunk);
    qint64 pos = e.data, left = e.compSize;   // still to decode
    qint64 cur = 0, have = 0;                 // decoded, in `in`
    qint64 total = 0;
    quint32 crc = 0;
    std::vector<iovec> pending;
    const auto flush = [&]() -> bool {
        const bool done = out.write(pending.data(), int(pending.size()));
        pending.clear();
        return done;
    };
    // At least `need` decoded bytes from `cur` on; on failure, `why` says
    // what failed.
    Outcome why;
    const auto ensure = [&](qint64 need) -> bool {
        while (have - cur < need) {
            if (left == 0) {
                why = failure(Fault::Corrupt, e.path);   // the data ends inside a block
                return false;
            }
            if (!flush()) {
                why = failure(Fault::WriteFailed, e.path, errno);
                return false;
            }
            std::memmove(in, in + cur, size_t(have - cur));
            have -= cur;
            cur = 0;
            const qint64 c = std::min(kChunk - have, left);
            if (!sh.text.decode(pos, c, in + have, b.hex)) {
                why = sh.text.fault();
                return false;
            }
            pos += c;
            left -= c;
            have += c;
        }
        return true;
    };
    for (;;) {
        // The block's type first: a short stream of another kind is not
        // damaged for all that.
        if (!ensure(1))
            return why;
        if ((in[cur] >> 1) & 3) {
            // Another kind of block: this road is not for this entry.
            stored = false;
            if (total > 0) {
                sh.written.fetch_sub(total, std::memory_order_relaxed);
                if (!out.restart())
                    return failure(Fault::WriteFailed, e.path, errno);
            }
            return Outcome();
        }
        if (!ensure(5))
            return why;
        const unsigned char *h = in + cur;
        const qint64 len = h[1] | (h[2] << 8);
        if ((len ^ (h[3] | (h[4] << 8))) != 0xFFFF)
            return failure(Fault::Corrupt, e.path);
        const bool last = h[0] & 1;
        cur += 5;
        if (total + len > e.size)
            return failure(Fault::TooLarge, e.path);
        for (qint64 rest = len; rest > 0;) {
            if (!ensure(1))
                return why;
            const qint64 n = std::min(rest, have - cur);
            crc = libdeflate_crc32(crc, in + cur, size_t(n));
            pending.push_back(iovec{in + cur, size_t(n)});
            cur += n;
            rest -= n;
        }
        total += len;
        sh.written.fetch_add(len, std::memory_order_relaxed);
        if (last || sh.fault.failed())
            break;
    }
    if (!flush())
        return failure(Fault::WriteFailed, e.path, errno);
    if (!sh.fault.failed() && (total != e.size || crc != e.crc))
        return failure(Fault::Corrupt, e.path);
    return Outcome();
}

// A Deflate entry too large to inflate whole streams through zlib; no more
// than one chunk past the declared size is ever inflated, which is enough to
// tell that an entry inflates beyond it.
Outcome inflateStream(Shared &sh, Entry &e, EntryOutput &dest, Buffers &b)
{
    z_stream &zs = b.stream;
    if (!b.streamReady) {
        if (inflateInit2(&zs, -15) != Z_OK)
            return failure(Fault::Internal, e.path, ENOMEM);
        b.streamReady = true;
    } else if (inflateReset(&zs) != Z_OK) {
        return failure(Fault::Internal, e.path, ENOMEM);
    }
    unsigned char *in = b.in.get(kChunk);
    unsigned char *out = b.out.get(kChunk);
    zs.avail_in = 0;
    qint64 pos = e.data, left = e.compSize, total = 0;
    quint32 crc = 0;
    while (!sh.fault.failed()) {
        if (zs.avail_in == 0 && left > 0) {
            const qint64 c = std::min(kChunk, left);
            if (!sh.text.decode(pos, c, in, b.hex))
                return sh.text.fault();
            zs.next_in = in;
            zs.avail_in = uInt(c);
            pos += c;
            left -= c;
        }
        zs.next_out = out;
        zs.avail_out = uInt(kChunk);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_MEM_ERROR)
            return failure(Fault::Internal, e.path, ENOMEM);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return failure(Fault::Corrupt, e.path);
        const qint64 produced = kChunk - qint64(zs.avail_out);
        total += produced;
        if (total > e.size)
            return failure(Fault::TooLarge, e.path);
        if (produced > 0) {
            crc = libdeflate_crc32(crc, out, size_t(produced));
            Outcome o = writeChecked(sh, e, dest, out, produced);
            if (!o.ok())
                return o;
        }
        if (rc == Z_STREAM_END)
            break;
        // The data ran out before the stream's end.
        if (zs.avail_in == 0 && left == 0 && produced == 0)
            return failure(Fault::Corrupt, e.path);
    }
    if (!sh.fault.failed() && (total != e.size || crc != e.crc))
        return failure(Fault::Corrupt, e.path);
    return Outcome();
}

// A Deflate entry too large to inflate whole, packed in pieces (kPiecesId),
// goes through libdeflate a piece at a time: the 32 KiB of plain data before
// a piece are put in front of it as a stored block, an empty final block
// after it. Returns with `done` false, having taken back what it wrote, when
// the pieces do not make up the entry: zlib's stream has the last word.
Outcome inflatePieces(Shared &sh, Entry &e, EntryOutput &out, Buffers &b, bool &done)
{
    constexpr qint64 kWindow = 32 * 1024, kHead = 5, kMostPiece = 4 * 1024 * 1024;
    done = false;
    const qint64 piece = e.pieceSize, count = qint64(e.pieces.size()) + 1;
    if (!b.inflater || count < 2 || piece <= 0 || piece > kMostPiece
        || (count - 1) * piece >= e.size || count * piece < e.size)
        return Outcome();
    qint64 before = 0, most = 0;
    for (quint32 p : e.pieces) {
        before += p;
        most = std::max<qint64>(most, p);
    }
    const qint64 lastPacked = e.compSize - before;
    most = std::max(most, lastPacked);
    // Deflate never needs more than twice the plain size.
    if (lastPacked <= 0 || most > 2 * piece + 64)
        return Outcome();
    unsigned char *in = b.in.get(kHead + kWindow + most + 2);
    unsigned char *plain = b.out.get(kWindow + piece);
    qint64 pos = e.data, total = 0, window = 0;
    quint32 crc = 0;
    bool whole = true;
    for (qint64 i = 0; i < count && whole && !sh.fault.failed(); ++i) {
        const bool last = i == count - 1;
        const qint64 packed = last ? lastPacked : e.pieces[size_t(i)];
        const qint64 size = last ? e.size - total : piece;
        unsigned char *at = in;
        if (window > 0) {   // its bytes are in place already
            at[0] = 0;
            at[1] = window & 0xFF;
            at[2] = (window >> 8) & 0xFF;
            at[3] = ~window & 0xFF;
            at[4] = (~window >> 8) & 0xFF;
            at += kHead + window;
        }
        if (!decodeRange(sh.text, pos, packed, at, b.hex))
            return sh.text.fault();
        at += packed;
        if (!last) {
            *at++ = 0x03;
            *at++ = 0x00;
        }
        size_t used = 0, produced = 0;
        whole = libdeflate_deflate_decompress_ex(b.inflater, in, size_t(at - in), plain,
                                                 size_t(window + size), &used, &produced)
                    == LIBDEFLATE_SUCCESS
                && qint64(used) == at - in && qint64(produced) == window + size;
        if (!whole)
            break;
        crc = libdeflate_crc32(crc, plain + window, size_t(size));
        Outcome o = writeChecked(sh, e, out, plain + window, size);
        if (!o.ok())
            return o;
        total += size;
        pos += packed;
        const qint64 next = std::min(kWindow, window + size);
        std::memcpy(in + kHead, plain + window + size - next, size_t(next));
        window = next;
    }
    if (sh.fault.failed() || (whole && crc == e.crc)) {
        done = true;
        return Outcome();
    }
    sh.written.fetch_sub(total, std::memory_order_relaxed);
    if (total > 0 && !out.restart())
        return failure(Fault::WriteFailed, e.path, errno);
    return Outcome();
}

// Any other method goes through libzip, which inflates and checks the entry.
Outcome libzipStream(Shared &sh, zip_t *za, Entry &e, EntryOutput &out, Buffers &b)
{
    zip_file_t *zf = zip_fopen_index(za, e.index, 0);
    if (!zf)
        return entryError(sh.text, zip_get_error(za), e.path);
    unsigned char *chunk = b.out.get(kChunk);
    Outcome o;
    qint64 total = 0;
    for (;;) {
        const qint64 want = std::min<qint64>(kChunk, e.size - total + 1);
        const zip_int64_t r = zip_fread(zf, chunk, zip_uint64_t(want));
        if (r < 0) {
            o = entryError(sh.text, zip_file_get_error(zf), e.path);
            break;
        }
        if (r == 0) {
            if (total < e.size)
                o = failure(Fault::Corrupt, e.path);
            break;
        }
        total += r;
        if (total > e.size) {
            o = failure(Fault::TooLarge, e.path);
            break;
        }
        o = writeChecked(sh, e, out, chunk, r);
        if (!o.ok() || sh.fault.failed())
            break;
    }
    zip_fclose(zf);
    return o;
}

// One worker's view of the archive through libzip, opened the first time
// an entry needs it.
struct LibzipView {
    explicit LibzipView(HexText &text) : m_text(text) {}
    ~LibzipView()
    {
        if (m_archive)
            zip_discard(m_archive);
    }
    zip_t *archive(Outcome &o)
    {
        if (!m_archive) {
            m_reader.reset(new HexReader(m_text));
            m_archive = m_reader->openArchive(o);
        }
        return m_archive;
    }
    HexReader &reader() { return *m_reader; }

private:
    HexText &m_text;
    std::unique_ptr<HexReader> m_reader;
    zip_t *m_archive = nullptr;
};

// The entry's bytes, inflated and checked, into `out`.
Outcome inflateEntry(Shared &sh, LibzipView &zipView, Entry &e, EntryOutput &out, Buffers &b)
{
    Outcome o;
    if (e.method == ZIP_CM_STORE) {
        o = copyStored(sh, e, out, b);
    } else if (e.method == ZIP_CM_DEFLATE) {
        bool stored = false;
        // Stored blocks are 5 bytes in 65,535 larger than their data.
        if (e.compSize > e.size)
            o = copyStoredBlocks(sh, e, out, b, stored);
        if (o.ok() && !stored) {
            const qint64 need = e.size + e.compSize;
            qint64 left = sh.wholeLeft.load();
            while (left >= need && !sh.wholeLeft.compare_exchange_weak(left, left - need)) {
            }
            if (left >= need) {
                o = inflateWhole(sh, e, out, b);
                b.in.keep(kKeptMemory);
                b.out.keep(kKeptMemory);
                sh.wholeLeft.fetch_add(need);
            } else {
                bool done = false;
                o = inflatePieces(sh, e, out, b, done);
                if (o.ok() && !done)
                    o = inflateStream(sh, e, out, b);
            }
        }
    } else if (zip_t *za = zipView.archive(o)) {
        zipView.reader().setLimit(e.data + e.compSize);
        o = libzipStream(sh, za, e, out, b);
    }
    return o;
}

// The file of the earlier version at the entry's place, when it could be
// taken as the entry's: a plain file of ours, of the size and the rights
// the entry's would have. Its descriptor and status, or -1.
int earlierFile(Shared &sh, FolderWalker &earlier, const Entry &e, int &edfd, QByteArray &leaf,
                struct stat &st)
{
    edfd = earlier.parentOf(e.path, leaf);
    if (edfd < 0)
        return -1;
    const int fd = ::openat(edfd, leaf.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const mode_t rights = (e.exec ? 0777 : 0666) & ~sh.mask;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && qint64(st.st_size) == e.size
        && (st.st_mode & 07777) == rights && st.st_uid == sh.owner)
        return fd;
    ::close(fd);
    return -1;
}

// Inflates one entry into a new file: under a temporary name beside its
// target, or under its own name in a folder nobody sees yet. A file of the
// earlier version the same to the byte is linked there instead.
Outcome extractOne(Shared &sh, LibzipView &zipView, FolderWalker &walker, FolderWalker *earlier,
                   Entry &e, Buffers &b)
{
    QByteArray leaf;
    const int dfd = walker.parentOf(e.path, leaf);
    if (dfd < 0)
        return failure(Fault::WriteFailed, e.path, errno);
    const QByteArray dir = e.path.left(e.path.size() - leaf.size());
    // Makes the new name through `make`, retried under other temporary
    // names while they are taken; -1 with errno.
    const auto named = [&](const std::function<int(const QByteArray &)> &make) {
        if (e.direct) {
            const int r = make(leaf);
            if (r >= 0)
                e.temp = leaf;
            return r;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray temp = FilesIntern::TempName(leaf);
            if (sh.names.contains(dir + temp))
                continue;
            const int r = make(temp);
            if (r >= 0) {
                e.temp = temp;
                return r;
            }
            if (errno != EEXIST)
                return -1;
        }
        errno = EEXIST;
        return -1;
    };
    const auto create = [&] {
        return named([&](const QByteArray &name) {
            return ::openat(dfd, name.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            e.exec ? 0777 : 0666);
        });
    };

    std::unique_ptr<EntryOutput> out(new EntryOutput(create, b.earlier));
    int edfd = -1;
    QByteArray eleaf;
    struct stat est;
    if (earlier) {
        const int efd = earlierFile(sh, *earlier, e, edfd, eleaf, est);
        if (efd >= 0)
            out->compareWith(efd, est);
    }
    Outcome o = inflateEntry(sh, zipView, e, *out, b);
    if (o.ok() && out->same()) {
        // The earlier file, checked to be the one compared once linked.
        struct stat linked;
        const int r = named([&](const QByteArray &name) {
            if (::linkat(edfd, eleaf.constData(), dfd, name.constData(), 0) != 0)
                return -1;
            if (::fstatat(dfd, name.constData(), &linked, AT_SYMLINK_NOFOLLOW) == 0
                && linked.st_ino == est.st_ino && linked.st_dev == est.st_dev)
                return 0;
            ::unlinkat(dfd, name.constData(), 0);
            errno = ESTALE;
            return -1;
        });
        if (r == 0)
            return o;
        // Not to be linked (another volume, too many links): written after all.
        e.temp.clear();
        sh.written.fetch_sub(e.size, std::memory_order_relaxed);
        out.reset(new EntryOutput(create, b.earlier));
        o = inflateEntry(sh, zipView, e, *out, b);
    }
    if (!o.ok())
        return o;
    const int fd = out->file();
    if (fd < 0)
        return failure(Fault::WriteFailed, e.path, errno);
    if (sh.flush && !FilesIntern::WholeFileSystemFlush && FilesIntern::FlushToDisk(fd) != 0)
        return failure(Fault::WriteFailed, e.path, errno);
    if (sh.flush && FilesIntern::WholeFileSystemFlush)
        FilesIntern::StartWriteback(fd);
    if (!out->close())
        return failure(Fault::WriteFailed, e.path, errno);
    return o;
}

void worker(Shared &sh)
{
    try {
        LibzipView zipView(sh.text);
        // An update walks the old tree too: its walker shares the budget of
        // open folders, so that an update fits where a fresh unpack does.
        const int walkers = sh.earlierFd >= 0 ? 2 * sh.workers : sh.workers;
        FolderWalker walker(sh.rootFd, walkers, sh.staged);
        std::unique_ptr<FolderWalker> earlier;
        if (sh.earlierFd >= 0)
            earlier.reset(new FolderWalker(sh.earlierFd, walkers));
        Buffers buffers;
        for (;;) {
            const size_t k = sh.next.fetch_add(1);
            if (k >= sh.order.size() || sh.fault.failed())
                break;
            if (sh.cancel && sh.cancel->load()) {
                sh.fault.set(failure(Fault::Cancelled));
                break;
            }
            const Outcome o = extractOne(sh, zipView, walker, earlier.get(),
                                         sh.entries[sh.order[k]], buffers);
            if (!o.ok()) {
                sh.fault.set(o);
                break;
            }
        }
    } catch (...) {
        sh.fault.set(failure(Fault::Internal, QByteArray(), ENOMEM));
    }
}

// Runs the workers, reporting progress from the calling thread meanwhile.
void runWorkers(Shared &sh, int count, qint64 total, const Progress &progress)
{
    std::mutex lock;
    std::condition_variable cv;
    int finished = 0;
    std::vector<std::thread> threads;
    try {
        for (int t = 0; t < count; ++t)
            threads.emplace_back([&] {
                worker(sh);
                std::lock_guard<std::mutex> l(lock);
                ++finished;
                cv.notify_all();
            });
    } catch (...) {
        // Fewer threads than hoped for; the calling thread lends a hand.
        count = int(threads.size());
        worker(sh);
    }
    {
        std::unique_lock<std::mutex> l(lock);
        while (finished < count) {
            cv.wait_for(l, std::chrono::milliseconds(100));
            if (progress) {
                l.unlock();
                progress(sh.written.load(), total);
                l.lock();
            }
        }
    }
    for (std::thread &t : threads)
        t.join();
}

bool putInPlace(int dfd, const QByteArray &temp, const QByteArray &leaf)
{
    return FilesIntern::ReplaceFileAt(dfd, temp, leaf) == 0;
}

// Takes back what a failed part made: its temporary files, then the folders
// it created, deepest first (a folder something else went into stays).
void rollBack(int rootFd, std::vector<Entry> &entries, const std::vector<QByteArray> &made,
              const StagedNames &staged)
{
    FolderWalker walker(rootFd, 1, &staged);
    for (Entry &e : entries) {
        if (e.temp.isEmpty())
            continue;
        QByteArray leaf;
        const int dfd = walker.parentOf(e.path, leaf);
        if (dfd >= 0)
            ::unlinkat(dfd, e.temp.constData(), 0);
        e.temp.clear();
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        QByteArray leaf;
        const int dfd = walker.parentOf(*it, leaf);
        if (dfd >= 0)
            ::unlinkat(dfd, leaf.constData(), AT_REMOVEDIR);
    }
    // Whatever else went into the new folders, links among them.
    for (const QByteArray &temp : staged)
        FilesIntern::RemoveTreeAt(rootFd, temp);
}

// The temporary files of an earlier unpack or save that was killed, in
// every folder this part writes into that is already there.
void removeLeftovers(int rootFd, const std::vector<Entry> &entries,
                     const std::vector<QByteArray> &toMake)
{
    const QSet<QByteArray> fresh(toMake.begin(), toMake.end());
    // The destination itself always: new folders are made there under
    // temporary names.
    QSet<QByteArray> folders{QByteArray()};
    for (const Entry &e : entries) {
        const int slash = e.path.lastIndexOf('/');
        const QByteArray dir = slash < 0 ? QByteArray() : e.path.left(slash);
        if (!e.dir && !fresh.contains(dir))
            folders.insert(dir);
    }
    FolderWalker walker(rootFd);
    for (const QByteArray &dir : folders) {
        QByteArray leaf;
        const int dfd = dir.isEmpty() ? rootFd : walker.parentOf(dir + "/-", leaf);
        if (dfd >= 0)
            FilesIntern::RemoveLeftovers(dfd);
    }
}

// The part's links, once every file is in place; each replaces whatever
// file or link held its name, in one step.
Outcome makeLinks(int rootFd, const std::vector<Entry> &entries, const StagedNames &staged)
{
    FolderWalker walker(rootFd, 1, &staged);
    for (const Entry &e : entries) {
        if (!e.isLink)
            continue;
        QByteArray leaf;
        const int dfd = walker.parentOf(e.path, leaf);
        if (dfd < 0)
            return failure(Fault::WriteFailed, e.path, errno);
        if (e.direct) {
            if (::symlinkat(e.link.constData(), dfd, leaf.constData()) != 0)
                return failure(Fault::WriteFailed, e.path, errno);
            continue;
        }
        const QByteArray temp = FilesIntern::TempName(leaf);
        if (::symlinkat(e.link.constData(), dfd, temp.constData()) != 0)
            return failure(Fault::WriteFailed, e.path, errno);
        if (::renameat(dfd, temp.constData(), dfd, leaf.constData()) != 0) {
            const int err = errno;
            ::unlinkat(dfd, temp.constData(), 0);
            return failure(Fault::WriteFailed, e.path, err);
        }
    }
    return Outcome();
}

// The folders that received the part's entries, each flushed so that their
// new names are on the disk too.
Outcome flushFolders(int rootFd, const std::vector<Entry> &entries)
{
    QSet<QByteArray> folders;
    for (const Entry &e : entries) {
        if (e.dir)
            folders.insert(e.path);
        const int slash = e.path.lastIndexOf('/');
        if (slash > 0)
            folders.insert(e.path.left(slash));
    }
    FolderWalker walker(rootFd);
    for (const QByteArray &dir : folders) {
        QByteArray leaf;
        const int dfd = walker.parentOf(dir + "/-", leaf);
        if (dfd < 0 || FilesIntern::FlushToDisk(dfd) != 0)
            return failure(Fault::WriteFailed, dir, errno);
    }
    if (FilesIntern::FlushToDisk(rootFd) != 0)
        return failure(Fault::WriteFailed, QByteArray(), errno);
    return Outcome();
}

// The new top-level folders, complete, take their names; none replaces
// anything that appeared there meanwhile. On failure, those already renamed
// go back under their temporary names.
Outcome publish(int rootFd, const StagedNames &staged)
{
    std::vector<std::pair<QByteArray, QByteArray>> done;
    for (auto it = staged.constBegin(); it != staged.constEnd(); ++it) {
        if (FilesIntern::RenameNoReplace(rootFd, it.value(), it.key()) == 0) {
            done.emplace_back(it.key(), it.value());
            continue;
        }
        const Outcome o = failure(Fault::WriteFailed, it.key(), errno);
        for (const auto &[name, temp] : done)
            FilesIntern::RenameNoReplace(rootFd, name, temp);
        return o;
    }
    return Outcome();
}

// True when the folder holds nothing.
bool emptyFolder(int fd)
{
    std::vector<FilesIntern::Listed> names;
    return FilesIntern::ListFolder(fd, names) && names.empty();
}

Outcome unpackInto(HexText &text, int rootFd, int earlierFd, const Options &options)
{
    std::vector<Entry> entries;
    {
        std::vector<EntrySpan> spans;
        qint64 central = 0;
        if (const Outcome read = ReadSpans(text, spans, central); !read.ok())
            return read;
        // The names as stored: libzip reads a name that is not UTF-8 as code
        // page 437, where control characters turn into symbols.
        for (const EntrySpan &s : spans)
            if (HasControl(s.name))
                return failure(Fault::BadName, s.name);
        // The local headers are read on a second thread while libzip reads
        // the directory: both cores work from the start.
        int apart = -1;   // unknown, then false or true
        const auto checkApart = [&] {
            try {
                HexReader own(text);
                own.setQuiet();
                apart = SpansApart(own, spans, central) ? 1 : 0;
            } catch (...) {
                apart = 0;
            }
        };
        std::thread headers;
        try {
            headers = std::thread(checkApart);
        } catch (...) {
        }
        struct Joiner {
            std::thread &t;
            ~Joiner() { if (t.joinable()) t.join(); }
        } joiner{headers};
        HexReader reader(text);
        Outcome o;
        zip_t *za = reader.openArchive(o);
        if (za && zip_get_num_entries(za, 0) != zip_int64_t(spans.size()))
            o = failure(Fault::NotZip);
        if (za && o.ok())
            o = readEntries(za, entries);
        if (headers.joinable())
            headers.join();
        else
            checkApart();
        if (!za)
            return o;
        // Read again in order, for the fault to be the one reported.
        if (o.ok() && apart != 1 && !SpansApart(reader, spans, central))
            o = text.fault().ok() ? failure(Fault::NotZip) : text.fault();
        for (size_t i = 0; o.ok() && i < entries.size(); ++i) {
            Entry &e = entries[i];
            const EntrySpan &s = spans[i];
            if (s.size != e.size) {
                o = failure(Fault::NotZip);
                break;
            }
            if (s.flags & 1) {
                o = failure(Fault::Encrypted, e.path);
                break;
            }
            e.compSize = s.compSize;
            e.crc = s.crc;
            e.method = s.method;
            e.data = s.end - s.compSize;
            e.pieceSize = s.pieceSize;
            e.pieces = s.pieces;
            if (e.isLink)
                o = readLinkTarget(za, text, e);
        }
        zip_discard(za);
        if (!o.ok())
            return o;
    }

    // Checked before anything is written: a folder that is empty now stays
    // so but for this part, nobody else writing there.
    const bool fresh = options.fresh && emptyFolder(rootFd);
    std::vector<QByteArray> toMake;
    Outcome o = checkDestination(rootFd, entries, toMake);
    if (o.ok())
        o = checkLinks(rootFd, entries);
    if (!o.ok())
        return o;
    qint64 total = 0;
    std::vector<size_t> order;
    QSet<QByteArray> names;
    for (size_t i = 0; i < entries.size(); ++i) {
        names.insert(entries[i].path);
        if (!entries[i].dir && !entries[i].isLink) {
            total += entries[i].size;
            order.push_back(i);
        }
    }
    struct statvfs vfs;
    if (::fstatvfs(rootFd, &vfs) == 0 && quint64(vfs.f_bavail) * vfs.f_frsize < quint64(total)) {
        o = failure(Fault::NoSpace);
        o.position = total;
        return o;
    }

    if (!fresh)
        removeLeftovers(rootFd, entries, toMake);

    // What goes into a folder nobody sees yet is written under its own
    // name, with no file to replace: the whole destination when it is
    // fresh, else each new top-level folder, made under a temporary name and
    // renamed once complete.
    StagedNames staged;
    if (!fresh)
        for (const QByteArray &dir : toMake)
            if (!dir.contains('/'))
                staged.insert(dir, FilesIntern::TempName(dir));
    for (Entry &e : entries) {
        const int slash = e.path.indexOf('/');
        e.direct = fresh || staged.contains(slash < 0 ? e.path : e.path.left(slash));
    }

    std::vector<QByteArray> made;
    {
        FolderWalker walker(rootFd, 1, &staged);
        for (const QByteArray &dir : toMake) {
            QByteArray leaf;
            const int dfd = walker.parentOf(dir, leaf);
            if (dfd < 0 || ::mkdirat(dfd, leaf.constData(), 0777) != 0) {
                o = failure(Fault::WriteFailed, dir, errno);
                rollBack(rootFd, entries, made, staged);
                return o;
            }
            made.push_back(dir);
        }
    }

    // Largest first, so that the threads end together.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return entries[a].size > entries[b].size; });
    Shared sh(text, rootFd, entries, order, names);
    sh.flush = options.flush;
    sh.staged = &staged;
    sh.earlierFd = earlierFd;
    sh.mask = ::umask(0);
    ::umask(sh.mask);
    sh.owner = ::geteuid();
    const int workers = WorkerCount(options, qint64(order.size()));
    sh.workers = workers;
    sh.wholeLeft = options.wholeMemory > 0 ? options.wholeMemory : kWholeMemory;
    sh.cancel = options.cancel;
    runWorkers(sh, workers, total, options.progress);
    if (sh.fault.failed() || !text.checkRest()) {
        o = sh.fault.failed() ? sh.fault.get() : text.fault();
        rollBack(rootFd, entries, made, staged);
        return o;
    }
    for (Entry &e : entries)
        if (e.direct)
            e.temp.clear();

    // Every entry has passed: each file goes into place, half of them on a
    // second thread (freeing the files they replace is most of the work).
    std::vector<size_t> toPlace;
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].temp.isEmpty())
            toPlace.push_back(i);
    FirstFault placed;
    const auto place = [&](size_t from, size_t step) {
        FolderWalker walker(rootFd, 2);
        for (size_t k = from; k < toPlace.size() && !placed.failed(); k += step) {
            Entry &e = entries[toPlace[k]];
            QByteArray leaf;
            const int dfd = walker.parentOf(e.path, leaf);
            if (dfd < 0 || !putInPlace(dfd, e.temp, leaf))
                placed.set(failure(Fault::WriteFailed, e.path, errno));
            else
                e.temp.clear();
        }
    };
    std::thread other;
    if (workers > 1 && toPlace.size() > 1) {
        try {
            other = std::thread(place, 1, 2);
        } catch (...) {
        }
    }
    place(0, other.joinable() ? 2 : 1);
    if (other.joinable())
        other.join();
    if (placed.failed())
        o = placed.get();
    if (o.ok())
        o = makeLinks(rootFd, entries, staged);
    if (o.ok())
        o = publish(rootFd, staged);
    if (!o.ok()) {
        rollBack(rootFd, entries, {}, staged);
        return o;
    }
    if (options.flush) {
        if (!FilesIntern::WholeFileSystemFlush)
            o = flushFolders(rootFd, entries);
        else if (FilesIntern::FlushFileSystem(rootFd) != 0)
            o = failure(Fault::WriteFailed, QByteArray(), errno);
    }
    if (o.ok() && options.progress)
        options.progress(total, total);
    return o;
}

} // namespace

Outcome DeclaredSize(const QString &hexPath, qint64 &bytes)
{
    bytes = 0;
    try {
        HexText text;
        std::vector<EntrySpan> spans;
        if (const Outcome read = OpenSpans(text, hexPath, spans); !read.ok())
            return read;
        for (const EntrySpan &s : spans)
            if (!s.name.endsWith('/') && s.size > 0)
                bytes += std::min<qint64>(s.size, qint64(1) << 50);
        return Outcome();
    } catch (...) {
        return failure(Fault::Internal, QByteArray(), ENOMEM);
    }
}

Outcome Unpack(const QString &hexPath, const QString &rep, const Options &options)
{
    try {
        HexText text;
        Outcome o = text.open(hexPath);
        if (!o.ok())
            return o;
        // Held from here on: whatever is renamed above it, the part goes
        // into this folder.
        int err = 0;
        const int rootFd = SafePath::OpenFolder(rep, err).release();
        if (rootFd < 0) {
            o = failure(err == ENOENT || err == ENOTDIR ? Fault::NoFolder : Fault::WriteFailed,
                        QByteArray(), err);
            o.entry = rep;
            return o;
        }
        // The earlier version only lends its files: whatever cannot be
        // opened of it is simply written anew.
        int earlierFd = -1;
        if (!options.earlier.isEmpty()) {
            QByteArray leaf;
            SafePath::Fd up = SafePath::OpenParent(options.earlier, leaf, err);
            if (up.ok() && !leaf.isEmpty())
                earlierFd = ::openat(up.get(), leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        struct stat rootSt, earlierSt;
        if (earlierFd >= 0 && ::fstat(rootFd, &rootSt) == 0 && ::fstat(earlierFd, &earlierSt) == 0
            && rootSt.st_dev == earlierSt.st_dev && rootSt.st_ino == earlierSt.st_ino) {
            ::close(earlierFd);
            earlierFd = -1;
        }
        o = unpackInto(text, rootFd, earlierFd, options);
        if (earlierFd >= 0)
            ::close(earlierFd);
        ::close(rootFd);
        return o;
    } catch (...) {
        return failure(Fault::Internal, QByteArray(), ENOMEM);
    }
}

} // namespace PackedPart
