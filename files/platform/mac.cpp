// The file services' calls that differ from one system to the next: macOS.

#include "files/clsFilesIntern.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FilesIntern;

const bool FilesIntern::WholeFileSystemFlush = false;

int FilesIntern::ExchangeAt(int fromDfd, const QByteArray &from, int toDfd, const QByteArray &to)
{
    return ::renameatx_np(fromDfd, from.constData(), toDfd, to.constData(), RENAME_SWAP);
}

int FilesIntern::RenameNoReplace(int dfd, const QByteArray &from, const QByteArray &to)
{
    if (::renameatx_np(dfd, from.constData(), dfd, to.constData(), RENAME_EXCL) == 0)
        return 0;
    return RenameNoReplaceByHand(dfd, from, to);
}

int FilesIntern::FlushFileSystem(int fd)
{
    (void)fd;
    errno = ENOSYS;
    return -1;
}

void FilesIntern::StartWriteback(int fd)
{
    (void)fd;
}

// macOS takes no such advice: nothing to ask.
void FilesIntern::AdviseHugePages(void *, size_t)
{
}

void FilesIntern::ForgetCachedBytes(int fd)
{
    (void)fd;
}

int FilesIntern::FlushToDisk(int fd)
{
    // macOS's fsync leaves the bytes in the drive's cache, which a power cut
    // loses; F_FULLFSYNC waits for the drive. Network and some external
    // volumes refuse it, and get what fsync gives.
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
    if (errno == EBADF)
        return -1;
    int rc;
    do
        rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc;
}

int FilesIntern::ReplaceFileAt(int dfd, const QByteArray &temp, const QByteArray &leaf)
{
    // APFS replaces the file in one step without writing it out first.
    return ::renameat(dfd, temp.constData(), dfd, leaf.constData());
}
