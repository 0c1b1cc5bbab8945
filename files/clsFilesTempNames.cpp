// File services: temporary names and the writer locks that tell a leftover
// from a name still being written. Takes a target's name (and a folder's
// descriptor for the removals), gives a fresh temporary name for it, tells
// whether a name is a leftover of a writer that is gone, and takes such
// leftovers and dead writers' lock files away.

#include "files/clsFilesIntern.h"
#include "files/SafePath.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

using namespace FilesIntern;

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
// nobody holds it locked. A lock file found free is taken away. The look is
// a shared lock, which the writer's own excludes and which another process
// looking at the same moment does not: that one must not pass for a writer.
bool writerGone(const QByteArray &token)
{
    if (token == writerLock().token())
        return false;
    const QByteArray path = lockPath(token);
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP;
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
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
