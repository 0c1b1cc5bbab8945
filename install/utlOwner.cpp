#include "install/utlOwner.h"

#include "files/packed/PackedPart.h"
#include "files/SafePath.h"
#include "install/utlInstall.h"
#include "system/sysGlobals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the entry `leaf` of the open folder `dirFd` to the heir when the
// superuser owns it; true when it is the heir's now, or was never ours.
bool giveLeaf(const Heir &heir, int dirFd, const QByteArray &leaf)
{
    struct stat st;
    if (::fstatat(dirFd, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;   // not made after all: nothing to give
    if (st.st_uid != 0)
        return true;
    // A file the run wrote has one name; a second one may be a link that
    // someone made to a file of the system.
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1)
        return false;
    return ::fchownat(dirFd, leaf.constData(), heir.uid, heir.gid, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

Heir HeirOf(const QString &path)
{
    Heir heir;
    if (::geteuid() != 0 || !path.startsWith(QLatin1Char('/')))
        return heir;
    QString dir = QDir::cleanPath(path);
    SafePath::Fd fd;
    for (;;) {
        int err = 0;
        fd = SafePath::OpenFolder(dir, err);
        if (fd.ok() || err != ENOENT || dir == QLatin1String("/"))
            break;
        dir = QFileInfo(dir).path();
    }
    // A way through a link another account could have made leads to nobody:
    // the run refuses to write there too.
    struct stat st;
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || st.st_uid == 0)
        return heir;
    heir.active = true;
    heir.uid = st.st_uid;
    heir.gid = st.st_gid;
    heir.base = dir;
    heir.dev = st.st_dev;
    heir.ino = st.st_ino;
    return heir;
}

bool HandOver(const Heir &heir, const QString &path, const QList<QByteArray> &relPaths)
{
    if (!heir.active)
        return true;
    // The path as the base names it: what lies between was made by the run.
    const QString clean = QDir::cleanPath(path);
    QString below;
    if (clean == heir.base)
        below.clear();
    else if (clean.startsWith(heir.base == QLatin1String("/") ? heir.base : heir.base + QLatin1Char('/')))
        below = clean.mid(heir.base.size() + (heir.base == QLatin1String("/") ? 0 : 1));
    else
        return false;   // not below it: not ours to touch

    int err = 0;
    SafePath::Fd base = SafePath::OpenFolder(heir.base, err);
    struct stat st;
    // The folder looked at before the run, not one put in its place since.
    if (!base.ok() || ::fstat(base.get(), &st) != 0 || st.st_dev != heir.dev || st.st_ino != heir.ino)
        return false;
    bool ok = true;
    int fd = base.release();
    for (const QByteArray &part : QFile::encodeName(below).split('/')) {
        if (part.isEmpty())
            continue;
        ok = giveLeaf(heir, fd, part) && ok;
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (fd < 0)
            return false;
    }

    // The entries, each folder on their way given once.
    QSet<QByteArray> done;
    for (const QByteArray &rel : relPaths) {
        int at = fd;
        int from = 0;
        for (;;) {
            const int slash = int(rel.indexOf('/', from));
            const QByteArray upto = slash < 0 ? rel : rel.left(slash);
            const QByteArray leaf = rel.mid(from, (slash < 0 ? rel.size() : slash) - from);
            if (!done.contains(upto)) {
                done.insert(upto);
                ok = giveLeaf(heir, at, leaf) && ok;
            }
            if (slash < 0)
                break;
            const int next = ::openat(at, leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (at != fd)
                ::close(at);
            at = next;
            if (at < 0) {
                ok = false;
                break;
            }
            from = slash + 1;
        }
        if (at >= 0 && at != fd)
            ::close(at);
    }
    ::close(fd);
    return ok;
}

QList<QByteArray> PartEntryPaths(const QString &part)
{
    std::vector<PackedPart::PartEntry> entries;
    QList<QByteArray> paths;
    if (PackedPart::ListEntries(PartPath(part), entries).ok())
        for (const PackedPart::PartEntry &e : entries)
            paths << e.path;
    return paths;
}

QString AccountHome(const QString &name)
{
    const passwd *pw = ::getpwnam(QFile::encodeName(name).constData());
    if (!pw || !pw->pw_dir || !*pw->pw_dir)
        return QString();
    return QFile::decodeName(pw->pw_dir);
}

QString CurrentAccountName()
{
    const passwd *pw = ::getpwuid(::getuid());
    return pw && pw->pw_name ? QFile::decodeName(pw->pw_name) : QString();
}

bool RunBySuperuser()
{
    return ::geteuid() == 0;
}
