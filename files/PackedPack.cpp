// Packed parts: packing. Files are cut into blocks that worker threads
// deflate, each block primed with the 32 KiB before it, so that the blocks of
// one file join into one Deflate stream; the calling thread reads the files
// and writes the archive, in order, straight into hexadecimal text.

#include "files/PackedIntern.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace PackedPart {

namespace {

constexpr qint64 kBlock = 1024 * 1024;
constexpr qint64 kDict = 32 * 1024;
constexpr qint64 kStoredChunk = 65535;
// Files this large get 64-bit sizes in their local header from the start,
// since their compressed size is only known once written.
constexpr qint64 kZip64Local = 0xF0000000LL;

const QString kCreating = QStringLiteral("création");
const QString kWriting = QStringLiteral("écriture");

struct Item {
    QByteArray abs;        // native path
    QByteArray name;       // relative, "/" between elements
    qint64 size = 0;
    bool exec = false;
    quint16 dosTime = 0, dosDate = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

Outcome failure(Fault fault, const QByteArray &entry, int error = 0, const QString &other = {})
{
    Outcome o;
    o.fault = fault;
    o.entry = QString::fromUtf8(entry);
    o.error = error;
    o.other = other;
    return o;
}

void dosStamp(time_t t, quint16 &time, quint16 &date)
{
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;   // 1 January 1980
        return;
    }
    time = quint16((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = quint16(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Every regular file below `dir`, names sorted, links followed; pipes and
// devices hold no data and are left out, and so is the part itself (`skip`:
// the old one and the one being written) when it lies inside the folder.
using FileId = std::pair<dev_t, ino_t>;

Outcome collect(const QByteArray &dir, const QByteArray &prefix, std::vector<FileId> &ancestors,
                const std::vector<FileId> &skip, std::vector<Item> &items)
{
    DIR *d = ::opendir(dir.constData());
    if (!d)
        return failure(Fault::ReadFailed, prefix.isEmpty() ? dir : prefix, errno);
    std::vector<QByteArray> names;
    while (const dirent *de = ::readdir(d)) {
        const QByteArray n(de->d_name);
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const QByteArray &n : names) {
        const QByteArray abs = dir + '/' + n;
        const QByteArray rel = prefix.isEmpty() ? n : prefix + '/' + n;
        struct stat st;
        if (::stat(abs.constData(), &st) != 0) {
            const int err = errno;
            struct stat lst;
            if (::lstat(abs.constData(), &lst) == 0 && S_ISLNK(lst.st_mode))
                return failure(Fault::ReadFailed, rel, err,
                               QStringLiteral("lien symbolique sans cible"));
            return failure(Fault::ReadFailed, rel, err);
        }
        if (S_ISDIR(st.st_mode)) {
            const FileId id(st.st_dev, st.st_ino);
            if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end())
                return failure(Fault::ReadFailed, rel, ELOOP);
            ancestors.push_back(id);
            Outcome o = collect(abs, rel, ancestors, skip, items);
            ancestors.pop_back();
            if (!o.ok())
                return o;
        } else if (S_ISREG(st.st_mode)) {
            if (std::find(skip.begin(), skip.end(), FileId(st.st_dev, st.st_ino)) != skip.end())
                continue;
            Item it;
            it.abs = abs;
            it.name = rel;
            it.size = st.st_size;
            it.exec = st.st_mode & S_IXUSR;
            it.dev = st.st_dev;
            it.ino = st.st_ino;
            dosStamp(st.st_mtime, it.dosTime, it.dosDate);
            items.push_back(it);
        }
    }
    return Outcome();
}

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

// The archive written as hexadecimal text into a temporary file beside the
// part, renamed over it at the end; bytes already written can be patched.
class HexWriter {
public:
    ~HexWriter() { discard(); }

    bool open(const QString &path)
    {
        const QFileInfo fi(path);
        m_final = QFile::encodeName(fi.absoluteFilePath());
        const QByteArray dir = QFile::encodeName(fi.absolutePath());
        for (int attempt = 0; m_fd < 0 && attempt < 100; ++attempt) {
            m_temp = dir + "/.~" + QFile::encodeName(fi.fileName()).left(40) + '.'
                     + QByteArray::number(QRandomGenerator::global()->generate64()
                                              & 0xFFFFFFFFFFFull, 36)
                     + ".tmp";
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
        m_buf.resize(size_t(2 * kBlock));
        return true;
    }

    // The temporary file and the part it will replace, if there is one.
    std::vector<FileId> identities() const
    {
        std::vector<FileId> ids;
        struct stat st;
        if (m_fd >= 0 && ::fstat(m_fd, &st) == 0)
            ids.emplace_back(st.st_dev, st.st_ino);
        if (::stat(m_final.constData(), &st) == 0)
            ids.emplace_back(st.st_dev, st.st_ino);
        return ids;
    }

    qint64 offset() const { return m_offset; }
    int error() const { return m_error; }

    bool put(const unsigned char *data, qint64 n)
    {
        while (n > 0 && !m_error) {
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
    bool put(const std::vector<unsigned char> &v) { return put(v.data(), qint64(v.size())); }

    bool patch(qint64 at, const std::vector<unsigned char> &bytes)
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

    bool commit()
    {
        flush();
        if (!m_error && ::fsync(m_fd) != 0)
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

    void discard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (!m_temp.isEmpty())
            ::unlink(m_temp.constData());
        m_temp.clear();
    }

private:
    void flush()
    {
        const char *p = m_buf.data();
        qint64 n = m_used;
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
        m_flushed = m_offset;
        m_used = 0;
    }

    QByteArray m_final, m_temp;
    int m_fd = -1;
    int m_error = 0;
    std::vector<char> m_buf;
    qint64 m_used = 0;        // hex characters in the buffer
    qint64 m_offset = 0;      // archive bytes written so far
    qint64 m_flushed = 0;     // archive bytes already in the file
};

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

struct Compressor {
    z_stream main{}, probe{};
    std::vector<unsigned char> scratch;
    bool ready = false;

    Compressor()
    {
        ready = deflateInit2(&main, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK
                && deflateInit2(&probe, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        scratch.resize(64 * 1024);
    }
    ~Compressor()
    {
        deflateEnd(&main);
        deflateEnd(&probe);
    }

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

bool isAscii(const QByteArray &s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The zip records of one entry, as they are written.
struct Record {
    qint64 header = 0, compSize = 0;
    quint32 crc = 0;
    bool zip64Local = false;
};

std::vector<unsigned char> localHeader(const Item &it, const Record &r, bool final)
{
    std::vector<unsigned char> v;
    const bool utf8 = !isAscii(it.name) && QString::fromUtf8(it.name).toUtf8() == it.name;
    put32(v, 0x04034b50);
    put16(v, r.zip64Local ? 45 : 20);
    put16(v, utf8 ? 0x0800 : 0);
    put16(v, 8);
    put16(v, it.dosTime);
    put16(v, it.dosDate);
    put32(v, final ? r.crc : 0);
    put32(v, r.zip64Local ? 0xFFFFFFFFu : quint32(final ? r.compSize : 0));
    put32(v, r.zip64Local ? 0xFFFFFFFFu : quint32(it.size));
    put16(v, unsigned(it.name.size()));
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

std::vector<unsigned char> centralHeader(const Item &it, const Record &r)
{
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
    put16(v, (bigSizes ? 20 : 0) + (bigOffset ? 12 : 0) - (bigSizes && bigOffset ? 4 : 0));
    put16(v, 0);   // comment
    put16(v, 0);   // disk
    put16(v, 0);   // internal attributes
    put32(v, quint32(0100000 | (it.exec ? 0755 : 0644)) << 16);
    put32(v, bigOffset ? 0xFFFFFFFFu : quint32(r.header));
    v.insert(v.end(), it.name.begin(), it.name.end());
    if (bigSizes || bigOffset) {
        put16(v, 1);
        put16(v, (bigSizes ? 16 : 0) + (bigOffset ? 8 : 0));
        if (bigSizes) {
            put64(v, quint64(it.size));
            put64(v, quint64(r.compSize));
        }
        if (bigOffset)
            put64(v, quint64(r.header));
    }
    return v;
}

std::vector<unsigned char> endRecords(quint64 count, qint64 cdStart, qint64 cdSize)
{
    std::vector<unsigned char> v;
    const bool z64 = count >= 0xFFFF || cdStart >= 0xFFFFFFFFLL || cdSize >= 0xFFFFFFFFLL;
    if (z64) {
        const qint64 z64Pos = cdStart + cdSize;
        put32(v, 0x06064b50);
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
    put16(v, z64 ? 0xFFFF : unsigned(count));
    put16(v, z64 ? 0xFFFF : unsigned(count));
    put32(v, z64 ? 0xFFFFFFFFu : quint32(cdSize));
    put32(v, z64 ? 0xFFFFFFFFu : quint32(cdStart));
    put16(v, 0);
    return v;
}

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
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t)
        threads.emplace_back([&p] { compressLoop(p); });

    Outcome fault;
    BlockReader reader(items);
    std::deque<Job *> free, inOrder;
    for (Job &j : jobs)
        free.push_back(&j);
    std::vector<Record> records(items.size());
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
        Record &r = records[j->item];
        if (j->first) {
            r.header = out.offset();
            r.zip64Local = it.size >= kZip64Local;
            r.crc = j->crc;
            r.compSize = j->outLen;
            out.put(localHeader(it, r, j->last));
        } else {
            r.crc = quint32(crc32_combine(r.crc, j->crc, z_off_t(j->len)));
            r.compSize += j->outLen;
        }
        out.put(j->out.data(), j->outLen);
        if (j->last && !j->first)
            out.patch(r.header, localHeader(it, r, true));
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
    {
        std::lock_guard<std::mutex> l(p.lock);
        p.stop = true;
        p.work.notify_all();
    }
    for (std::thread &t : threads)
        t.join();
    if (!fault.ok())
        return fault;

    const qint64 cdStart = out.offset();
    for (size_t i = 0; i < items.size(); ++i)
        out.put(centralHeader(items[i], records[i]));
    out.put(endRecords(items.size(), cdStart, out.offset() - cdStart));
    if (out.error())
        return failure(Fault::WriteFailed, QByteArray(), out.error(), kWriting);
    if (options.progress)
        options.progress(total, total);
    return Outcome();
}

} // namespace

Outcome pack(const QString &rep, const QString &hexPath, const Options &options)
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
        if (!out.open(hexPath)) {
            Outcome o = failure(Fault::WriteFailed, QByteArray(), out.error(), kCreating);
            o.entry = hexPath;
            return o;
        }
        std::vector<Item> items;
        std::vector<FileId> ancestors{{st.st_dev, st.st_ino}};
        Outcome o = collect(root, QByteArray(), ancestors, out.identities(), items);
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
