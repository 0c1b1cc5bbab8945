// File services: AtomicFile, the whole-file writer that never leaves a
// truncated file. Takes a path and the bytes, gives the path holding the
// whole old file or the whole new one at every moment, and a French text of
// what failed.

#include "files/clsFiles.h"
#include "files/clsFilesIntern.h"
#include "files/SafePath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FilesIntern;

AtomicFile::AtomicFile(const QString &path) : m_path(path) {}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::failCreating(int err)
{
    m_errKind = QStringLiteral("création");
    m_errText = FileErrorText(QStringLiteral("Impossible de créer le fichier"), m_path, err);
    return false;
}

bool AtomicFile::failWriting(int err, const QString &action)
{
    m_errKind = QStringLiteral("écriture");
    m_errText = FileErrorText(action, m_path, err);
    return false;
}

bool AtomicFile::abandon(int err, const QString &action)
{
    failWriting(err, action);
    discard();
    return false;
}

bool AtomicFile::open()
{
    discard();
    m_errKind.clear();
    m_errText.clear();
    if (m_path.isEmpty())
        return failCreating(ENOENT);
    int err = 0;
    SafePath::Fd dir = SafePath::OpenParent(m_path, m_leaf, err);
    if (dir.ok() && m_leaf.isEmpty())
        err = EISDIR;
    if (err != 0)
        return failCreating(err);
    // What an earlier write of this file, killed half-way, left behind.
    RemoveLeftovers(dir.get(), m_leaf);
    const int slash = m_path.lastIndexOf(QLatin1Char('/'));
    const QString shown = slash < 0 ? QString() : m_path.left(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temp = TempName(m_leaf);
        const int fd = ::openat(dir.get(), temp.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_dfd = dir.release();
            m_tempLeaf = temp;
            m_temp = shown + QFile::decodeName(temp);
            return true;
        }
        if (errno != EEXIST)
            return failCreating(errno);
    }
    return failCreating(EEXIST);
}

bool AtomicFile::write(const char *data, qint64 size)
{
    if (m_fd < 0)
        return failWriting(EBADF);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(qMin<qint64>(size, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failWriting(errno);
        }
        data += n;
        size -= n;
    }
    return true;
}

bool AtomicFile::commit()
{
    if (m_fd < 0)
        return failWriting(EBADF);
    // The bytes reach the disk before the name does, so a crash leaves the
    // old file or the whole new one.
    if (FlushToDisk(m_fd) != 0)
        return abandon(errno);
    struct stat old;
    if (m_keepRights && ::fstatat(m_dfd, m_leaf.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(old.st_mode)
        && ::fchmod(m_fd, old.st_mode & 0777) != 0)
        return abandon(errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return abandon(errno);
    if (::renameat(m_dfd, m_tempLeaf.constData(), m_dfd, m_leaf.constData()) != 0)
        return abandon(errno, QStringLiteral("Impossible de remplacer le fichier"));
    m_temp.clear();
    FlushToDisk(m_dfd);  // the new name itself; best effort
    ::close(m_dfd);
    m_dfd = -1;
    return true;
}

void AtomicFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.isEmpty()) {
        ::unlinkat(m_dfd, m_tempLeaf.constData(), 0);
        m_temp.clear();
    }
    if (m_dfd >= 0) {
        ::close(m_dfd);
        m_dfd = -1;
    }
}
