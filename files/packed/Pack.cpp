// Packed parts: packing. Files are cut into blocks that worker threads
// deflate, each block primed with the 32 KiB before it, so that the blocks of
// one file join into one Deflate stream; the calling thread reads the files
// and writes the archive, in order, straight into hexadecimal text.

#include "files/packed/Intern.h"
#include "files/packed/ZipWriter.h"
#include "files/clsFilesIntern.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace PackedPart {

namespace {

constexpr qint64 kBlock = 1024 * 1024;
constexpr qint64 kDict = 32 * 1024;
constexpr qint64 kStoredChunk = 65535;

const QString kCreating = QStringLiteral("création");
const QString kWriting = QStringLiteral("écriture");

struct Item : ZipItem {
    QByteArray abs;        // native path
};

// The target of the link at `abs`, as it is written; empty on failure.
QByteArray readLink(const QByteArray &abs)
{
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(abs.constData(), target.data(), size_t(target.size()));
    if (n <= 0 || n >= target.size())
        return QByteArray();
    target.truncate(n);
    return target;
}

void dosStamp(time_t t, quint16 &time, quint16 &date)
{
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;   // 1 January 1980, the first date a zip can hold
        return;
    }
    if (tm.tm_year > 80 + 127) {
        time = (23 << 11) | (59 << 5) | 29;
        date = (127 << 9) | (12 << 5) | 31;   // and the last
        return;
    }
    time = quint16((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = quint16(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// What a path relative to the packed folder names, links not followed.
Node lookupIn(const QByteArray &root, const QByteArray &rel)
{
    Node node;
    const QByteArray abs = root + '/' + rel;
    struct stat st;
    if (::lstat(abs.constData(), &st) != 0)
        return node;
    if (S_ISLNK(st.st_mode)) {
        node.kind = Node::Link;
        node.target = readLink(abs);
    } else {
        node.kind = S_ISDIR(st.st_mode) ? Node::Folder : Node::File;
    }
    return node;
}

// Every regular file and symbolic link below `dir`, names sorted; pipes and
// devices hold no data and are left out, and so is the part itself (`skip`:
// the old one and the one being written) when it lies inside the folder.
Outcome collect(const QByteArray &root, const QByteArray &dir, const QByteArray &prefix,
                const std::vector<FileId> &skip, std::vector<Item> &items)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<FilesIntern::Listed> listed;
    const bool read = fd >= 0 && FilesIntern::ListFolder(fd, listed);
    const int err = errno;
    if (fd >= 0)
        ::close(fd);
    if (!read)
        return failure(Fault::ReadFailed, prefix.isEmpty() ? dir : prefix, err);
    std::vector<QByteArray> names;
    names.reserve(listed.size());
    for (FilesIntern::Listed &l : listed)
        names.push_back(std::move(l.name));
    std::sort(names.begin(), names.end());
    for (const QByteArray &n : names) {
        const QByteArray abs = dir + '/' + n;
        const QByteArray rel = prefix.isEmpty() ? n : prefix + '/' + n;
        // Such a name would be refused by every unpack.
        if (HasControl(n))
            return failure(Fault::BadName, rel);
        struct stat st;
        if (::lstat(abs.constData(), &st) != 0)
            return failure(Fault::ReadFailed, rel, errno);
        if (S_ISLNK(st.st_mode)) {
            Item it;
            it.link = readLink(abs);
            if (it.link.isEmpty())
                return failure(Fault::ReadFailed, rel, errno ? errno : EINVAL);
            // macOS takes no longer target, and no unpack would.
            if (it.link.size() >= 1024)
                return failure(Fault::ReadFailed, rel, ENAMETOOLONG);
            const auto lookup = [&](const QByteArray &path) { return lookupIn(root, path); };
            switch (FollowLink(rel, it.link, lookup, true)) {
            case Reach::Inside: break;
            case Reach::Outside:
                return failure(Fault::LinkOutside, rel, 0, QString::fromUtf8(it.link));
            case Reach::Nowhere:
                return failure(Fault::ReadFailed, rel, ENOENT,
                               QStringLiteral("lien symbolique sans cible"));
            case Reach::Loop: return failure(Fault::ReadFailed, rel, ELOOP);
            }
            it.abs = abs;
            it.name = rel;
            it.size = it.link.size();
            it.mode = quint32(st.st_mode & 07777);
            dosStamp(st.st_mtime, it.dosTime, it.dosDate);
            items.push_back(it);
        } else if (S_ISDIR(st.st_mode)) {
            const size_t before = items.size();
            Outcome o = collect(root, abs, rel, skip, items);
            if (!o.ok())
                return o;
            // An empty folder means something of its own (a language a
            // bundle declares): it is kept as a folder entry.
            if (items.size() == before) {
                Item it;
                it.abs = abs;
                it.name = rel + '/';
                it.dir = true;
                dosStamp(st.st_mtime, it.dosTime, it.dosDate);
                items.push_back(it);
            }
        } else if (S_ISREG(st.st_mode)) {
            if (std::find(skip.begin(), skip.end(), FileId(st.st_dev, st.st_ino)) != skip.end())
                continue;
            Item it;
            it.abs = abs;
            it.name = rel;
            it.size = st.st_size;
            it.exec = st.st_mode & S_IXUSR;
            dosStamp(st.st_mtime, it.dosTime, it.dosDate);
            items.push_back(it);
        }
    }
    return Outcome();
}

// Two names a macOS volume would hold as one, files or the folders on
// their way: the bundle unpacked there would lose one of them.
Outcome sameOnMac(const std::vector<Item> &items)
{
    QHash<QString, QByteArray> seen;
    for (const Item &it : items) {
        const QByteArray name = it.dir ? it.name.chopped(1) : it.name;
        for (qsizetype end = name.indexOf('/');; end = name.indexOf('/', end + 1)) {
            const QByteArray path = end < 0 ? name : name.left(end);
            const auto found = seen.constFind(FoldedName(path));
            if (found == seen.constEnd())
                seen.insert(FoldedName(path), path);
            else if (*found != path)
                return failure(Fault::Duplicate, path, 0, QString::fromUtf8(*found));
            if (end < 0)
                break;
        }
    }
    return Outcome();
}

// One block of one file, deflated by a worker. Buffers are made once and
// reused: touching fresh memory costs more than deflating some data.
struct Job {
    size_t item = 0;
    qint64 dictLen = 0, len = 0;
    bool first = false, last = false;
    std::vector<unsigned char> in;     // up to kDict of context, then the data
    std::vector<unsigned char> out;
    qint64 outLen = 0;
    quint32 crc = 0;
    bool done = false;
};

// Incompressible data (already compressed images, archives, binaries full
// of tables) costs deflate most of its time for nothing; a quick trial on a
// few samples tells it apart, and it is then written as stored blocks.
bool looksIncompressible(z_stream &probe, std::vector<unsigned char> &scratch,
                         const unsigned char *data, qint64 len)
{
    constexpr qint64 kSample = 8192;
    if (len < 3 * kSample)
        return false;
    deflateReset(&probe);
    probe.next_out = scratch.data();
    probe.avail_out = uInt(scratch.size());
    for (int s = 0; s < 3; ++s) {
        probe.next_in = const_cast<unsigned char *>(data + (len - kSample) * s / 2);
        probe.avail_in = uInt(kSample);
        deflate(&probe, s == 2 ? Z_FINISH : Z_NO_FLUSH);
    }
    return probe.total_out * 100 >= 3 * kSample * 97;
}

void storeBlocks(Job &job, const unsigned char *data)
{
    unsigned char *o = job.out.data();
    qint64 left = job.len;
    do {
        const qint64 c = std::min(left, kStoredChunk);
        left -= c;
        *o++ = (job.last && left == 0) ? 1 : 0;
        *o++ = c & 0xFF;
        *o++ = (c >> 8) & 0xFF;
        *o++ = ~c & 0xFF;
        *o++ = (~c >> 8) & 0xFF;
        std::memcpy(o, data, size_t(c));
        o += c;
        data += c;
    } while (left > 0);
    job.outLen = o - job.out.data();
}

// A file held in one block is deflated whole by libdeflate, faster than zlib
// and as small; the blocks of a larger file go through zlib, which can prime
// each with the end of the one before and join them into one stream.
struct Compressor {
    z_stream main{}, probe{};
    libdeflate_compressor *whole = libdeflate_alloc_compressor(6);
    std::vector<unsigned char> scratch;
    bool ready = false;

    Compressor()
    {
        ready = deflateInit2(&main, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK
                && deflateInit2(&probe, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK
                && whole;
        scratch.resize(64 * 1024);
    }
    ~Compressor()
    {
        deflateEnd(&main);
        deflateEnd(&probe);
        libdeflate_free_compressor(whole);
    }
    Compressor(const Compressor &) = delete;
    Compressor &operator=(const Compressor &) = delete;

    bool run(Job &job)
    {
        const unsigned char *data = job.in.data() + job.dictLen;
        job.crc = quint32(crc32(0, data, uInt(job.len)));
        if (job.len == 0) {
            job.out[0] = 0x03;   // an empty final block
            job.out[1] = 0x00;
            job.outLen = 2;
            return true;
        }
        if (looksIncompressible(probe, scratch, data, job.len)) {
            storeBlocks(job, data);
            return true;
        }
        if (job.first && job.last) {
            job.outLen = qint64(libdeflate_deflate_compress(whole, data, size_t(job.len),
                                                            job.out.data(), job.out.size()));
            if (job.outLen == 0 || job.outLen > job.len + 5 * (job.len / kStoredChunk + 1))
                storeBlocks(job, data);
            return true;
        }
        if (deflateReset(&main) != Z_OK
            || (job.dictLen && deflateSetDictionary(&main, job.in.data(), uInt(job.dictLen)) != Z_OK))
            return false;
        main.next_in = const_cast<unsigned char *>(data);
        main.avail_in = uInt(job.len);
        main.next_out = job.out.data();
        main.avail_out = uInt(job.out.size());
        const int rc = deflate(&main, job.last ? Z_FINISH : Z_SYNC_FLUSH);
        if (job.last ? rc != Z_STREAM_END : (rc != Z_OK || main.avail_in != 0))
            return false;
        job.outLen = qint64(job.out.size()) - main.avail_out;
        // Deflate can lose on data the trial did not catch; stored blocks
        // never grow by more than five bytes in 64 KiB.
        if (job.outLen > job.len + 5 * (job.len / kStoredChunk + 1))
            storeBlocks(job, data);
        return true;
    }
};

struct Pipeline {
    std::mutex lock;
    std::condition_variable work, done;
    std::deque<Job *> pending;
    bool stop = false;
    bool failed = false;
    std::vector<std::thread> threads;

    // The workers are stopped and joined however the writing ends.
    ~Pipeline()
    {
        {
            std::lock_guard<std::mutex> l(lock);
            stop = true;
            work.notify_all();
        }
        for (std::thread &t : threads)
            t.join();
    }
};

void compressLoop(Pipeline &p)
{
    try {
        Compressor c;
        for (;;) {
            Job *job;
            {
                std::unique_lock<std::mutex> l(p.lock);
                p.work.wait(l, [&] { return p.stop || !p.pending.empty(); });
                if (p.stop)
                    return;
                job = p.pending.front();
                p.pending.pop_front();
            }
            const bool ok = c.ready && c.run(*job);
            std::lock_guard<std::mutex> l(p.lock);
            job->done = true;
            if (!ok)
                p.failed = true;
            p.done.notify_all();
        }
    } catch (...) {
        std::lock_guard<std::mutex> l(p.lock);
        p.failed = true;
        p.stop = true;
        p.done.notify_all();
    }
}

// Reads a file block by block into jobs, in order.
class BlockReader {
public:
    explicit BlockReader(const std::vector<Item> &items) : m_items(items) {}
    ~BlockReader() { closeFile(); }

    bool more() const { return m_item < m_items.size(); }

    // Fills `job` with the next block; false with `fault` on a failed read.
    bool next(Job &job, Outcome &fault)
    {
        const Item &it = m_items[m_item];
        if (it.dir) {
            job.item = m_item++;
            job.first = job.last = true;
            job.dictLen = job.len = 0;
            job.done = false;
            return true;
        }
        if (!it.link.isEmpty()) {
            job.item = m_item++;
            job.first = job.last = true;
            job.dictLen = 0;
            job.len = it.link.size();
            job.done = false;
            std::memcpy(job.in.data(), it.link.constData(), size_t(job.len));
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
        job.item = m_item;
        job.first = m_offset == 0;
        job.dictLen = std::min(m_offset, kDict);
        job.len = std::min(kBlock, it.size - m_offset);
        job.last = m_offset + job.len == it.size;
        job.done = false;
        if (!readAt(job.in.data(), job.dictLen + job.len, m_offset - job.dictLen)) {
            fault = failure(Fault::ReadFailed, it.name, errno,
                            errno ? QString() : QStringLiteral("le fichier a changé pendant la lecture"));
            return false;
        }
        m_offset += job.len;
        if (job.last) {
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

    const std::vector<Item> &m_items;
    size_t m_item = 0;
    int m_fd = -1;
    qint64 m_offset = 0;
};

Outcome writeArchive(const std::vector<Item> &items, HexWriter &out, const Options &options)
{
    qint64 blocks = 0, total = 0;
    for (const Item &it : items) {
        blocks += std::max<qint64>(1, (it.size + kBlock - 1) / kBlock);
        total += it.size;
    }
    const int workers = WorkerCount(options, blocks);
    std::vector<Job> jobs(size_t(2 * workers + 2));
    z_stream probe{};
    deflateInit2(&probe, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const uLong bound = deflateBound(&probe, uLong(kBlock)) + 64;
    deflateEnd(&probe);
    for (Job &j : jobs) {
        j.in.resize(size_t(kDict + kBlock));
        j.out.resize(std::max<size_t>(bound, size_t(kBlock + 5 * (kBlock / kStoredChunk + 1))));
    }

    Pipeline p;
    try {
        for (int t = 0; t < workers; ++t)
            p.threads.emplace_back([&p] { compressLoop(p); });
    } catch (...) {
        if (p.threads.empty())
            return failure(Fault::Internal, QByteArray(), EAGAIN);
    }

    Outcome fault;
    BlockReader reader(items);
    std::deque<Job *> free, inOrder;
    for (Job &j : jobs)
        free.push_back(&j);
    std::vector<ZipRecord> records(items.size());
    qint64 readBytes = 0;
    auto lastReport = std::chrono::steady_clock::now();
    while (fault.ok()) {
        while (!free.empty() && reader.more()) {
            Job *j = free.front();
            if (!reader.next(*j, fault))
                break;
            free.pop_front();
            inOrder.push_back(j);
            std::lock_guard<std::mutex> l(p.lock);
            p.pending.push_back(j);
            p.work.notify_one();
        }
        if (!fault.ok() || inOrder.empty())
            break;
        Job *j = inOrder.front();
        {
            std::unique_lock<std::mutex> l(p.lock);
            p.done.wait(l, [&] { return j->done || p.failed; });
            if (p.failed) {
                fault = failure(Fault::Internal, QByteArray(), 0,
                                QStringLiteral("échec de la compression"));
                break;
            }
        }
        inOrder.pop_front();
        free.push_back(j);
        const Item &it = items[j->item];
        ZipRecord &r = records[j->item];
        if (j->first) {
            r.header = out.offset();
            r.zip64Local = it.size >= kZip64Local;
            r.crc = j->crc;
            r.compSize = j->outLen;
            out.put(LocalHeader(it, r, j->last));
        } else {
            r.crc = quint32(crc32_combine(r.crc, j->crc, z_off_t(j->len)));
            r.compSize += j->outLen;
        }
        if (!j->last) {
            r.pieceSize = quint32(kBlock);
            r.pieces.push_back(quint32(j->outLen));
        }
        out.put(j->out.data(), j->outLen);
        if (j->last && !j->first)
            out.patch(r.header, LocalHeader(it, r, true));
        readBytes += j->len;
        if (out.error()) {
            fault = failure(Fault::WriteFailed, QByteArray(), out.error(), kWriting);
            break;
        }
        if (options.progress && std::chrono::steady_clock::now() - lastReport
                                    > std::chrono::milliseconds(100)) {
            options.progress(readBytes, total);
            lastReport = std::chrono::steady_clock::now();
        }
    }
    if (!fault.ok())
        return fault;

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
        std::vector<Item> items;
        Outcome o = collect(root, root, QByteArray(), out.identities(), items);
        if (o.ok())
            o = sameOnMac(items);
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
