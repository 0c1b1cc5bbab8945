// Packed parts: unpacking. The part is checked whole (digits, archive,
// names, what is already in the destination), then entries are inflated on
// worker threads into temporary files beside their targets, and only when
// every one has passed its checksum are they renamed into place.

#include "files/PackedIntern.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace PackedPart {

namespace {

// Entries up to this size are inflated whole by libdeflate, several times
// faster than zlib's stream; larger ones stream through libzip, so that
// memory never follows the size of an entry.
constexpr qint64 kWhole = 8 * 1024 * 1024;

// One archive entry as it travels from readEntries to the final rename. The worker that takes the
// entry writes `temp`, which stays empty for folders and for files not yet begun, so rollBack can
// tell from it whether there is a file to remove.
struct Entry {
    zip_uint64_t index = 0;
    QByteArray path;        // relative, "/" between elements, no trailing "/"
    bool dir = false;
    bool exec = false;
    qint64 size = 0;
    qint64 compSize = -1;   // -1 when not known
    // Filled together with `compSize` and `deflated`; it means nothing while `compSize` is -1.
    quint32 crc = 0;
    bool deflated = false;
    qint64 end = 0;         // where its data ends in the archive
    QByteArray temp;        // the temporary name beside the target, once made
};

// `error` is an errno value or 0, and `other` names a second path involved, such as the file that
// stands where `entry` needs a folder.
Outcome failure(Fault fault, const QByteArray &entry = QByteArray(), int error = 0,
                const QByteArray &other = QByteArray())
{
    Outcome o;
    o.fault = fault;
    o.entry = QString::fromUtf8(entry);
    o.other = QString::fromUtf8(other);
    o.error = error;
    return o;
}

// Opens the folders of a path element by element, never through a link, so
// that nothing lands outside the destination even if a link appears in it
// while the part is being unpacked. The last folder opened is kept.
class FolderWalker {
public:
    // The root descriptor is borrowed: it serves as the starting point of each walk and is never
    // closed here. The descriptors opened below it belong to the walker.
    explicit FolderWalker(int rootFd) : m_root(rootFd) {}
    ~FolderWalker() { drop(); }
    FolderWalker(const FolderWalker &) = delete;
    FolderWalker &operator=(const FolderWalker &) = delete;

