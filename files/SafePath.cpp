// Paths resolved folder by folder below descriptors, the one listing of a
// folder of the file services, and what their platform calls share.

#include "files/SafePath.h"
#include "files/clsFilesIntern.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FilesIntern;

namespace {

constexpr int kMostLinks = 40;   // as the system's own resolution
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

thread_local QByteArray refusedLink;

bool byUs(uid_t uid)
{
    return uid == 0 || uid == ::geteuid();
}

// Whether a link standing in the folder `dfd` can only have been put there
// by the superuser or by the run's own account.
bool linkAllowed(int dfd, const struct stat &link)
{
    struct stat folder;
    if (::fstat(dfd, &folder) != 0 || !byUs(folder.st_uid))
        return false;
    if (!(folder.st_mode & (S_IWGRP | S_IWOTH)))
        return true;
    // Others write there, but a sticky folder lets nobody rename or remove
    // an entry of another.
    return (folder.st_mode & S_ISVTX) && byUs(link.st_uid);
}

struct Walk {
    std::deque<QByteArray> todo;
    QByteArray walked;   // the path as followed so far, for messages
    int links = 0;

    // Puts the link's target in place of the link.
    bool follow(SafePath::Fd &fd, const QByteArray &name, int &err)
    {
        if (++links > kMostLinks) {
            err = ELOOP;
            return false;
        }
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t n = ::readlinkat(fd.get(), name.constData(), target.data(), size_t(target.size()));
        if (n <= 0 || n >= target.size()) {
            err = n < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        target.truncate(qsizetype(n));
        const QList<QByteArray> parts = target.split('/');
        for (auto it = parts.crbegin(); it != parts.crend(); ++it)
            if (!it->isEmpty() && *it != ".")
                todo.push_front(*it);
        if (target.startsWith('/')) {
            fd.reset(::open("/", kFolderFlags));
            walked = "/";
            if (!fd.ok()) {
                err = errno;
                return false;
            }
        }
        return true;
    }

    // Refuses, or follows, the link `name` of `fd`; false with `err` when
    // the walk stops.
    bool linkMet(SafePath::Fd &fd, const QByteArray &name, const struct stat &st, int &err)
    {
        if (!linkAllowed(fd.get(), st)) {
            refusedLink = walked.isEmpty() || walked.endsWith('/') ? walked + name : walked + '/' + name;
            err = SafePath::UnsafeLink;
            return false;
        }
        return follow(fd, name, err);
    }

    void step(const QByteArray &name)
    {
        if (!walked.isEmpty() && !walked.endsWith('/'))
            walked += '/';
        walked += name;
    }
};

// Walks `path` down to its last element; with `create`, makes the folders
// that are missing on the way.
SafePath::Fd walk(const QString &path, QByteArray &leaf, int &err, bool followLast, bool create)
{
    err = 0;
    leaf.clear();
    const QByteArray native = NativePath(QDir::cleanPath(path));
    if (native.isEmpty()) {
        err = ENOENT;
        return SafePath::Fd();
    }
    Walk w;
    for (const QByteArray &part : native.split('/'))
        if (!part.isEmpty() && part != ".")
            w.todo.push_back(part);
    const bool absolute = native.startsWith('/');
    w.walked = absolute ? "/" : "";
    SafePath::Fd fd(::open(absolute ? "/" : ".", kFolderFlags));
    if (!fd.ok()) {
        err = errno;
        return fd;
    }
    while (!w.todo.empty()) {
        const QByteArray name = w.todo.front();
        w.todo.pop_front();
        const bool last = w.todo.empty();
        struct stat st;
        if (last) {
            if (name == "..") {
                err = EINVAL;   // the folder above has no name here
                return SafePath::Fd();
            }
            if (followLast && ::fstatat(fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(st.st_mode)) {
                if (!w.linkMet(fd, name, st, err))
                    return SafePath::Fd();
                continue;
            }
            leaf = name;
            return fd;
        }
        SafePath::Fd next(::openat(fd.get(), name.constData(), kFolderFlags));
        if (!next.ok() && errno == ENOENT && create && name != "..") {
            if (::mkdirat(fd.get(), name.constData(), 0777) != 0 && errno != EEXIST) {
                err = errno;
                return SafePath::Fd();
            }
            next.reset(::openat(fd.get(), name.constData(), kFolderFlags));
        }
        if (!next.ok()) {
            const int e = errno;
            if (::fstatat(fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                if (!w.linkMet(fd, name, st, err))
                    return SafePath::Fd();
                continue;
            }
            err = e;
            return SafePath::Fd();
        }
        fd = std::move(next);
        w.step(name);
    }
    // The root of the disk, or the working folder.
    return fd;
}

} // namespace

void SafePath::Fd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

SafePath::Fd SafePath::OpenParent(const QString &path, QByteArray &leaf, int &err, bool followLast)
{
    return walk(path, leaf, err, followLast, false);
}

SafePath::Fd SafePath::OpenFolder(const QString &path, int &err)
{
    QByteArray leaf;
    Fd dir = walk(path, leaf, err, true, false);
    if (!dir.ok() || leaf.isEmpty())
        return dir;
    Fd fd(::openat(dir.get(), leaf.constData(), kFolderFlags));
    if (!fd.ok())
        err = errno;
    return fd;
}

SafePath::Fd SafePath::OpenFile(const QString &path, int flags, int &err, mode_t mode)
{
    QByteArray leaf;
    Fd dir = walk(path, leaf, err, true, false);
    if (!dir.ok())
        return dir;
    Fd fd(::openat(dir.get(), leaf.isEmpty() ? "." : leaf.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.ok())
        err = errno;
    return fd;
}

SafePath::Fd SafePath::MakeFolders(const QString &path, int &err)
{
    QByteArray leaf;
    Fd dir = walk(path, leaf, err, true, true);
    if (!dir.ok() || leaf.isEmpty())
        return dir;
    if (::mkdirat(dir.get(), leaf.constData(), 0777) != 0 && errno != EEXIST) {
        err = errno;
        return Fd();
    }
    Fd fd(::openat(dir.get(), leaf.constData(), kFolderFlags));
    if (!fd.ok())
        err = errno;
    return fd;
}

QString SafePath::RefusedLink()
{
    return QFile::decodeName(refusedLink);
}

QString SafePath::UnsafeLinkReason()
{
    return QStringLiteral("le chemin passe par le lien symbolique « ") + RefusedLink()
           + QStringLiteral(" », qu'un autre compte a pu créer");
}

bool SafePath::RemoveTree(int dfd, const QByteArray &name)
{
    return RemoveTreeAt(dfd, name);
}

// ---- Listings --------------------------------------------------------------------------

bool FilesIntern::ListFolder(int dfd, std::vector<Listed> &out)
{
    out.clear();
    // A descriptor of its own: reading moves its position.
    const int fd = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        const int e = errno;
        if (fd >= 0)
            ::close(fd);
        errno = e;
        return false;
    }
    errno = 0;
    while (const dirent *de = ::readdir(d)) {
        const char *n = de->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        out.push_back(Listed{QByteArray(n), de->d_type == DT_UNKNOWN ? mode_t(0) : mode_t(DTTOIF(de->d_type))});
    }
    const int e = errno;
    ::closedir(d);
    errno = e;
    return e == 0;
}

int FilesIntern::RenameNoReplaceByHand(int dfd, const QByteArray &from, const QByteArray &to)
{
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // A file system that cannot refuse by itself: looked at first.
    struct stat st;
    if (::fstatat(dfd, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(dfd, from.constData(), dfd, to.constData());
}
