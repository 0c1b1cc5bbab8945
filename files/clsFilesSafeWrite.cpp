// File services: the whole-file writer that never leaves a truncated file,
// the French texts of file errors, and the reads that ask nothing.

#include "files/clsFiles.h"
#include "files/clsFilesIntern.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FilesIntern;

// ---- Error texts ----------------------------------------------------------------

QString FileErrorReason(int err)
{
    switch (err) {
    case ENOENT: return QStringLiteral("aucun fichier ou dossier de ce nom");
    case EACCES: return QStringLiteral("permission refusée");
    case EPERM: return QStringLiteral("opération non permise");
    case EISDIR: return QStringLiteral("c'est un dossier");
    case ENOTDIR: return QStringLiteral("un élément du chemin n'est pas un dossier");
    case ENOSPC: return QStringLiteral("plus de place sur le disque");
#ifdef EDQUOT
    case EDQUOT: return QStringLiteral("quota de disque dépassé");
#endif
    case EROFS: return QStringLiteral("disque en lecture seule");
    case EEXIST: return QStringLiteral("le fichier existe déjà");
    case EIO: return QStringLiteral("erreur d'entrée-sortie");
    case ENAMETOOLONG: return QStringLiteral("nom de fichier trop long");
    case ELOOP: return QStringLiteral("trop de niveaux de liens symboliques");
    case EMFILE:
    case ENFILE: return QStringLiteral("trop de fichiers ouverts");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("fichier occupé");
    case EFBIG: return QStringLiteral("fichier trop gros");
    case EINVAL: return QStringLiteral("argument invalide");
    case EXDEV: return QStringLiteral("les deux noms ne sont pas sur le même disque");
    default:
        return QStringLiteral("erreur système %1 (%2)")
            .arg(err)
            .arg(QString::fromLocal8Bit(std::strerror(err)));
    }
}

QString FileErrorText(const QString &action, const QString &path, int err)
{
    return action + QStringLiteral(" « ") + path + QStringLiteral(" » : ") + FileErrorReason(err);
}

// ---- AtomicFile ----------------------------------------------------------------------

AtomicFile::AtomicFile(const QString &path) : m_path(path) {}

AtomicFile::~AtomicFile()
{
    discard();
}

void AtomicFile::fail(const QString &kind, const QString &action, const QString &file, int err)
{
    m_errKind = kind;
    m_errText = FileErrorText(action, file, err);
}

bool AtomicFile::open()
{
    discard();
    m_errKind.clear();
    m_errText.clear();
    if (m_path.isEmpty()) {
        fail(QStringLiteral("création"), QStringLiteral("Impossible de créer le fichier"), m_path,
             ENOENT);
        return false;
    }
    const int slash = m_path.lastIndexOf(QLatin1Char('/'));
    const QString dir = slash < 0 ? QString() : m_path.left(slash + 1);
    // A short prefix of the name tells a left-over temporary file apart
    // without risking a name too long for the folder.
    const QString base = m_path.mid(slash + 1).left(40);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString suffix =
            QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFull, 36);
        const QString temp = dir + QStringLiteral(".~") + base + QLatin1Char('.') + suffix
                             + QStringLiteral(".tmp");
        const int fd = ::open(NativePath(temp).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_temp = temp;
            return true;
        }
        if (errno != EEXIST) {
            fail(QStringLiteral("création"), QStringLiteral("Impossible de créer le fichier"),
                 m_path, errno);
            return false;
        }
    }
    fail(QStringLiteral("création"), QStringLiteral("Impossible de créer le fichier"), m_path,
         EEXIST);
    return false;
}

bool AtomicFile::write(const char *data, qint64 size)
{
    if (m_fd < 0) {
        fail(QStringLiteral("écriture"), QStringLiteral("Impossible d'écrire le fichier"), m_path,
             EBADF);
        return false;
    }
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(qMin<qint64>(size, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("écriture"), QStringLiteral("Impossible d'écrire le fichier"),
                 m_path, errno);
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool AtomicFile::commit()
{
    if (m_fd < 0) {
        fail(QStringLiteral("écriture"), QStringLiteral("Impossible d'écrire le fichier"), m_path,
             EBADF);
        return false;
    }
    // The bytes reach the disk before the name does, so a crash leaves the
    // old file or the whole new one.
    if (::fsync(m_fd) != 0) {
        fail(QStringLiteral("écriture"), QStringLiteral("Impossible d'écrire le fichier"), m_path,
             errno);
        discard();
        return false;
    }
    struct stat old;
    if (m_keepRights && ::lstat(NativePath(m_path).constData(), &old) == 0 && S_ISREG(old.st_mode)
        && ::fchmod(m_fd, old.st_mode & 0777) != 0) {
        fail(QStringLiteral("écriture"), QStringLiteral("Impossible d'écrire le fichier"), m_path,
             errno);
        discard();
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        fail(QStringLiteral("écriture"), QStringLiteral("Impossible d'écrire le fichier"), m_path,
             errno);
        discard();
        return false;
    }
    if (::rename(NativePath(m_temp).constData(), NativePath(m_path).constData()) != 0) {
        fail(QStringLiteral("écriture"), QStringLiteral("Impossible de remplacer le fichier"),
             m_path, errno);
        discard();
        return false;
    }
    m_temp.clear();
    const int slash = m_path.lastIndexOf(QLatin1Char('/'));
    const QString dir = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/")
                                                                      : m_path.left(slash);
    const int dfd = ::open(NativePath(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);  // the new name itself; best effort
        ::close(dfd);
    }
    return true;
}

void AtomicFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.isEmpty()) {
        ::unlink(NativePath(m_temp).constData());
        m_temp.clear();
    }
}

// ---- Reads that ask nothing ------------------------------------------------------------

bool FilesIntern::ReadWholeFile(const QString &path, QByteArray &out, int &err, bool &opening)
{
    out.clear();
    err = 0;
    opening = true;
    const int fd = ::open(NativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    opening = false;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    if (err != 0) {
        ::close(fd);
        return false;
    }
    // One byte more than announced, so that the end is seen without a copy.
    QByteArray buf;
    buf.resize(qint64(qMax<off_t>(st.st_size, 0)) + 1);
    qint64 used = 0;
    for (;;) {
        if (used == buf.size())
            buf.resize(buf.size() * 2);
        const ssize_t n = ::read(fd, buf.data() + used, size_t(buf.size() - used));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        used += n;
    }
    ::close(fd);
    buf.truncate(used);
    out = std::move(buf);
    return true;
}