    // The folder holding the path's last element, which goes to `leaf`;
    // -1 with errno set on failure.
    int parentOf(const QByteArray &path, QByteArray &leaf)
    {
        // With "a/b/c.txt" the leaf is "c.txt" and "a/b" is walked. With "c.txt" lastIndexOf gives
        // -1, so the leaf is the whole path and the root itself is returned.
        const int slash = path.lastIndexOf('/');
        leaf = path.mid(slash + 1);
        if (slash < 0)
            return m_root;
        const QByteArray dir = path.left(slash);
        // Neighbouring entries often share a folder, so the walk is skipped when the last one led
        // here. The returned descriptor is still the walker's: callers must not close it, and it
        // is good only until parentOf is asked for another folder.
        if (m_fd >= 0 && dir == m_dir)
            return m_fd;
        drop();
        int fd = m_root;
        for (const QByteArray &part : dir.split('/')) {
            const int next = ::openat(fd, part.constData(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Saved at once, because closing the previous folder may overwrite errno, which the
            // caller reads after a -1. `m_fd` is still -1 at that point, so a failed walk leaves
            // nothing cached.
            const int err = errno;
            if (fd != m_root)
                ::close(fd);
            if (next < 0) {
                errno = err;
                return -1;
            }
            fd = next;
        }
        m_fd = fd;
        m_dir = dir;
        return fd;
    }

private:
    void drop()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_root;
    int m_fd = -1;
    QByteArray m_dir;
};

// Fills `entries` in archive order, and unpackInto later relies on that order to match them with
// their spans. The first entry that cannot be accepted ends the reading, so nothing on disk has
// been touched when a name, type or method is refused.
Outcome readEntries(zip_t *za, std::vector<Entry> &entries)
{
    const zip_int64_t n = zip_get_num_entries(za, 0);
    QSet<QByteArray> paths;
    QHash<QByteArray, QByteArray> folders;   // folder -> an entry below it
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        // The bound of 2^62 keeps the cast to qint64 from turning negative and leaves room for the
        // "one byte more" that inflateStream adds to the size.
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)
            || !(st.valid & ZIP_STAT_SIZE) || st.size > quint64(1) << 62)
            return failure(Fault::NotZip);
        Entry e;
        e.index = zip_uint64_t(i);
        e.size = qint64(st.size);
        // When the packed size is over kWhole or a value is missing, `compSize` stays -1 and
        // `deflated` stays false, which sends the entry to inflateStream.
        if ((st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_CRC) && st.comp_size <= quint64(kWhole)) {
            e.compSize = qint64(st.comp_size);
            e.crc = st.crc;
            e.deflated = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE;
        }
        const QByteArray name(st.name);
        if (!SafeEntryName(name, e.path, e.dir))
            return failure(Fault::BadName, name);
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(za, e.index, 0, &opsys, &attr) == 0
            && opsys == ZIP_OPSYS_UNIX) {
            // Unix archivers keep the file mode in the upper 16 bits. An attribute of 0x81ED0000
            // gives 0100755: a regular file with execute bits. A type of 0 means that none was
            // recorded, and the verdict drawn from the name stands.
            const zip_uint32_t mode = attr >> 16;
            switch (mode & 0170000) {
            case 0: case 0100000: break;
            case 0040000: e.dir = true; break;
            case 0120000: return failure(Fault::LinkEntry, e.path);
            default: return failure(Fault::SpecialEntry, e.path);
            }
            e.exec = !e.dir && (mode & 0111);
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return failure(Fault::Encrypted, e.path);
        // The 0 asks whether the method can be decompressed. Folders are exempt because their data
        // is never read.
        if (!e.dir && (st.valid & ZIP_STAT_COMP_METHOD)
            && !zip_compression_method_supported(st.comp_method, 0))
            return failure(Fault::Unsupported, e.path);
        if (paths.contains(e.path))
            return failure(Fault::Duplicate, e.path);
        paths.insert(e.path);
        // Records each ancestor: "a/b/c" adds "a" and "a/b". A later entry below the same folder
        // replaces the earlier one, which does no harm since the value only serves as an example
        // in the report.
        for (int s = e.path.indexOf('/'); s >= 0; s = e.path.indexOf('/', s + 1))
            folders.insert(e.path.left(s), e.path);
        entries.push_back(e);
    }
    // A file "a" clashes with "a/b" whichever comes first in the archive, so this has to wait
    // until the whole list is known. A folder entry "a" beside "a/b" is fine.
    for (const Entry &e : entries)
        if (!e.dir && folders.contains(e.path))
            return failure(Fault::Conflict, folders.value(e.path), 0, e.path);
    return Outcome();
}

