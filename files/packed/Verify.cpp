// The verify: an installed folder checked against a part's entries (as
// ListEntries gives them). Files are read and summed, never written; links
// are read, never followed.

#include "files/packed/Intern.h"
#include "files/packed/Walker.h"
#include "files/SafePath.h"
#include "files/clsFilesIntern.h"

#include <QSet>

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace PackedPart {

namespace {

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

// How the entry at `leaf` in the folder `dfd` differs from `e`, as far as
// its kind, mode, size and link target tell; `sum` is set for a file whose
// content remains to be compared.
unsigned changesOf(const PartEntry &e, int dfd, const QByteArray &leaf, bool &sum)
{
    const Seen seen = look(dfd, leaf);
    if (!seen.exists)
        return Missing;
    switch (e.kind) {
    case PartEntry::Folder:
        return S_ISDIR(seen.mode) ? 0u : unsigned(WrongKind);
    case PartEntry::Link: {
        if (!S_ISLNK(seen.mode))
            return WrongKind;
        char buf[1024];
        const ssize_t n = ::readlinkat(dfd, leaf.constData(), buf, sizeof buf);
        return n < 0 || QByteArray(buf, int(n)) != e.link ? unsigned(WrongTarget) : 0u;
    }
    case PartEntry::File:
        break;
    }
    if (!S_ISREG(seen.mode))
        return WrongKind;
    unsigned changes = 0;
    if (e.exec != bool(seen.mode & S_IXUSR))
        changes |= WrongMode;
    if (seen.size != e.size)
        changes |= WrongSize;
    else
        sum = e.size > 0;
    return changes;
}

// Compares the content of the files `toSum` with their entries' CRC-32,
// largest files first, on a few threads.
void sumFiles(int root, const std::vector<PartEntry> &entries, std::vector<size_t> toSum,
              std::vector<unsigned> &changes)
{
    std::sort(toSum.begin(), toSum.end(),
              [&](size_t a, size_t b) { return entries[a].size > entries[b].size; });
    std::atomic<size_t> next{0};
    const int count = WorkerCount(Options(), qint64(toSum.size()));
    const auto work = [&] {
        FolderWalker folders(root, count);
        std::vector<unsigned char> buf(1 << 20);
        for (size_t k = next.fetch_add(1); k < toSum.size(); k = next.fetch_add(1)) {
            const size_t i = toSum[k];
            quint32 crc = 0;
            QByteArray leaf;
            const int dfd = folders.parentOf(entries[i].path, leaf);
            if (!fileCrc(dfd, leaf, entries[i].size, buf, crc))
                changes[i] |= WrongSize;
            else if (crc != entries[i].crc)
                changes[i] |= WrongContent;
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
    std::vector<unsigned> changes(entries.size(), 0);
    std::vector<size_t> toSum;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PartEntry &e = entries[i];
        known.insert(e.path);
        for (int s = e.path.indexOf('/'); s >= 0; s = e.path.indexOf('/', s + 1))
            known.insert(e.path.left(s));
        QByteArray leaf;
        const int dfd = root.ok() ? walker.parentOf(e.path, leaf) : -1;
        bool sum = false;
        changes[i] = changesOf(e, dfd, leaf, sum);
        if (sum)
            toSum.push_back(i);
    }
    sumFiles(root.get(), entries, toSum, changes);

    std::vector<Difference> out;
    for (size_t i = 0; i < entries.size(); ++i)
        if (changes[i])
            out.push_back(Difference{entries[i].path, changes[i]});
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
