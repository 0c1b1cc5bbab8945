// Trees built beside the ones they replace: sibling names, the exchange,
// removal aside, the carrying over of what the new tree lacks.

#include "files/clsFilesStaging.h"
#include "files/clsFilesIntern.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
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

bool flushFd(int dfd)
{
    return FlushToDisk(dfd) == 0;
}

std::vector<QByteArray> names(int dfd)
{
    std::vector<QByteArray> out;
    const int fd = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        return out;
    }
    while (const dirent *de = ::readdir(d)) {
        const QByteArray n(de->d_name);
        if (n != "." && n != "..")
            out.push_back(n);
    }
    ::closedir(d);
    return out;
}

struct Carry {
    QByteArray skip;
    QByteArray failed;
    int err = 0;

    bool fail(const QByteArray &rel)
    {
        err = errno;
        failed = rel;
        return false;
    }

    bool run(int fromFd, int intoFd, const QByteArray &prefix)
    {
        bool changed = false;
        for (const QByteArray &n : names(fromFd)) {
            const QByteArray rel = prefix.isEmpty() ? n : prefix + '/' + n;
            if (rel == skip || IsLeftover(n))
                continue;
            struct stat from, into;
            if (::fstatat(fromFd, n.constData(), &from, AT_SYMLINK_NOFOLLOW) != 0)
                return fail(rel);
            const bool present = ::fstatat(intoFd, n.constData(), &into, AT_SYMLINK_NOFOLLOW) == 0;
            if (!present && errno != ENOENT)
                return fail(rel);
            if (present && !(S_ISDIR(from.st_mode) && S_ISDIR(into.st_mode)))
                continue;   // the new entry wins
            if (S_ISDIR(from.st_mode)) {
                if (!present) {
                    if (::mkdirat(intoFd, n.constData(), 0700) != 0
                        || ::fchmodat(intoFd, n.constData(), from.st_mode & 07777, 0) != 0)
                        return fail(rel);
                    changed = true;
                }
                const int a = ::openat(fromFd, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (a < 0)
                    return fail(rel);
                const int b = ::openat(intoFd, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (b < 0) {
                    const int e = errno;
                    ::close(a);
                    errno = e;
                    return fail(rel);
                }
                const bool ok = run(a, b, rel);
                ::close(a);
                ::close(b);
                if (!ok)
                    return false;
            } else if (S_ISREG(from.st_mode)) {
                // The same data under a second name: nothing is copied, and
                // the old bundle's removal leaves it to the new one.
                if (::linkat(fromFd, n.constData(), intoFd, n.constData(), 0) != 0)
                    return fail(rel);
                changed = true;
            } else if (S_ISLNK(from.st_mode)) {
                char buf[4096];
                const ssize_t len = ::readlinkat(fromFd, n.constData(), buf, sizeof buf - 1);
                if (len <= 0)
                    return fail(rel);
                buf[len] = '\0';
                if (::symlinkat(buf, intoFd, n.constData()) != 0)
                    return fail(rel);
                changed = true;
            }
            // Pipes and devices are no part of a bundle.
        }
        if (changed && !flushFd(intoFd))
            return fail(prefix);
        return true;
    }
};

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
    const QByteArray a = NativePath(staged), b = NativePath(target);
    swapped = false;
    struct stat st;
    if (::lstat(b.constData(), &st) != 0) {
        if (errno != ENOENT) {
            err = errno;
            return false;
        }
        if (::rename(a.constData(), b.constData()) == 0)
            return true;
        err = errno;
        return false;
    }
#if defined(__APPLE__)
    if (::renameatx_np(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_SWAP) == 0) {
        swapped = true;
        return true;
    }
#elif defined(__linux__) && defined(RENAME_EXCHANGE)
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0) {
        swapped = true;
        return true;
    }
#endif
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        err = errno;
        return false;
    }
    // A file system that cannot exchange: the old tree goes aside, the new
    // one takes its name, and the old one comes back if it cannot.
    QString aside;
    if (!MoveAside(target, aside, err))
        return false;
    if (::rename(a.constData(), b.constData()) != 0) {
        err = errno;
        ::rename(NativePath(aside).constData(), b.constData());
        return false;
    }
    if (::rename(NativePath(aside).constData(), a.constData()) != 0)
        RemoveTree(aside);
    swapped = true;
    return true;
}

bool Staging::MoveAside(const QString &target, QString &aside, int &err)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        aside = SiblingName(target);
        struct stat st;
        if (::lstat(NativePath(aside).constData(), &st) == 0)
            continue;
        if (::rename(NativePath(target).constData(), NativePath(aside).constData()) == 0)
            return true;
        err = errno;
        return false;
    }
    err = EEXIST;
    return false;
}

bool Staging::RemoveTree(const QString &path)
{
    const int dfd = ::open(NativePath(folderOf(path)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return errno == ENOENT;
    const bool ok = RemoveTreeAt(dfd, leafOf(path));
    ::close(dfd);
    return ok;
}

void Staging::RemoveLeftovers(const QString &dir)
{
    const int dfd = ::open(NativePath(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        FilesIntern::RemoveLeftovers(dfd);
        ::close(dfd);
    }
    RemoveDeadWriterLocks();
}

bool Staging::CarryOver(const QString &from, const QString &into, const QString &skip,
                        QString &failed, int &err)
{
    Carry c;
    c.skip = NativePath(skip);
    const int a = ::open(NativePath(from).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (a < 0)
        return true;   // no old tree, or none of its own: nothing to carry
    const int b = ::open(NativePath(into).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = b >= 0;
    if (!ok)
        c.fail(QByteArray());
    else
        ok = c.run(a, b, QByteArray());
    ::close(a);
    if (b >= 0)
        ::close(b);
    failed = QFile::decodeName(c.failed);
    err = c.err;
    return ok;
}

bool Staging::FlushFolder(const QString &dir)
{
    const int dfd = ::open(NativePath(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return false;
    const bool ok = flushFd(dfd);
    ::close(dfd);
    return ok;
}

bool Staging::MakeDurableFile(const QString &path, const QByteArray &content, int &err)
{
    const int fd = ::open(NativePath(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = errno;
        return false;
    }
    bool ok = ::write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size())
              && FlushToDisk(fd) == 0;
    if (!ok)
        err = errno;
    ::close(fd);
    if (ok && !FlushFolder(folderOf(path))) {
        err = errno;
        ok = false;
    }
    return ok;
}