// What the destination already holds must let every entry land where its
// name says: no link on the way, no file where a folder is needed, no folder
// where a file goes. The folders to make are gathered on the way.
Outcome checkDestination(int rootFd, const std::vector<Entry> &entries,
                         std::vector<QByteArray> &toMake)
{
    // Prefixes already looked at, whether they exist or are to be made. This keeps a folder shared
    // by many entries from being examined again or listed twice in `toMake`.
    QSet<QByteArray> seen;
    struct stat st;
    for (const Entry &e : entries) {
        // Prefixes go from shortest to longest. AT_SYMLINK_NOFOLLOW guards just the last element
        // of a path, so the elements before it must have been cleared by the earlier rounds. If
        // "a" is missing, "a/b" gives ENOENT too and both are gathered.
        for (int s = e.path.indexOf('/'); s >= 0; s = e.path.indexOf('/', s + 1)) {
            const QByteArray prefix = e.path.left(s);
            if (seen.contains(prefix))
                continue;
            seen.insert(prefix);
            if (::fstatat(rootFd, prefix.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    return failure(Fault::WriteFailed, prefix, errno);
                toMake.push_back(prefix);
            } else if (S_ISLNK(st.st_mode)) {
                return failure(Fault::ThroughLink, e.path, 0, prefix);
            } else if (!S_ISDIR(st.st_mode)) {
                return failure(Fault::Conflict, e.path, 0, prefix);
            }
        }
        if (::fstatat(rootFd, e.path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return failure(Fault::WriteFailed, e.path, errno);
            if (e.dir && !seen.contains(e.path)) {
                seen.insert(e.path);
                toMake.push_back(e.path);
            }
        } else if (e.dir && S_ISLNK(st.st_mode)) {
            return failure(Fault::ThroughLink, e.path, 0, e.path);
        } else if (e.dir != bool(S_ISDIR(st.st_mode))) {
            // A file entry passes here when its target is an existing file or even a link, since
            // neither is a folder: the final rename replaces the name itself and does not write
            // through the link.
            return failure(Fault::Conflict, e.path, 0, e.path);
        } else if (e.dir) {
            seen.insert(e.path);
        }
    }
    // A parent sorts before its children.
    std::sort(toMake.begin(), toMake.end());
    return Outcome();
}

// Turns a libzip error into an Outcome. The text's own fault comes first, because trouble in
// reading the digits also reaches libzip as a failed read and would otherwise be reported as a
// damaged entry.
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

// A write may take fewer bytes than offered, so the loop goes on with the remainder, and a call
// interrupted by a signal is repeated. On failure errno is left for the caller. With n = 0 nothing
// is written and the result is true.
bool writeAll(int fd, const char *data, qint64 n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, size_t(n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= w;
    }
    return true;
}

// What the workers have in common. The references point to locals of unpackInto, which outlive the
// threads because runWorkers joins them. `order` and `names` are only read; `entries` needs no
// lock, as `next` gives each index to a single worker, which changes that entry alone.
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
};

// One worker's reusable buffers: touching fresh memory costs more than
// inflating into memory already used.
struct Buffers {
    std::vector<char> chunk = std::vector<char>(1 << 20);
    std::vector<unsigned char> packed, plain;
    // Null when memory runs out, which inflateWhole checks before use; freeing a null one does
    // nothing. A decompressor must not be used by two threads at once, hence one per worker.
    libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
    Buffers() = default;
    ~Buffers() { libdeflate_free_decompressor(inflater); }
    Buffers(const Buffers &) = delete;
    Buffers &operator=(const Buffers &) = delete;
};

// Only ever enlarges, so the vector may be longer than the current entry and callers must pass the
// entry's sizes, not v.size(). The minimum of one byte gives an empty entry a real pointer to hand
// over.
void grow(std::vector<unsigned char> &v, qint64 n)
{
    if (qint64(v.size()) < std::max<qint64>(n, 1))
        v.resize(size_t(std::max<qint64>(n, 1)));
}

// Inflates a small deflated entry in one go and checks it against its
// declared size and checksum.
Outcome inflateWhole(Shared &sh, zip_t *za, Entry &e, int fd, Buffers &b)
{
    if (!b.inflater)
        return failure(Fault::Internal, e.path, ENOMEM);
    // ZIP_FL_COMPRESSED delivers the packed bytes as they are stored, so libzip neither inflates
    // nor verifies them; both fall to the code below.
    zip_file_t *zf = zip_fopen_index(za, e.index, ZIP_FL_COMPRESSED);
    if (!zf)
        return entryError(sh.text, zip_get_error(za), e.path);
    grow(b.packed, e.compSize);
    qint64 got = 0;
    Outcome o;
    // A read may come back short, so it is repeated until the declared packed size is reached. An
    // end of data before that counts as corruption.
    while (got < e.compSize) {
        const zip_int64_t r = zip_fread(zf, b.packed.data() + got, zip_uint64_t(e.compSize - got));
        if (r <= 0) {
            o = r < 0 ? entryError(sh.text, zip_file_get_error(zf), e.path)
                      : failure(Fault::Corrupt, e.path);
            break;
        }
        got += r;
    }
    zip_fclose(zf);
    if (!o.ok())
        return o;
    grow(b.plain, e.size);
    size_t actual = 0;
    // The output space offered is exactly the declared size, even if the buffer is larger, so an
    // entry that inflates beyond it ends as TooLarge without a byte reaching the file.
    switch (libdeflate_deflate_decompress(b.inflater, b.packed.data(), size_t(e.compSize),
                                          b.plain.data(), size_t(e.size), &actual)) {
    case LIBDEFLATE_SUCCESS: break;
    case LIBDEFLATE_INSUFFICIENT_SPACE: return failure(Fault::TooLarge, e.path);
    default: return failure(Fault::Corrupt, e.path);
    }
    // Because `actual` is passed, libdeflate also reports success when the output is shorter than
    // the space given, so the size must be compared here.
    if (qint64(actual) != e.size || libdeflate_crc32(0, b.plain.data(), actual) != e.crc)
        return failure(Fault::Corrupt, e.path);
    if (!writeAll(fd, reinterpret_cast<const char *>(b.plain.data()), e.size))
        return failure(Fault::WriteFailed, e.path, errno);
    // Relaxed order is enough: the counter feeds the progress report and no other data depends on
    // it.
    sh.written.fetch_add(e.size, std::memory_order_relaxed);
    return o;
}

// Streams any other entry through libzip, which inflates it and checks its
// checksum; never more than the declared size plus one byte is taken, which
// is enough to tell that an entry inflates beyond it.
Outcome inflateStream(Shared &sh, zip_t *za, Entry &e, int fd, Buffers &b)
{
    zip_file_t *zf = zip_fopen_index(za, e.index, 0);
    if (!zf)
        return entryError(sh.text, zip_get_error(za), e.path);
    Outcome o;
    qint64 total = 0;
    for (;;) {
        // For a declared size of 10, the first request is for 11 bytes. If 10 arrive, the next
        // asks for 1: a read of 0 ends the entry normally, while one more byte makes total 11 and
        // the entry TooLarge before that byte is written.
        const qint64 want = std::min<qint64>(qint64(b.chunk.size()), e.size - total + 1);
        const zip_int64_t r = zip_fread(zf, b.chunk.data(), zip_uint64_t(want));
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
        if (!writeAll(fd, b.chunk.data(), r)) {
            o = failure(Fault::WriteFailed, e.path, errno);
            break;
        }
        sh.written.fetch_add(r, std::memory_order_relaxed);
        // Another worker has failed, so the rest is pointless. The outcome stays ok although the
        // file is incomplete; that is harmless because the recorded fault makes unpackInto roll
        // back instead of renaming.
        if (sh.fault.failed())
            break;
    }
    zip_fclose(zf);
    return o;
}

// Inflates one entry into a new temporary file beside its target.
Outcome extractOne(Shared &sh, HexReader &reader, zip_t *za, FolderWalker &walker, Entry &e,
                   Buffers &b)
{
    QByteArray leaf;
    const int dfd = walker.parentOf(e.path, leaf);
    if (dfd < 0)
        return failure(Fault::WriteFailed, e.path, errno);
    // Keeps its trailing slash, "a/b/" for "a/b/c.txt" and empty at the root, so that a temporary
    // name can be appended and compared with full entry paths.
    const QByteArray dir = e.path.left(e.path.size() - leaf.size());
    int fd = -1;
    // Each try draws 48 random bits, up to 12 hex digits. A name that belongs to an entry of the
    // part is skipped, and O_EXCL refuses one already on disk; both use up an attempt, and any
    // error but EEXIST gives up at once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        const QByteArray temp = ".unpack-"
            + QByteArray::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 16);
        if (sh.names.contains(dir + temp))
            continue;
        // The rename keeps the mode given here, so this is where the execute bit is settled. The
        // umask still takes its share.
        fd = ::openat(dfd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      e.exec ? 0777 : 0666);
        if (fd >= 0)
            e.temp = temp;
        else if (errno != EEXIST)
            return failure(Fault::WriteFailed, e.path, errno);
    }
    if (fd < 0)
        return failure(Fault::WriteFailed, e.path, EEXIST);

    // Closes the file if inflating throws, for instance when a buffer cannot grow. On the normal
    // path it is disarmed first, so that the close can be done by hand and its result checked:
    // some write errors only show up there.
    struct Closer {
        int fd;
        ~Closer() { if (fd >= 0) ::close(fd); }
    } closer{fd};
    reader.setLimit(e.end);
    // A deflated entry of 3 MB is inflated whole. A stored one of 3 MB, or one that packs 20 MB
    // into 5 MB, is streamed.
    Outcome o = e.deflated && e.compSize >= 0 && e.size <= kWhole ? inflateWhole(sh, za, e, fd, b)
                                                                   : inflateStream(sh, za, e, fd, b);
    closer.fd = -1;
    if (::close(fd) != 0 && o.ok())
        o = failure(Fault::WriteFailed, e.path, errno);
    return o;
}

