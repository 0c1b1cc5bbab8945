// The file services' calls that differ from one system to the next: Linux.

#include "files/clsFilesIntern.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FilesIntern;

const bool FilesIntern::WholeFileSystemFlush = true;

int FilesIntern::ExchangeAt(int fromDfd, const QByteArray &from, int toDfd, const QByteArray &to)
{
#ifdef RENAME_EXCHANGE
    return ::renameat2(fromDfd, from.constData(), toDfd, to.constData(), RENAME_EXCHANGE);
#else
    (void)fromDfd, (void)from, (void)toDfd, (void)to;
    errno = ENOSYS;
    return -1;
#endif
}

int FilesIntern::RenameNoReplace(int dfd, const QByteArray &from, const QByteArray &to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(dfd, from.constData(), dfd, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
#else
    errno = ENOSYS;
#endif
    return RenameNoReplaceByHand(dfd, from, to);
}

int FilesIntern::FlushFileSystem(int fd)
{
    return ::syncfs(fd);
}

void FilesIntern::StartWriteback(int fd)
{
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void FilesIntern::AdviseHugePages(void *p, size_t bytes)
{
    ::madvise(p, bytes, MADV_HUGEPAGE);
}

void FilesIntern::ForgetCachedBytes(int fd)
{
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

int FilesIntern::FlushToDisk(int fd)
{
    int rc;
    do
        rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc;
}

int FilesIntern::ReplaceFileAt(int dfd, const QByteArray &temp, const QByteArray &leaf)
{
    // A file already there is swapped with the new one, then removed:
    // replacing it by a rename makes ext4 write the new file out to the disk
    // there and then, which costs more than the whole unpack.
    if (::renameat2(dfd, temp.constData(), dfd, leaf.constData(), RENAME_EXCHANGE) == 0) {
        if (::unlinkat(dfd, temp.constData(), 0) == 0)
            return 0;
        // Not removable (a folder put there since the check): it goes back
        // where it was.
        const int err = errno;
        ::renameat2(dfd, temp.constData(), dfd, leaf.constData(), RENAME_EXCHANGE);
        errno = err;
        return -1;
    }
    // Nothing there yet, or a file system that cannot swap: a plain rename.
    return ::renameat(dfd, temp.constData(), dfd, leaf.constData());
}
