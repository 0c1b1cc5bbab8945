// Trees built beside the ones they replace: sibling names, the exchange,
// moving aside and back, the carrying over of what the new tree lacks from
// the old one, and the check that the links of the result stay inside it.

#include "files/clsFilesStaging.h"
#include "files/clsFilesIntern.h"
#include "files/SafePath.h"
#include "files/packed/PackedPart.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace FilesIntern;

namespace {

QString folderOf(const QString &path)
{
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QByteArray leafOf(const QString &path)
{
    return NativePath(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

// A folder's entries with the kind its listing gives.
std::vector<Listed> entriesOf(int dfd)
{
    std::vector<Listed> listed;
    ListFolder(dfd, listed);
    return listed;
}

// The folder holding `path`, held open, and the name of `path` in it.
struct Place {
    QByteArray leaf;
    int err = 0;
    SafePath::Fd dir;   // after the two it fills

    explicit Place(const QString &path) : dir(SafePath::OpenParent(path, leaf, err))
    {
        if (dir.ok() && leaf.isEmpty()) {
            dir.reset();
            err = EBUSY;   // the root of the disk itself
        }
    }
    bool ok() const { return dir.ok(); }
    int fd() const { return dir.get(); }
};

// The kind of `name` in `dfd`: `listed` when known, else its status.
bool kindOf(int dfd, const QByteArray &name, mode_t listed, mode_t &kind)
{
    if (listed != 0) {
        kind = listed;
        return true;
    }
    struct stat st;
    if (::fstatat(dfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    kind = st.st_mode & S_IFMT;
    return true;
}

// The walk of CarryOver over the old tree, folder by folder: it stops at
// the first failure, keeping the entry and its errno.
class CarryOverWalk {
public:
    explicit CarryOverWalk(const QByteArray &skip) : m_skip(skip) {}

    // Carries what the old folder `fromFd` holds and the new folder `intoFd`
    // lacks; `prefix` is their place in the trees.
    bool carryFolder(int fromFd, int intoFd, const QByteArray &prefix)
    {
        bool changed = false;
        // What the new tree holds here, listed once: the names carried in
        // below are all absent from it.
        QHash<QByteArray, mode_t> present;
        for (const Listed &l : entriesOf(intoFd))
            present.insert(l.name, l.kind);
        for (const Listed &l : entriesOf(fromFd)) {
            const QByteArray rel = prefix.isEmpty() ? l.name : prefix + '/' + l.name;
            if (rel == m_skip || IsLeftover(l.name))
                continue;
            if (!carryEntry(fromFd, intoFd, l, present, rel, changed))
                return false;
        }
        if (changed && FlushToDisk(intoFd) != 0)
            return fail(prefix);
        return true;
    }

    bool fail(const QByteArray &rel)
    {
        err = errno;
        failed = rel;
        return false;
    }

    QByteArray failed;
    int err = 0;
    QSet<QByteArray> links;   // carried, relative

private:
    bool carryEntry(int fromFd, int intoFd, const Listed &entry,
                    const QHash<QByteArray, mode_t> &present, const QByteArray &rel, bool &changed)
    {
        const QByteArray &n = entry.name;
        mode_t from = 0;
        if (!kindOf(fromFd, n, entry.kind, from))
            return fail(rel);
        const auto there = present.constFind(n);
        const bool taken = there != present.constEnd();
        if (taken) {
            mode_t into = 0;
            if (!kindOf(intoFd, n, there.value(), into))
                return fail(rel);
            if (!(S_ISDIR(from) && S_ISDIR(into)))
                return true;   // the new entry wins
        }
        if (S_ISDIR(from))
            return carrySubfolder(fromFd, intoFd, n, taken, rel, changed);
        if (S_ISREG(from)) {
            // The same data under a second name: nothing is copied, and
            // the old bundle's removal leaves it to the new one.
            if (::linkat(fromFd, n.constData(), intoFd, n.constData(), 0) != 0)
                return fail(rel);
            changed = true;
        } else if (S_ISLNK(from)) {
            if (!copyLink(fromFd, intoFd, n, rel))
                return false;
            changed = true;
        }
        // Pipes and devices are no part of a bundle.
        return true;
    }

    // The old folder `n`, made in the new tree unless it has one (`taken`),
    // then carried over itself.
    bool carrySubfolder(int fromFd, int intoFd, const QByteArray &n, bool taken,
                        const QByteArray &rel, bool &changed)
    {
        if (!taken) {
            struct stat st;
            if (::fstatat(fromFd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return fail(rel);
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;   // changed since it was listed
                return fail(rel);
            }
            if (::mkdirat(intoFd, n.constData(), 0700) != 0
                || ::fchmodat(intoFd, n.constData(), st.st_mode & 07777, 0) != 0)
                return fail(rel);
            changed = true;
        }
        const int oldFd = OpenSubfolder(fromFd, n);
        if (oldFd < 0)
            return fail(rel);
        const int newFd = OpenSubfolder(intoFd, n);
        if (newFd < 0) {
            const int e = errno;
            ::close(oldFd);
            errno = e;
            return fail(rel);
        }
        const bool ok = carryFolder(oldFd, newFd, rel);
        ::close(oldFd);
        ::close(newFd);
        return ok;
    }

    // The link `n` made again in the new tree, to the same target.
    bool copyLink(int fromFd, int intoFd, const QByteArray &n, const QByteArray &rel)
    {
        char buf[4096];
        const ssize_t len = ::readlinkat(fromFd, n.constData(), buf, sizeof buf - 1);
        if (len <= 0)
            return fail(rel);
        buf[len] = '\0';
        if (::symlinkat(buf, intoFd, n.constData()) != 0)
            return fail(rel);
        links.insert(rel);
        return true;
    }

    QByteArray m_skip;
};

// Every link below the folder `dfd`, relative, with its target.
void collectLinks(int dfd, const QByteArray &prefix, QList<QPair<QByteArray, QByteArray>> &out)
{
    for (const Listed &l : entriesOf(dfd)) {
        const QByteArray &n = l.name;
        const QByteArray rel = prefix.isEmpty() ? n : prefix + '/' + n;
        mode_t kind = 0;
        if (!kindOf(dfd, n, l.kind, kind))
            continue;
        if (S_ISLNK(kind)) {
            char buf[4096];
            const ssize_t len = ::readlinkat(dfd, n.constData(), buf, sizeof buf);
            out.append({rel, len > 0 ? QByteArray(buf, int(len)) : QByteArray()});
        } else if (S_ISDIR(kind)) {
            const int sub = OpenSubfolder(dfd, n);
            if (sub >= 0) {
                collectLinks(sub, rel, out);
                ::close(sub);
            }
        }
    }
}

// Where the link `rel` of the tree `rootFd` leads, the tree as it stands.
PackedPart::Reach linkReach(int rootFd, const QByteArray &rel, const QByteArray &target)
{
    const auto lookup = [&](const QByteArray &path) {
        PackedPart::Node node;
        struct stat st;
        if (::fstatat(rootFd, path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return node;
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            const ssize_t len = ::readlinkat(rootFd, path.constData(), buf, sizeof buf);
            node.kind = PackedPart::Node::Link;
            if (len > 0)
                node.target = QByteArray(buf, int(len));
        } else {
            node.kind = S_ISDIR(st.st_mode) ? PackedPart::Node::Folder : PackedPart::Node::File;
        }
        return node;
    };
    return PackedPart::FollowLink(rel, target, lookup, false);
}

// The parts' links were checked against the staging folder alone; with the
// old bundle's entries carried over, every link must still lead inside. A
// carried link that does not goes (no part would have brought it); a link
// of the parts that does not refuses the tree.
bool linksStayInside(int rootFd, const QSet<QByteArray> &carried, QByteArray &bad,
                     QByteArray &badTarget)
{
    for (int pass = 0; pass < 64; ++pass) {
        QList<QPair<QByteArray, QByteArray>> links;
        collectLinks(rootFd, QByteArray(), links);
        // The carried links first: the parts' own are judged without them.
        bool dropped = false;
        for (const auto &[rel, target] : links) {
            const PackedPart::Reach r = linkReach(rootFd, rel, target);
            if (carried.contains(rel) && r != PackedPart::Reach::Inside
                && r != PackedPart::Reach::Nowhere) {
                ::unlinkat(rootFd, rel.constData(), 0);
                dropped = true;
                break;
            }
        }
        if (dropped)
            continue;
        for (const auto &[rel, target] : links) {
            const PackedPart::Reach r = linkReach(rootFd, rel, target);
            if (r != PackedPart::Reach::Inside && r != PackedPart::Reach::Nowhere) {
                bad = rel;
                badTarget = target;
                return false;
            }
        }
        return true;
    }
    return false;
}

} // namespace

QString Staging::SiblingName(const QString &target)
{
    QString dir = folderOf(target);
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QFile::decodeName(TempName(leafOf(target)));
}

bool Staging::Exchange(const QString &staged, const QString &target, bool &swapped, int &err)
{
    swapped = false;
    const Place from(staged), to(target);
    if (!from.ok() || !to.ok()) {
        err = from.ok() ? to.err : from.err;
        return false;
    }
    struct stat st;
    if (::fstatat(to.fd(), to.leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            err = errno;
            return false;
        }
        if (::renameat(from.fd(), from.leaf.constData(), to.fd(), to.leaf.constData()) == 0)
            return true;
        err = errno;
        return false;
    }
    if (ExchangeAt(from.fd(), from.leaf, to.fd(), to.leaf) == 0) {
        swapped = true;
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        err = errno;
        return false;
    }
    // A file system that cannot exchange: the old tree goes aside, the new
    // one takes its name, and the old one comes back if it cannot.
    QString aside;
    if (!MoveAside(target, aside, err))
        return false;
    const QByteArray asideLeaf = leafOf(aside);
    if (::renameat(from.fd(), from.leaf.constData(), to.fd(), to.leaf.constData()) != 0) {
        err = errno;
        ::renameat(to.fd(), asideLeaf.constData(), to.fd(), to.leaf.constData());
        return false;
    }
    if (::renameat(to.fd(), asideLeaf.constData(), from.fd(), from.leaf.constData()) != 0)
        RemoveTreeAt(to.fd(), asideLeaf, 4);
    swapped = true;
    return true;
}

bool Staging::MoveAside(const QString &target, QString &aside, int &err)
{
    const Place p(target);
    if (!p.ok()) {
        err = p.err;
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        aside = SiblingName(target);
        const QByteArray leaf = leafOf(aside);
        if (RenameNoReplace(p.fd(), p.leaf, leaf) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        err = errno;
        return false;
    }
    err = EEXIST;
    return false;
}

bool Staging::MoveBack(const QString &aside, const QString &target, int &err)
{
    const Place from(aside), to(target);
    if (!from.ok() || !to.ok()) {
        err = from.ok() ? to.err : from.err;
        return false;
    }
    if (RenameNoReplace(from.fd(), from.leaf, to.leaf) != 0) {
        err = errno;
        return false;
    }
    return true;
}

bool Staging::RemoveTree(const QString &path)
{
    const Place p(path);
    if (!p.ok())
        return p.err == ENOENT;
    // Several threads: where the volume tells the disk of each freed block
    // as a file goes, their waits overlap.
    return RemoveTreeAt(p.fd(), p.leaf, 4);
}

bool Staging::MakeFolder(const QString &path, int &err)
{
    const Place p(path);
    if (!p.ok()) {
        err = p.err;
        return false;
    }
    if (::mkdirat(p.fd(), p.leaf.constData(), 0777) != 0) {
        err = errno;
        return false;
    }
    return true;
}

void Staging::RemoveLeftovers(const QString &dir)
{
    int err = 0;
    const SafePath::Fd dfd = SafePath::OpenFolder(dir, err);
    if (dfd.ok())
        FilesIntern::RemoveLeftovers(dfd.get());
    RemoveDeadWriterLocks();
}

bool Staging::CarryOver(const QString &from, const QString &into, const QString &skip,
                        QString &failed, int &err, QString *linkTarget)
{
    CarryOverWalk walk(NativePath(skip));
    const Place fromPlace(from), intoPlace(into);
    const int oldFd = fromPlace.ok() ? OpenSubfolder(fromPlace.fd(), fromPlace.leaf) : -1;
    if (oldFd < 0)
        return true;   // no old tree, or none of its own: nothing to carry
    const int newFd = intoPlace.ok() ? OpenSubfolder(intoPlace.fd(), intoPlace.leaf) : -1;
    bool ok = newFd >= 0;
    if (!ok)
        walk.fail(QByteArray());
    else
        ok = walk.carryFolder(oldFd, newFd, QByteArray());
    QByteArray target;
    if (ok && !walk.links.isEmpty() && !linksStayInside(newFd, walk.links, walk.failed, target)) {
        walk.err = ELOOP;
        if (linkTarget)
            *linkTarget = QFile::decodeName(target);
        ok = false;
    }
    if (ok && !walk.links.isEmpty() && FlushToDisk(newFd) != 0)
        ok = walk.fail(QByteArray());
    ::close(oldFd);
    if (newFd >= 0)
        ::close(newFd);
    failed = QFile::decodeName(walk.failed);
    err = walk.err;
    return ok;
}

bool Staging::FlushFolder(const QString &dir)
{
    int err = 0;
    const SafePath::Fd dfd = SafePath::OpenFolder(dir, err);
    return dfd.ok() && FlushToDisk(dfd.get()) == 0;
}

bool Staging::MakeDurableFile(const QString &path, const QByteArray &content, int &err)
{
    const Place p(path);
    const int fd = p.ok() ? ::openat(p.fd(), p.leaf.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)
                          : -1;
    if (fd < 0) {
        err = p.ok() ? errno : p.err;
        return false;
    }
    bool ok = ::write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size())
              && FlushToDisk(fd) == 0;
    if (!ok)
        err = errno;
    ::close(fd);
    if (ok && FlushToDisk(p.fd()) != 0) {
        err = errno;
        ok = false;
    }
    return ok;
}