// Takes entries until none are left or a fault is recorded. Nothing may escape from it: an
// exception leaving a thread would end the program, and runWorkers counts on reaching the line
// after the call.
void worker(Shared &sh)
{
    try {
        HexReader reader(sh.text);
        Outcome o;
        // Each worker opens the archive anew, since a zip_t must not be used by several threads at
        // once. It is declared after the reader and therefore discarded before the reader goes
        // away.
        const std::unique_ptr<zip_t, void (*)(zip_t *)> za(reader.openArchive(o), zip_discard);
        if (!za) {
            sh.fault.set(o);
            return;
        }
        FolderWalker walker(sh.rootFd);
        Buffers buffers;
        for (;;) {
            // The atomic step hands out positions in `order`, not in `entries`. It may run past
            // the end, once per worker, which the next test catches.
            const size_t k = sh.next.fetch_add(1);
            if (k >= sh.order.size() || sh.fault.failed())
                break;
            o = extractOne(sh, reader, za.get(), walker, sh.entries[sh.order[k]], buffers);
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
        // Wakes when a worker finishes or after 100 ms, whichever is first. The callback runs with
        // the lock released, so a slow one does not keep workers from signing off.
        while (finished < count) {
            cv.wait_for(l, std::chrono::milliseconds(100));
            if (progress) {
                l.unlock();
                progress(sh.written.load(), total);
                l.lock();
            }
        }
    }
    // `finished` is raised before a thread has quite ended, and the thread still uses the lock and
    // condition variable, so they may not go out of scope until it is joined.
    for (std::thread &t : threads)
        t.join();
}

// Takes back what a failed part made: its temporary files, then the folders
// it created, deepest first (a folder something else went into stays).
void rollBack(int rootFd, std::vector<Entry> &entries, const std::vector<QByteArray> &made)
{
    FolderWalker walker(rootFd);
    for (Entry &e : entries) {
        if (e.temp.isEmpty())
            continue;
        QByteArray leaf;
        const int dfd = walker.parentOf(e.path, leaf);
        if (dfd >= 0)
            ::unlinkat(dfd, e.temp.constData(), 0);
        e.temp.clear();
    }
    // `made` lists parents before children, so going backwards empties "a/b" before "a" is tried.
    // AT_REMOVEDIR fails on a folder that is not empty.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        QByteArray leaf;
        const int dfd = walker.parentOf(*it, leaf);
        if (dfd >= 0)
            ::unlinkat(dfd, leaf.constData(), AT_REMOVEDIR);
    }
}

