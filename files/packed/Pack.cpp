// Packing: the stages of a pack, in order. The folder is read into items
// (PackItems), the files are cut into blocks that worker threads deflate
// (Deflate), and the calling thread reads the files and writes the archive,
// in order, straight into hexadecimal text (ZipWriter), which replaces the
// part only once it is whole.

#include "files/packed/Deflate.h"
#include "files/packed/Intern.h"
#include "files/packed/PackItems.h"
#include "files/packed/ZipWriter.h"

#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PackedPart {

namespace {

const QString kCreating = QStringLiteral("création");
const QString kWriting = QStringLiteral("écriture");

// Reads the items block by block, in order.
class BlockReader {
public:
    explicit BlockReader(const std::vector<PackItem> &items) : m_items(items) {}
    ~BlockReader() { closeFile(); }

    bool more() const { return m_item < m_items.size(); }

    // Fills `block` with the next block; false with `fault` on a failed read.
    bool next(Block &block, Outcome &fault)
    {
        const PackItem &it = m_items[m_item];
        if (it.dir) {
            block.item = m_item++;
            block.first = block.last = true;
            block.dictLen = block.len = 0;
            block.done = false;
            return true;
        }
        if (!it.link.isEmpty()) {
            block.item = m_item++;
            block.first = block.last = true;
            block.dictLen = 0;
            block.len = it.link.size();
            block.done = false;
            std::memcpy(block.in.data(), it.link.constData(), size_t(block.len));
            return true;
        }
        if (m_fd < 0) {
            m_fd = ::open(it.abs.constData(), O_RDONLY | O_CLOEXEC);
            if (m_fd < 0) {
                fault = failure(Fault::ReadFailed, it.name, errno);
                return false;
            }
            m_offset = 0;
        }
        block.item = m_item;
        block.first = m_offset == 0;
        block.dictLen = std::min(m_offset, kDict);
        block.len = std::min(kBlock, it.size - m_offset);
        block.last = m_offset + block.len == it.size;
        block.done = false;
        if (!readAt(block.in.data(), block.dictLen + block.len, m_offset - block.dictLen)) {
            fault = failure(Fault::ReadFailed, it.name, errno,
                            errno ? QString() : QStringLiteral("le fichier a changé pendant la lecture"));
            return false;
        }
        m_offset += block.len;
        if (block.last) {
            unsigned char extra;
            if (::pread(m_fd, &extra, 1, off_t(m_offset)) != 0) {
                fault = failure(Fault::ReadFailed, it.name, 0,
                                QStringLiteral("le fichier a changé pendant la lecture"));
                return false;
            }
            closeFile();
            ++m_item;
        }
        return true;
    }

private:
    bool readAt(unsigned char *to, qint64 n, qint64 at)
    {
        while (n > 0) {
            const ssize_t r = ::pread(m_fd, to, size_t(n), off_t(at));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                if (r == 0)
                    errno = 0;
                return false;
            }
            to += r;
            at += r;
            n -= r;
        }
        return true;
    }
    void closeFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    const std::vector<PackItem> &m_items;
    size_t m_item = 0;
    int m_fd = -1;
    qint64 m_offset = 0;
};

// Writes a deflated block after the ones before it: the entry's local header
// goes before its first block, and is completed after its last when the
// entry took several (its checksum and packed size are known only then).
void writeBlock(const PackItem &it, const Block &b, ZipRecord &r, HexWriter &out)
{
    if (b.first) {
        r.header = out.offset();
        r.zip64Local = it.size >= kZip64Local;
        r.crc = b.crc;
        r.compSize = b.outLen;
        out.put(LocalHeader(it, r, b.last));
    } else {
        r.crc = quint32(crc32_combine(r.crc, b.crc, z_off_t(b.len)));
        r.compSize += b.outLen;
    }
    if (!b.last) {
        r.pieceSize = quint32(kBlock);
        r.pieces.push_back(quint32(b.outLen));
    }
    out.put(b.out.data(), b.outLen);
    if (b.last && !b.first)
        out.patch(r.header, LocalHeader(it, r, true));
}

