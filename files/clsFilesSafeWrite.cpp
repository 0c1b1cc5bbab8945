// File services: the whole-file writer that never leaves a truncated file,
// the French texts of file errors, and the reads that ask nothing.

#include "files/clsFiles.h"
#include "files/clsFilesIntern.h"
#include "files/SafePath.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

using namespace FilesIntern;

// ---- Error texts ----------------------------------------------------------------

QString FileErrorReason(int err)
{
    switch (err) {
    case SafePath::UnsafeLink: return SafePath::UnsafeLinkReason();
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

// ---- Temporary names ----------------------------------------------------------------

namespace {

// A short start of the name keeps the temporary name within the folder's
// limit; it is cut between characters, since macOS refuses broken UTF-8.
QByteArray nameStart(const QByteArray &leaf)
{
    qsizetype n = qMin<qsizetype>(leaf.size(), 40);
    while (n > 0 && n < leaf.size() && (quint8(leaf[n]) & 0xC0) == 0x80)
        --n;
    return leaf.left(n);
}

bool allOf(const QByteArray &s, const char *set)
{
    if (s.isEmpty())
        return false;
    for (char c : s)
        if (!std::strchr(set, c) || c == '\0')
            return false;
    return true;
}

const char *const kDigits36 = "0123456789abcdefghijklmnopqrstuvwxyz";

// Every user's processes must find every writer's lock, whatever their
// own temporary folder: the system's shared one, by its fixed name.
const char *const kLockDir = "/tmp/";
const char *const kLockPrefix = ".tarvello-writer.";

QByteArray lockPath(const QByteArray &token)
{
    return QByteArray(kLockDir) + kLockPrefix + token;
}

QByteArray randomToken()
{
    QByteArray t = QByteArray::number(QRandomGenerator::global()->generate64() & 0x7FFFFFFFFFFFFFFFull, 36);
    return t.rightJustified(13, '0');
}

// This process's token and the lock it holds until it ends; the lock file
// is locked under another name first, so that nobody ever finds it unlocked
// while its writer lives. A child forked without a new program shares the
// lock with its parent, so it takes a token of its own when it first writes.
class WriterLock {
public:
    ~WriterLock()
    {
        // Only the process that made the lock file takes it away.
        if (m_fd >= 0 && m_owner == ::getpid()) {
            ::unlink(lockPath(m_token).constData());
            ::close(m_fd);
        }
    }

    QByteArray token()
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_owner != ::getpid())
            renew();
        return m_token;
    }

private:
    void renew()
    {
        if (m_fd >= 0)
            ::close(m_fd);   // the parent's lock stays, held by the parent
        m_fd = -1;
        m_owner = ::getpid();
        m_token = randomToken();
        const QByteArray fresh = QByteArray(kLockDir) + ".tarvello-new." + m_token;
        const int fd = ::open(fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        ::fchmod(fd, 0644);
        if (::flock(fd, LOCK_EX) != 0 || ::rename(fresh.constData(), lockPath(m_token).constData()) != 0) {
            ::unlink(fresh.constData());
            ::close(fd);
            return;
        }
        m_fd = fd;
    }

    std::mutex m_lock;
    QByteArray m_token;
    int m_fd = -1;
    pid_t m_owner = 0;
};

WriterLock &writerLock()
{
    static WriterLock lock;
    return lock;
}

// Whether the writer of `token` is gone: its lock file is missing, or
// nobody holds it locked. A lock file found free is taken away.
bool writerGone(const QByteArray &token)
{
    if (token == writerLock().token())
        return false;
    const QByteArray path = lockPath(token);
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (free)
        ::unlink(path.constData());
    ::close(fd);
    return free;
}

} // namespace

QByteArray FilesIntern::TempName(const QByteArray &leaf)
{
    return ".~" + nameStart(leaf) + '.' + writerLock().token() + '.'
           + QByteArray::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFull, 36)
           + ".tmp";
}

bool FilesIntern::IsLeftover(const QByteArray &name, const QByteArray &leaf)
{
    if (!name.startsWith(".~") || !name.endsWith(".tmp"))
        return false;
    const QByteArray core = name.mid(2, name.size() - 6);   // start.writer.random
    const qsizetype r = core.lastIndexOf('.');
    const qsizetype p = r > 0 ? core.lastIndexOf('.', r - 1) : -1;
    if (p <= 0)
        return false;
    // The writer is a token, or the process number of an earlier version.
    const QByteArray writer = core.mid(p + 1, r - p - 1), random = core.mid(r + 1);
    if (writer.size() > 13 || !allOf(writer, kDigits36) || random.size() > 9
        || !allOf(random, kDigits36))
        return false;
    if (!leaf.isEmpty() && core.left(p) != nameStart(leaf))
        return false;
    return writerGone(writer);
}

