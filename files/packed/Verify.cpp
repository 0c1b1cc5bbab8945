// Packed parts: an installed folder checked against a part, from the part's
// central directory alone. Files are read and summed, never written; links
// are read, never followed.

#include "files/packed/Intern.h"
#include "files/packed/HexSource.h"
#include "files/packed/Walker.h"
#include "files/SafePath.h"
#include "files/clsFilesIntern.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace PackedPart {

namespace {

Outcome readEntry(zip_t *za, zip_uint64_t index, PartEntry &e)
{
    zip_stat_t st;
    if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)
        || !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_CRC) || st.size > quint64(1) << 62)
        return failure(Fault::NotZip);
    const QByteArray name(st.name);
    bool dir = false;
    if (!SafeEntryName(name, e.path, dir))
        return failure(Fault::BadName, name);
    e.kind = dir ? PartEntry::Folder : PartEntry::File;
    e.size = qint64(st.size);
    e.crc = st.crc;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
        const zip_uint32_t mode = attr >> 16;
        switch (mode & 0170000) {
        case 0: case 0100000: break;
        case 0040000: e.kind = PartEntry::Folder; break;
        case 0120000: e.kind = PartEntry::Link; break;
        default: return failure(Fault::SpecialEntry, e.path);
        }
        e.exec = e.kind == PartEntry::File && (mode & 0111);
    }
    if (e.kind != PartEntry::Link)
        return Outcome();
    // The unpack takes no link longer than this either.
    if (e.size == 0 || e.size >= 1024)
        return failure(Fault::Corrupt, e.path);
    zip_file_t *zf = zip_fopen_index(za, index, 0);
    if (!zf)
        return failure(Fault::Corrupt, e.path);
    QByteArray target(e.size + 1, Qt::Uninitialized);
    const zip_int64_t r = zip_fread(zf, target.data(), zip_uint64_t(target.size()));
    zip_fclose(zf);
    if (r != e.size)
        return failure(Fault::Corrupt, e.path);
    target.truncate(qsizetype(r));
    e.link = target;
    return Outcome();
}

// What an entry is, without following a link at its end.
struct Seen {
    bool exists = false;
    mode_t mode = 0;
    qint64 size = 0;
};

Seen look(int dfd, const QByteArray &leaf)
{
    Seen s;
    struct stat st;
    if (dfd >= 0 && ::fstatat(dfd, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        s.exists = true;
        s.mode = st.st_mode;
        s.size = qint64(st.st_size);
    }
    return s;
}

// The CRC-32 of a file, read through a descriptor that cannot be a link's
// (nor wait, should a pipe have taken the file's place);
// false when it cannot be read whole.
bool fileCrc(int dfd, const QByteArray &leaf, qint64 size, std::vector<unsigned char> &buf, quint32 &crc)
{
    const int fd = dfd < 0 ? -1 : ::openat(dfd, leaf.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    quint32 sum = 0;
    qint64 total = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        sum = libdeflate_crc32(sum, buf.data(), size_t(n));
        total += n;
    }
    ::close(fd);
    crc = sum;
    return ok && total == size;
}

void listExtras(int dfd, const QByteArray &rel, const QSet<QByteArray> &known,
                const QSet<QByteArray> &skip, std::vector<Difference> &out)
{
    std::vector<FilesIntern::Listed> listed;
    if (!FilesIntern::ListFolder(dfd, listed) && listed.empty())
        return;
    QList<QByteArray> names;
    for (const FilesIntern::Listed &l : listed)
        names << l.name;
    std::sort(names.begin(), names.end());
    for (const QByteArray &name : names) {
        const QByteArray path = rel.isEmpty() ? name : rel + '/' + name;
        if (skip.contains(path))
            continue;
        if (!known.contains(path)) {
            out.push_back(Difference{path, Extra});
            continue;
        }
        const int sub = ::openat(dfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            listExtras(sub, path, known, skip, out);
            ::close(sub);
        }
    }
}

} // namespace

Outcome ListEntries(const QString &hexPath, std::vector<PartEntry> &entries)
{
    try {
        entries.clear();
        HexText text;
        std::vector<EntrySpan> spans;
        if (const Outcome read = OpenSpans(text, hexPath, spans); !read.ok())
            return read;
        for (const EntrySpan &s : spans)
            if (HasControl(s.name))
                return failure(Fault::BadName, s.name);
        HexReader reader(text);
        Outcome o;
        zip_t *za = reader.openArchive(o);
        if (!za)
            return o;
        const zip_int64_t n = zip_get_num_entries(za, 0);
        QSet<QByteArray> paths;
        for (zip_int64_t i = 0; o.ok() && i < n; ++i) {
            PartEntry e;
            o = readEntry(za, zip_uint64_t(i), e);
            if (o.ok() && paths.contains(e.path))
                o = failure(Fault::Duplicate, e.path);
            if (o.ok()) {
                paths.insert(e.path);
                entries.push_back(std::move(e));
            }
        }
        zip_discard(za);
        if (!o.ok() && !text.fault().ok())
            o = text.fault();
        if (!o.ok())
            entries.clear();
        return o;
    } catch (...) {
        entries.clear();
        return failure(Fault::Internal, QByteArray(), ENOMEM);
    }
}

