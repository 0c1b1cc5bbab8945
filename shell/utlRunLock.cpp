#include "shell/utlRunLock.h"

#include "system/sysGlobals.h"
#include "system/sysPlatform.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Open for the life of the process: the system drops its record locks
// however the process ends.
int lockFd = -1;
bool runHeld = false;

// Byte 0 is the run; 1 + a process id is that process's mark.
const off_t MarkBase = 1;

const char *const LockFolderName = "Setup_Tarvello";
const char *const LockFileName = "Setup_Tarvello.lock";

struct LockPlace {
    QString folder;   // without the final "/"
    bool rootOnly;    // the superuser's own
};

QString sandboxPrefix()
{
    // Named by whoever starts the run, like the machine's folders: taken as
    // the system resolves it.
    const QString root = SetupRoot();
    if (root.isEmpty())
        return root;
    const QString canonical = QFileInfo(root).canonicalFilePath();
    return canonical.isEmpty() ? root : canonical;
}

LockPlace lockPlace()
{
    const QString prefix = sandboxPrefix();
    if (::geteuid() == 0)
        return {prefix + SysPlatform::RootRunFolder() + QString::fromLatin1(LockFolderName), true};
    QString shared = prefix + SysPlatform::SharedTempFolder();
    shared.chop(1);
    return {shared, false};
}