namespace {

// Unlinks everything but folders in the tree below the folder `root`
// (closed here), on `workers` threads taking a folder at a time: a file
// system that tells the disk of each freed block as it goes waits there,
// and waits overlap. Each folder is opened from its parent, never through a
// link. Best effort: what stays is for the walk after it.
void emptyFolders(int root, int workers)
{
    // Folders opened and not yet read; a few, so that a wide tree does not
    // take the descriptors the rest of the program needs.
    constexpr size_t kMostOpen = 32;
    std::mutex lock;
    std::condition_variable ready;
    std::vector<int> waiting{root};
    size_t open = 1;
    int reading = 0;
    const auto work = [&] {
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            ready.wait(l, [&] { return !waiting.empty() || reading == 0; });
            if (waiting.empty())
                return;
            const int fd = waiting.back();
            waiting.pop_back();
            ++reading;
            l.unlock();
            std::vector<Listed> names;
            ListFolder(fd, names);
            std::vector<int> found;
            for (const Listed &entry : names) {
                const char *n = entry.name.constData();
                // A folder refuses to be unlinked: EISDIR, or EPERM on macOS.
                if (entry.kind != S_IFDIR
                    && (::unlinkat(fd, n, 0) == 0 || (errno != EISDIR && errno != EPERM)))
                    continue;
                {
                    std::lock_guard<std::mutex> g(lock);
                    if (open >= kMostOpen)
                        continue;
                    ++open;
                }
                const int sub = ::openat(fd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    found.push_back(sub);
                    continue;
                }
                std::lock_guard<std::mutex> g(lock);
                --open;
            }
            ::close(fd);
            l.lock();
            waiting.insert(waiting.end(), found.begin(), found.end());
            --open;
            --reading;
            ready.notify_all();
        }
    };
    std::vector<std::thread> threads;
    try {
        for (int i = 1; i < workers; ++i)
            threads.emplace_back(work);
    } catch (const std::system_error &) {
        // No more threads: those there are do the work.
    }
    work();
    for (std::thread &t : threads)
        t.join();
}

} // namespace

bool FilesIntern::RemoveTreeAt(int dfd, const QByteArray &name, int workers)
{
    if (workers > 1) {
        const int fd = ::openat(dfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            emptyFolders(fd, workers);
    }
    if (::unlinkat(dfd, name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    const int fd = ::openat(dfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<Listed> names;
    bool ok = ListFolder(fd, names);
    for (const Listed &n : names)
        ok = RemoveTreeAt(fd, n.name) && ok;
    ::close(fd);
    return ::unlinkat(dfd, name.constData(), AT_REMOVEDIR) == 0 && ok;
}

void FilesIntern::RemoveLeftovers(int dfd, const QByteArray &leaf)
{
    std::vector<Listed> names;
    ListFolder(dfd, names);
    for (const Listed &n : names)
        if (IsLeftover(n.name, leaf))
            RemoveTreeAt(dfd, n.name);
}

void FilesIntern::RemoveDeadWriterLocks()
{
    int err = 0;
    const SafePath::Fd dir = SafePath::OpenFolder(QString::fromLatin1(kLockDir), err);
    std::vector<Listed> names;
    if (!dir.ok())
        return;
    ListFolder(dir.get(), names);
    for (const Listed &n : names) {
        if (!n.name.startsWith(kLockPrefix))
            continue;
        const QByteArray t = n.name.mid(qsizetype(std::strlen(kLockPrefix)));
        if (allOf(t, kDigits36))
            writerGone(t);
    }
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
    int err = 0;
    SafePath::Fd dir = SafePath::OpenParent(m_path, m_leaf, err);
    if (dir.ok() && m_leaf.isEmpty())
        err = EISDIR;
    if (err != 0) {
        fail(QStringLiteral("création"), QStringLiteral("Impossible de créer le fichier"), m_path, err);
        return false;
    }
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
    if (FlushToDisk(m_fd) != 0) {
        fail(QStringLiteral("écriture"), QStringLiteral("Impossible d'écrire le fichier"), m_path,
             errno);
        discard();
        return false;
    }
    struct stat old;
    if (m_keepRights && ::fstatat(m_dfd, m_leaf.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(old.st_mode)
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
    if (::renameat(m_dfd, m_tempLeaf.constData(), m_dfd, m_leaf.constData()) != 0) {
        fail(QStringLiteral("écriture"), QStringLiteral("Impossible de remplacer le fichier"),
             m_path, errno);
        discard();
        return false;
    }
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

// ---- Reads that ask nothing ------------------------------------------------------------

bool FilesIntern::ReadWholeFile(const QString &path, QByteArray &out, int &err, bool &opening)
{
    out.clear();
    err = 0;
    opening = true;
    const int fd = SafePath::OpenFile(path, O_RDONLY, err).release();
    if (fd < 0)
        return false;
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