// Every entry's data, its blocks read ahead of the deflaters (as many as
// `ring` holds) and written as they come back, in order; `progress` gets
// the plain bytes written so far.
Outcome writeEntries(const std::vector<PackItem> &items, std::vector<Block> &ring,
                     Deflaters &deflaters, HexWriter &out, std::vector<ZipRecord> &records,
                     const std::function<void(qint64)> &progress)
{
    Outcome fault;
    BlockReader reader(items);
    std::deque<Block *> free, inOrder;
    for (Block &b : ring)
        free.push_back(&b);
    qint64 readBytes = 0;
    while (fault.ok()) {
        while (!free.empty() && reader.more()) {
            Block *b = free.front();
            if (!reader.next(*b, fault))
                break;
            free.pop_front();
            inOrder.push_back(b);
            deflaters.give(b);
        }
        if (!fault.ok() || inOrder.empty())
            break;
        Block *b = inOrder.front();
        if (!deflaters.wait(b))
            return failure(Fault::Internal, QByteArray(), 0,
                           QStringLiteral("échec de la compression"));
        inOrder.pop_front();
        free.push_back(b);
        writeBlock(items[b->item], *b, records[b->item], out);
        readBytes += b->len;
        if (out.error())
            return failure(Fault::WriteFailed, QByteArray(), out.error(), kWriting);
        progress(readBytes);
    }
    return fault;
}

Outcome writeArchive(const std::vector<PackItem> &items, HexWriter &out, const Options &options)
{
    qint64 blocks = 0, total = 0;
    for (const PackItem &it : items) {
        blocks += std::max<qint64>(1, (it.size + kBlock - 1) / kBlock);
        total += it.size;
    }
    const int workers = WorkerCount(options, blocks);
    // Two blocks per worker keep each busy while the one before is written.
    std::vector<Block> ring = MakeBlocks(size_t(2 * workers + 2));
    Deflaters deflaters;
    if (!deflaters.start(workers))
        return failure(Fault::Internal, QByteArray(), EAGAIN);

    std::vector<ZipRecord> records(items.size());
    auto lastReport = std::chrono::steady_clock::now();
    const auto progress = [&](qint64 done) {
        if (options.progress
            && std::chrono::steady_clock::now() - lastReport > std::chrono::milliseconds(100)) {
            options.progress(done, total);
            lastReport = std::chrono::steady_clock::now();
        }
    };
    if (Outcome o = writeEntries(items, ring, deflaters, out, records, progress); !o.ok())
        return o;

    const qint64 cdStart = out.offset();
    for (size_t i = 0; i < items.size(); ++i)
        out.put(CentralHeader(items[i], records[i]));
    out.put(EndRecords(items.size(), cdStart, out.offset() - cdStart));
    if (out.error())
        return failure(Fault::WriteFailed, QByteArray(), out.error(), kWriting);
    if (options.progress)
        options.progress(total, total);
    return Outcome();
}

} // namespace

Outcome Pack(const QString &rep, const QString &hexPath, const Options &options)
{
    try {
        const QByteArray root = QFile::encodeName(rep);
        struct stat st;
        if (root.isEmpty() || ::stat(root.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            const int err = root.isEmpty() ? ENOENT : S_ISDIR(st.st_mode) ? errno : ENOTDIR;
            Outcome o = failure(Fault::NoSource, QByteArray(), err);
            o.entry = rep;
            return o;
        }
        HexWriter out;
        if (QFileInfo(hexPath).isDir()) {
            Outcome o = failure(Fault::WriteFailed, QByteArray(), EISDIR, kCreating);
            o.entry = hexPath;
            return o;
        }
        if (!out.open(hexPath)) {
            Outcome o = failure(Fault::WriteFailed, QByteArray(), out.error(), kCreating);
            o.entry = hexPath;
            return o;
        }
        std::vector<PackItem> items;
        Outcome o = CollectItems(root, out.identities(), items);
        if (o.ok())
            o = writeArchive(items, out, options);
        if (o.ok() && !out.commit())
            o = failure(Fault::WriteFailed, QByteArray(), out.error(), kWriting);
        if (!o.ok() && o.fault == Fault::WriteFailed && o.entry.isEmpty())
            o.entry = hexPath;
        return o;
    } catch (...) {
        return failure(Fault::Internal, QByteArray(), ENOMEM);
    }
}

} // namespace PackedPart
