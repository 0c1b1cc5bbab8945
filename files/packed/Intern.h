#pragma once
// Pieces shared by the packing and unpacking sources; not for other units.

#include "files/packed/PackedPart.h"

#include <QByteArray>
#include <QHash>
#include <atomic>
#include <cstdlib>
#include <new>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/types.h>
#include <unordered_map>
#include <utility>
#include <vector>

struct zip;
struct zip_source;

namespace PackedPart {

int WorkerCount(const Options &options, qint64 jobs);

// Opens the folders of a path element by element, never through a link, so
// that nothing lands outside the destination even if a link appears in it
// while the part is being unpacked. Folders opened are kept (a few hundred
// at most): a folder held open stays the one that was checked. The unpack
// and the check of an installed folder walk with it, so a path longer than
// the system's limit is reached like any other.
//
// `walkers` is how many walkers work at once: together they keep a quarter
// of the open-file limit, the rest being left to the files being written,
// the part being read and the rest of the program. Under 256, what macOS
// gives an application started from the Finder, four walkers keep 16
// folders each.
// Top-level folders new to the destination are made under temporary names
// (`staged`: the name -> the temporary one) and renamed once complete: the
// walker goes through the temporary names meanwhile.
using StagedNames = QHash<QByteArray, QByteArray>;

class FolderWalker {
public:
    explicit FolderWalker(int rootFd, int walkers = 1, const StagedNames *staged = nullptr);
    ~FolderWalker() { drop(); }
    FolderWalker(const FolderWalker &) = delete;
    FolderWalker &operator=(const FolderWalker &) = delete;

    // The folder holding the path's last element, which goes to `leaf`;
    // -1 with errno set on failure. Valid until the next call.
    int parentOf(const QByteArray &path, QByteArray &leaf);

private:
    void drop();

    struct Hash {
        size_t operator()(const QByteArray &b) const { return qHash(b); }
    };
    int m_root;
    size_t m_kept;
    const StagedNames *m_staged;
    std::unordered_map<QByteArray, int, Hash> m_open;
};


// A refusal naming the entry concerned and, for a clash, the other one.
inline Outcome failure(Fault fault, const QByteArray &entry = QByteArray(), int error = 0,
                       const QString &other = QString())
{
    Outcome o;
    o.fault = fault;
    o.entry = QString::fromUtf8(entry);
    o.error = error;
    o.other = other;
    return o;
}

// A Deflate entry of several blocks carries, in its central extra field, a
// record of this id: the plain size of each piece (32 bits), then the packed
// size of each piece but the last. Every piece but the last ends on a byte
// boundary, so a piece inflates on its own once the 32 KiB of plain data
// before it are put in front of it. Other tools skip the record.
constexpr quint16 kPiecesId = 0x5654;
// As many pieces as an extra field has room for beside the zip64 record.
constexpr size_t kMostPieces = 16000;

// Hexadecimal coding exactly as HexaDecode and HexaEncode do it, faster.
bool DecodeHex(const char *in, qint64 n, unsigned char *out);
void EncodeHex(const unsigned char *in, qint64 n, char *out);

// The first failure of several threads: the others only learn that there
// was one and stop.
class FirstFault {
public:
    bool set(const Outcome &outcome);
    bool failed() const { return m_failed.load(std::memory_order_relaxed); }
    Outcome get() const;

private:
    std::atomic<bool> m_failed{false};
    mutable std::mutex m_lock;
    Outcome m_outcome;
};

// Memory that is reused from one read to the next and never cleared: the
// bytes are always written before they are read. It is taken in huge pages
// where the system has them: a first touch of each small page costs more
// than inflating into it. The system clears each huge page at its first
// touch, so blocks given back go to a pool shared by the whole program, for
// the next reader or worker, of this part or the next: a run clears each
// block once rather than once per reader.
class Scratch {
public:
    Scratch() = default;
    ~Scratch() { release(); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    unsigned char *get(qint64 n)
    {
        if (n <= m_size)
            return m_data;
        size_t bytes = (size_t(n) + kHuge - 1) / kHuge * kHuge;
        release();
        m_data = static_cast<unsigned char *>(pool().take(bytes));
        if (!m_data) {
            void *p = nullptr;
            if (::posix_memalign(&p, kHuge, bytes) != 0)
                throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
            ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
            m_data = static_cast<unsigned char *>(p);
        }
        m_size = qint64(bytes);
        return m_data;
    }
    unsigned char *data() const { return m_data; }

    // Gives back the memory when more than `most` bytes are held.
    void keep(qint64 most)
    {
        if (m_size > most)
            release();
    }

private:
    static constexpr size_t kHuge = 2 * 1024 * 1024;

    // Blocks of at most kLargest bytes, kMost in all; larger ones, and any
    // beyond, go back to the system, so that the pool never holds much more
    // than the readers and workers of one part had at once.
    class Pool {
    public:
        // The smallest block of at least `bytes`, whose size goes to `bytes`.
        void *take(size_t &bytes)
        {
            std::lock_guard<std::mutex> l(m_lock);
            size_t best = m_blocks.size();
            for (size_t i = 0; i < m_blocks.size(); ++i)
                if (m_blocks[i].second >= bytes
                    && (best == m_blocks.size() || m_blocks[i].second < m_blocks[best].second))
                    best = i;
            if (best == m_blocks.size())
                return nullptr;
            void *p = m_blocks[best].first;
            bytes = m_blocks[best].second;
            m_blocks[best] = m_blocks.back();
            m_blocks.pop_back();
            m_held -= bytes;
            return p;
        }
        void give(void *p, size_t bytes)
        {
            {
                std::lock_guard<std::mutex> l(m_lock);
                if (bytes <= kLargest && m_held + bytes <= kMost) {
                    m_blocks.emplace_back(p, bytes);
                    m_held += bytes;
                    return;
                }
            }
            std::free(p);
        }

    private:
        static constexpr size_t kLargest = 4 * 1024 * 1024, kMost = 24 * 1024 * 1024;
        std::mutex m_lock;
        std::vector<std::pair<void *, size_t>> m_blocks;
        size_t m_held = 0;
    };
    // Never destroyed: a Scratch may outlive any other static object.
    static Pool &pool()
    {
        static Pool *const p = new Pool;
        return *p;
    }

    void release()
    {
        if (m_data)
            pool().give(m_data, size_t(m_size));
        m_data = nullptr;
        m_size = 0;
    }

    unsigned char *m_data = nullptr;
    qint64 m_size = 0;
};

// The hexadecimal text of a part, read as the archive it encodes: byte i of
// the archive is made of characters 2i and 2i+1. Several readers may decode
// it at once. Every stretch decoded is checked and noted, so that at the end
// the few stretches nobody read (gaps between entries) can be checked too.
class HexText {
public:
    ~HexText();
    Outcome open(const QString &path);
    qint64 size() const { return m_size; }