QString accountName(long uid)
{
    std::vector<char> buf(4096);
    struct passwd pw;
    struct passwd *found = nullptr;
    if (::getpwuid_r(uid_t(uid), &pw, buf.data(), buf.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

bool lockByte(int cmd, short type, off_t at, struct flock &fl)
{
    fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return ::fcntl(lockFd, cmd, &fl) == 0;
}

// Opens `folder` from the root of the disk one name at a time, never
// through a link, making what is missing (the last one with `lastMode`).
int openFolder(const QString &folder, mode_t lastMode, QString &why)
{
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QList<QByteArray> names = QFile::encodeName(folder).split('/');
    QString reached;
    for (int i = 0; fd >= 0 && i < names.size(); ++i) {
        const QByteArray &name = names[i];
        if (name.isEmpty())
            continue;
        reached += QLatin1Char('/') + QFile::decodeName(name);
        const bool last = i == names.size() - 1;
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(fd, name.constData(), flags);
        bool made = false;
        if (next < 0 && errno == ENOENT) {
            // Another run may make it meanwhile: then it is opened as found.
            made = ::mkdirat(fd, name.constData(), last ? lastMode : 0755) == 0;
            next = ::openat(fd, name.constData(), flags);
        }
        const int err = errno;
        struct stat st;
        const bool link = next < 0 && ::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                          && S_ISLNK(st.st_mode);
        ::close(fd);
        fd = next;
        if (fd < 0) {
            why = link ? QStringLiteral("Le chemin du verrou de l'installateur passe par un lien symbolique : ")
                             + reached
                       : QStringLiteral("Impossible d'ouvrir le dossier du verrou de l'installateur\r\n") + reached
                             + QStringLiteral(" (") + QString::fromLocal8Bit(::strerror(err)) + QLatin1Char(')');
            return -1;
        }
        // The umask had its say on what was just made here.
        if (made && last && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid())
            ::fchmod(fd, lastMode);
    }
    return fd;
}

// Nobody but root may have put a thing in root's folder; the shared folder
// must keep each user's files from the others (sticky) unless it is ours.
bool folderTrusted(int fd, const LockPlace &place, QString &why)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    const uid_t me = ::geteuid();
    if (st.st_uid != 0 && st.st_uid != me) {
        why = QStringLiteral("Le dossier du verrou de l'installateur appartient à un autre compte (")
              + accountName(long(st.st_uid)) + QStringLiteral(") : ") + place.folder;
        return false;
    }
    const bool openToOthers = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (openToOthers && (place.rootOnly || !(st.st_mode & S_ISVTX))) {
        why = QStringLiteral("Le dossier du verrou de l'installateur est ouvert en écriture à d'autres comptes : ")
              + place.folder;
        return false;
    }
    return true;
}

// Why the entry `st` found at the lock's name cannot be the lock; "" when
// it can.
QString entryRefusal(const struct stat &st, const LockPlace &place, const QString &path)
{
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("Le verrou de l'installateur est un lien symbolique : ") + path;
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("Le verrou de l'installateur n'est pas un fichier ordinaire : ") + path;
    if (st.st_nlink != 1)
        return QStringLiteral("Le verrou de l'installateur porte d'autres noms (liens physiques) : ") + path;
    if (place.rootOnly && st.st_uid != 0)
        return QStringLiteral("Le verrou de l'installateur appartient à un autre compte (")
               + accountName(long(st.st_uid)) + QStringLiteral(") : ") + path;
    return QString();
}

int openLockFile(int dirFd, const LockPlace &place, QString &why)
{
    const QString path = place.folder + QLatin1Char('/') + QString::fromLatin1(LockFileName);
    const mode_t mode = place.rootOnly ? 0600 : 0666;
    // Made here, it is ours to open to the next run, of any account.
    int fd = ::openat(dirFd, LockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
        ::fchmod(fd, mode);
        return fd;
    }
    int err = errno;
    struct stat seen;
    if (err == EEXIST && ::fstatat(dirFd, LockFileName, &seen, AT_SYMLINK_NOFOLLOW) == 0) {
        why = entryRefusal(seen, place, path);
        if (!why.isEmpty())
            return -1;
        // Never blocks, whatever took its place meanwhile.
        fd = ::openat(dirFd, LockFileName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        err = errno;
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino) {
            why = entryRefusal(st, place, path);
            if (why.isEmpty())
                return fd;
            ::close(fd);
            return -1;
        }
        if (fd >= 0) {
            ::close(fd);
            err = EAGAIN;   // replaced while it was opened
        } else if (err == EACCES) {
            why = QStringLiteral("Le verrou de l'installateur ne peut pas être ouvert, il appartient au compte ")
                  + accountName(long(seen.st_uid)) + QStringLiteral(" : ") + path;
            return -1;
        }
    }
    why = QStringLiteral("Impossible d'ouvrir le verrou de l'installateur\r\n") + path + QStringLiteral(" (")
          + QString::fromLocal8Bit(::strerror(err)) + QLatin1Char(')');
    return -1;
}

bool openLock(QString &why)
{
    const LockPlace place = lockPlace();
    // The sandbox stands for a machine: its temporary folder is there for
    // every account, as the machine's is.
    if (!SetupRoot().isEmpty() && place.rootOnly) {
        QString ignored;
        QString shared = sandboxPrefix() + SysPlatform::SharedTempFolder();
        shared.chop(1);
        const int tmp = openFolder(shared, 01777, ignored);
        if (tmp >= 0)
            ::close(tmp);
    }
    const int dirFd = openFolder(place.folder, place.rootOnly ? 0700 : 01777, why);
    if (dirFd < 0)
        return false;
    if (folderTrusted(dirFd, place, why))
        lockFd = openLockFile(dirFd, place, why);
    ::close(dirFd);
    return lockFd >= 0;
}

} // namespace

namespace RunLock {

QString Path()
{
    return lockPlace().folder + QLatin1Char('/') + QString::fromLatin1(LockFileName);
}

bool Mark(QString &why)
{
    why.clear();
    if (lockFd >= 0)
        return true;
    if (!openLock(why))
        return false;
    struct flock fl;
    // Nobody else locks this byte: only a failing system refuses it.
    lockByte(F_SETLK, F_WRLCK, MarkBase + ::getpid(), fl);
    return true;
}

Outcome Take(QString &why)
{
    if (!Mark(why))
        return Outcome::Unusable;
    if (runHeld)
        return Outcome::Held;
    // The holder may end between the two calls: then try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct flock fl;
        if (lockByte(F_SETLK, F_WRLCK, 0, fl)) {
            runHeld = true;
            return Outcome::Held;
        }
        if (errno != EAGAIN && errno != EACCES) {
            why = QStringLiteral("Impossible de prendre le verrou de l'installateur\r\n") + Path();
            return Outcome::Unusable;
        }
        if (lockByte(F_GETLK, F_WRLCK, 0, fl) && fl.l_type == F_UNLCK)
            continue;
        why = QStringLiteral("Une instance de l'installateur est déjà active.");
        // A holder in another process namespace has no number here.
        if (fl.l_type != F_UNLCK && fl.l_pid > 0)
            why += QStringLiteral("\r\n") + ProcessText(long(fl.l_pid));
        return Outcome::Busy;
    }
    why = QStringLiteral("Une instance de l'installateur est déjà active.");
    return Outcome::Busy;
}

void Release()
{
    struct flock fl;
    if (runHeld)
        lockByte(F_SETLK, F_UNLCK, 0, fl);
    runHeld = false;
}

bool Marked(long pid)
{
    struct flock fl;
    return lockFd >= 0 && pid > 0 && lockByte(F_GETLK, F_WRLCK, MarkBase + off_t(pid), fl)
           && fl.l_type != F_UNLCK && long(fl.l_pid) == pid;
}

QString ProcessText(long pid)
{
    const long account = SysPlatform::ProcessAccount(pid);
    QString text = QStringLiteral("(processus ") + QString::number(pid);
    if (account >= 0)
        text += QStringLiteral(", compte ") + accountName(account);
    return text + QLatin1Char(')');
}

} // namespace RunLock
