// The files to pack: the folder walked in name order, links checked, names
// that a Mac would take as one refused.

#include "files/packed/PackItems.h"
#include "files/clsFilesIntern.h"

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PackedPart {

namespace {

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

// A link below the folder, kept as a link: it must lead somewhere inside.
Outcome linkItem(const QByteArray &root, const QByteArray &abs, const QByteArray &rel,
                 const struct stat &st, std::vector<PackItem> &items)
{
    PackItem it;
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
    return Outcome();
}

// The items below `dir`, whose path from the folder is `prefix`.
Outcome collect(const QByteArray &root, const QByteArray &dir, const QByteArray &prefix,
                const std::vector<FileId> &skip, std::vector<PackItem> &items)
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
            if (Outcome o = linkItem(root, abs, rel, st, items); !o.ok())
                return o;
        } else if (S_ISDIR(st.st_mode)) {
            const size_t before = items.size();
            if (Outcome o = collect(root, abs, rel, skip, items); !o.ok())
                return o;
            // An empty folder means something of its own (a language a
            // bundle declares): it is kept as a folder entry.
            if (items.size() == before) {
                PackItem it;
                it.abs = abs;
                it.name = rel + '/';
                it.dir = true;
                dosStamp(st.st_mtime, it.dosTime, it.dosDate);
                items.push_back(it);
            }
        } else if (S_ISREG(st.st_mode)) {
            if (std::find(skip.begin(), skip.end(), FileId(st.st_dev, st.st_ino)) != skip.end())
                continue;
            PackItem it;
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
Outcome sameOnMac(const std::vector<PackItem> &items)
{
    QHash<QString, QByteArray> seen;
    for (const PackItem &it : items) {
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

} // namespace

Outcome CollectItems(const QByteArray &root, const std::vector<FileId> &skip,
                     std::vector<PackItem> &items)
{
    const Outcome o = collect(root, root, QByteArray(), skip, items);
    return o.ok() ? sameOnMac(items) : o;
}

} // namespace PackedPart