std::vector<Difference> CompareFolder(const QString &rep, const std::vector<PartEntry> &entries,
                                      bool extras, const QList<QByteArray> &skip)
{
    // Every entry is looked at below the folder's descriptor: an entry
    // below anything but a real folder cannot be there, and no whole path is
    // handed to the system, however long.
    int err = 0;
    const SafePath::Fd root = SafePath::OpenFolder(rep, err);
    FolderWalker walker(root.get());
    QSet<QByteArray> known;
    std::vector<unsigned> result(entries.size(), 0);
    std::vector<size_t> files;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PartEntry &e = entries[i];
        known.insert(e.path);
        for (int s = e.path.indexOf('/'); s >= 0; s = e.path.indexOf('/', s + 1))
            known.insert(e.path.left(s));
        QByteArray leaf;
        const int dfd = root.ok() ? walker.parentOf(e.path, leaf) : -1;
        const Seen seen = look(dfd, leaf);
        if (!seen.exists) {
            result[i] = Missing;
            continue;
        }
        switch (e.kind) {
        case PartEntry::Folder:
            if (!S_ISDIR(seen.mode))
                result[i] = WrongKind;
            break;
        case PartEntry::Link:
            if (!S_ISLNK(seen.mode)) {
                result[i] = WrongKind;
            } else {
                char buf[1024];
                const ssize_t n = ::readlinkat(dfd, leaf.constData(), buf, sizeof buf);
                if (n < 0 || QByteArray(buf, int(n)) != e.link)
                    result[i] = WrongTarget;
            }
            break;
        case PartEntry::File:
            if (!S_ISREG(seen.mode)) {
                result[i] = WrongKind;
                break;
            }
            if (e.exec != bool(seen.mode & S_IXUSR))
                result[i] |= WrongMode;
            if (seen.size != e.size)
                result[i] |= WrongSize;
            else if (e.size > 0)
                files.push_back(i);
            break;
        }
    }

    // The sums, largest files first, on a few threads.
    std::sort(files.begin(), files.end(),
              [&](size_t a, size_t b) { return entries[a].size > entries[b].size; });
    std::atomic<size_t> next{0};
    const int count = WorkerCount(Options(), qint64(files.size()));
    const auto work = [&] {
        FolderWalker folders(root.get(), count);
        std::vector<unsigned char> buf(1 << 20);
        for (size_t k = next.fetch_add(1); k < files.size(); k = next.fetch_add(1)) {
            const size_t i = files[k];
            quint32 crc = 0;
            QByteArray leaf;
            const int dfd = folders.parentOf(entries[i].path, leaf);
            if (!fileCrc(dfd, leaf, entries[i].size, buf, crc))
                result[i] |= WrongSize;
            else if (crc != entries[i].crc)
                result[i] |= WrongContent;
        }
    };
    std::vector<std::thread> threads;
    try {
        for (int t = 1; t < count; ++t)
            threads.emplace_back(work);
    } catch (...) {
        // Fewer helpers: the calling thread does the rest.
    }
    work();
    for (std::thread &t : threads)
        t.join();

    std::vector<Difference> out;
    for (size_t i = 0; i < entries.size(); ++i)
        if (result[i])
            out.push_back(Difference{entries[i].path, result[i]});
    if (extras && root.ok()) {
        const QSet<QByteArray> skipped(skip.begin(), skip.end());
        listExtras(root.get(), QByteArray(), known, skipped, out);
    }
    return out;
}

QString ChangeWords(unsigned changes)
{
    static const std::pair<unsigned, const char *> words[] = {
        {Missing, "missing"}, {WrongKind, "kind"}, {WrongSize, "size"}, {WrongContent, "content"},
        {WrongTarget, "link-target"}, {WrongMode, "mode"}, {Extra, "extra"},
    };
    QStringList out;
    for (const auto &w : words)
        if (changes & w.first)
            out << QString::fromLatin1(w.second);
    return out.join(QLatin1Char(','));
}

} // namespace PackedPart