    // Decodes archive bytes [pos, pos + n) into `out`, reading the text into
    // the caller's `scratch`. False, with the fault recorded unless `quiet`,
    // on a bad digit or a failed read.
    bool decode(qint64 pos, qint64 n, unsigned char *out, Scratch &scratch,
                bool quiet = false);
    // Checks every stretch that no decode covered; false on a bad digit.
    bool checkRest();
    Outcome fault() const { return m_fault.get(); }

    // Archive byte ranges that readers made afterwards see as zeros: the
    // padding of extra fields found by ReadLayout, sorted.
    void setPadding(std::vector<std::pair<qint64, qint64>> padding) { m_padding = std::move(padding); }
    const std::vector<std::pair<qint64, qint64>> &padding() const { return m_padding; }

private:
    std::vector<std::pair<qint64, qint64>> m_padding;
    int m_fd = -1;
    qint64 m_size = 0;
    std::mutex m_coverLock;
    std::vector<std::pair<qint64, qint64>> m_covered;
    FirstFault m_fault;
};

// One thread's view of a HexText, as a read-only libzip source. Reads that
// follow one another are served from a large decoded window; isolated reads
// (headers) decode only a few kilobytes around them.
class HexReader {
public:
    explicit HexReader(HexText &text);
    ~HexReader();
    HexReader(const HexReader &) = delete;
    HexReader &operator=(const HexReader &) = delete;

    // Opens the archive; null on failure with `outcome` filled. The archive
    // must be discarded before the reader goes away. (libzip's own
    // consistency check refuses what zip writes to a pipe; SpansApart makes
    // the same checks without that fault.)
    zip *openArchive(Outcome &outcome);
    // Reads archive bytes at `pos`; false when they are not all there.
    bool readAt(qint64 pos, qint64 n, unsigned char *out);
    // Reads ahead no further than `end` (the end of the entry being read).
    void setLimit(qint64 end) { m_limit = end; }
    // A reader whose failures are not recorded as the part's fault: what it
    // finds is read again, in order, by one that records.
    void setQuiet() { m_quiet = true; }

    // libzip's source callback.
    qint64 command(void *data, quint64 len, int cmd);

private:
    qint64 read(unsigned char *out, qint64 n);
    bool fill(qint64 pos, qint64 want);
    void blankPadding();

    HexText &m_text;
    Scratch m_window;   // at most kWindow bytes, taken as they are needed
    Scratch m_hex;
    qint64 m_winStart = 0, m_winLen = 0;
    qint64 m_pos = 0, m_lastEnd = -1;
    qint64 m_ahead = 0, m_limit = -1;

    bool m_badRead = false;
    bool m_quiet = false;
    struct ErrorBox;
    std::unique_ptr<ErrorBox> m_error;
};

// Where each entry's local header and data lie, read from the central
// directory in its order (libzip's). False when the layout cannot be read.
// `padding` receives the stray bytes that end central extra fields.
struct EntrySpan {
    qint64 header = 0;      // local header offset
    qint64 compSize = 0;
    qint64 size = 0;
    quint32 crc = 0;
    quint16 flags = 0, method = 0;
    QByteArray name;        // as stored, not decoded
    qint64 end = 0;         // end of the data, once SpansApart has run
    quint32 pieceSize = 0;  // the kPiecesId record, when there is one
    std::vector<quint32> pieces;
};
bool ReadLayout(HexReader &reader, qint64 archiveSize, std::vector<EntrySpan> &spans,
                qint64 &centralStart, std::vector<std::pair<qint64, qint64>> &padding);
// ReadLayout of the whole part, the padding it finds handed to `text` for the
// readers made afterwards; NotZip, or the text's own fault, when it fails.
Outcome ReadSpans(HexText &text, std::vector<EntrySpan> &spans, qint64 &centralStart);
// The part at `hexPath` opened into `text`, then ReadSpans: for the readers
// of the directory alone.
Outcome OpenSpans(HexText &text, const QString &hexPath, std::vector<EntrySpan> &spans);
// True when every local header agrees with the central directory, its extra
// field is well formed, no two entries share bytes and every entry lies
// before the central directory;
// fills in where each entry's data ends.
bool SpansApart(HexReader &reader, std::vector<EntrySpan> &spans, qint64 centralStart);

// ---- Writing ---------------------------------------------------------------------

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
    quint32 pieceSize = 0;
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