// Runs in a fixed order: read and check the archive, check the destination, make folders, inflate
// to temporary files, rename. Up to the making of folders a failure can simply return; after it,
// what was made has to be taken back.
Outcome unpackInto(HexText &text, int rootFd, const Options &options)
{
    std::vector<Entry> entries;
    {
        HexReader reader(text);
        Outcome o;
        zip_t *za = reader.openArchive(o);
        if (!za)
            return o;
        o = readEntries(za, entries);
        std::vector<EntrySpan> spans;
        qint64 central = 0;
        if (o.ok() && (!ReadLayout(reader, text.size(), entries.size(), spans, central)
                       || !SpansApart(reader, spans, central)))
            o = text.fault().ok() ? failure(Fault::NotZip) : text.fault();
        // Spans are matched to entries by position, so neither list may be reordered before this.
        // Later sorting touches only `order`, which holds indices.
        for (size_t i = 0; o.ok() && i < entries.size(); ++i)
            entries[i].end = spans[i].end;
        zip_discard(za);
        if (!o.ok())
            return o;
    }

    std::vector<QByteArray> toMake;
    Outcome o = checkDestination(rootFd, entries, toMake);
    if (!o.ok())
        return o;
    qint64 total = 0;
    std::vector<size_t> order;
    QSet<QByteArray> names;
    for (size_t i = 0; i < entries.size(); ++i) {
        names.insert(entries[i].path);
        if (!entries[i].dir) {
            total += entries[i].size;
            order.push_back(i);
        }
    }
    struct statvfs vfs;
    // Files about to be replaced are not credited, since old and new exist side by side until the
    // rename. With 1000 free blocks of 4096 bytes there are 4,096,000 bytes, so a total of
    // 5,000,000 is refused. If the call itself fails, the check is skipped.
    if (::fstatvfs(rootFd, &vfs) == 0 && quint64(vfs.f_bavail) * vfs.f_frsize < quint64(total)) {
        o = failure(Fault::NoSpace);
        o.position = total;
        return o;
    }

    std::vector<QByteArray> made;
    {
        FolderWalker walker(rootFd);
        for (const QByteArray &dir : toMake) {
            QByteArray leaf;
            const int dfd = walker.parentOf(dir, leaf);
            if (dfd < 0 || ::mkdirat(dfd, leaf.constData(), 0777) != 0) {
                o = failure(Fault::WriteFailed, dir, errno);
                rollBack(rootFd, entries, made);
                return o;
            }
            // Added only after mkdirat succeeded, so a rollback never tries to remove a folder
            // that was there before.
            made.push_back(dir);
        }
    }

    // Largest first, so that the threads end together.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return entries[a].size > entries[b].size; });
    Shared sh(text, rootFd, entries, order, names);
    runWorkers(sh, WorkerCount(options, qint64(order.size())), total, options.progress);
    // The rest of the text is checked only when no worker failed, and before any file receives its
    // final name.
    if (sh.fault.failed() || !text.checkRest()) {
        o = sh.fault.failed() ? sh.fault.get() : text.fault();
        rollBack(rootFd, entries, made);
        return o;
    }

    FolderWalker walker(rootFd);
    for (Entry &e : entries) {
        // Folders already exist by now. After the first failed rename the remaining files are
        // passed over.
        if (e.dir || !o.ok())
            continue;
        QByteArray leaf;
        const int dfd = walker.parentOf(e.path, leaf);
        if (dfd < 0 || ::renameat(dfd, e.temp.constData(), dfd, leaf.constData()) != 0)
            o = failure(Fault::WriteFailed, e.path, errno);
        else
            e.temp.clear();
    }
    // Files already renamed have an empty `temp` and stay where they are; only the remaining
    // temporary files go. The empty list leaves the new folders in place, as they may hold those
    // finished files.
    if (!o.ok())
        rollBack(rootFd, entries, {});
    else if (options.progress)
        options.progress(total, total);
    return o;
}

} // namespace

Outcome unpack(const QString &hexPath, const QString &rep, const Options &options)
{
    try {
        HexText text;
        Outcome o = text.open(hexPath);
        if (!o.ok())
            return o;
        // There is no O_NOFOLLOW here, so the destination itself may be a link. The ban on links
        // applies to what lies below it.
        const int rootFd = ::open(QFile::encodeName(rep).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (rootFd < 0) {
            const int err = errno;
            o = failure(err == ENOENT || err == ENOTDIR ? Fault::NoFolder : Fault::WriteFailed,
                        QByteArray(), err);
            o.entry = rep;
            return o;
        }
        o = unpackInto(text, rootFd, options);
        ::close(rootFd);
        return o;
    } catch (...) {
        return failure(Fault::Internal, QByteArray(), ENOMEM);
    }
}

} // namespace PackedPart
