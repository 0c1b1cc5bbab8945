// The payload's entries, read from the bundle as it lies on the disk.

#include "Pkg.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Pkg {

namespace {

// The error number comes in as an argument, so the text built here uses the value errno had at the
// failed call, even if the conversions change errno meanwhile.
QString reason(const QByteArray &path, int error)
{
    return QFile::decodeName(path) + QStringLiteral(" : ") + QString::fromLocal8Bit(std::strerror(error));
}

bool names(const QByteArray &dir, std::vector<QByteArray> &out, QString &why)
{
    DIR *d = ::opendir(dir.constData());
    if (!d) {
        why = reason(dir, errno);
        return false;
    }
    while (const dirent *e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            out.push_back(n);
    }
    ::closedir(d);
    // readdir gives names in whatever order the file system holds them; the byte-wise sort makes
    // the same tree yield the same list, with "B" before "a".
    std::sort(out.begin(), out.end());
    return true;
}

// Appends the entry for `disk`, then its children depth first, so a folder always stands before
// what it holds. The first failure stops the whole walk with its reason in `why`, leaving in
// `entries` what was gathered so far.
bool walk(const QByteArray &disk, const QByteArray &path, std::vector<Entry> &entries, QString &why)
{
    struct stat st;
    // lstat, not stat: a link is recorded as a link, and one that leads to a folder is never
    // entered, so links cannot make the walk loop.
    if (::lstat(disk.constData(), &st) != 0) {
        why = reason(disk, errno);
        return false;
    }
    Entry e;
    e.path = path;
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type, which
    // `kind` carries.
    e.mode = st.st_mode & 07777;
    e.mtime = st.st_mtime;
    if (S_ISLNK(st.st_mode)) {
        e.kind = Entry::Link;
        QByteArray target(4096, '\0');
        const ssize_t n = ::readlink(disk.constData(), target.data(), size_t(target.size()));
        // readlink cuts a long target without an error, so a full buffer counts as too long: 4095
        // bytes pass, 4096 are refused.
        if (n < 0 || n >= target.size()) {
            why = reason(disk, n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        target.truncate(int(n));
        e.target = target;
        e.size = n;
        entries.push_back(e);
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        e.kind = Entry::File;
        e.size = st.st_size;
        e.source = QFile::decodeName(disk);
        entries.push_back(e);
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = QFile::decodeName(disk) + QStringLiteral(" n'est ni un fichier, ni un dossier, ni un lien");
        return false;
    }
    e.kind = Entry::Folder;
    entries.push_back(e);
    std::vector<QByteArray> children;
    if (!names(disk, children, why))
        return false;
    for (const QByteArray &c : children)
        if (!walk(disk + '/' + c, path + '/' + c, entries, why))
            return false;
    return true;
}

} // namespace

// Starts the list afresh with a "." entry, then walks `folder` under `name`: "A.app" gives ".",
// "./A.app", "./A.app/Contents" and so on.
bool WalkTree(const QString &folder, const QByteArray &name, std::vector<Entry> &entries, QString &why)
{
    entries.clear();
    Entry root;
    root.kind = Entry::Folder;
    root.path = ".";
    root.mode = 0755;
    root.mtime = 0;
    struct stat st;
    const QByteArray disk = QFile::encodeName(folder);
    // A failure here only leaves the time at 0; walk examines the same path itself and reports a
    // missing one.
    if (::stat(disk.constData(), &st) == 0)
        root.mtime = st.st_mtime;
    entries.push_back(root);
    return walk(disk, "./" + name, entries, why);
}

// Folders, links and the "." entry count too: a bundle folder holding two files gives 4.
qint64 FileCount(const std::vector<Entry> &entries)
{
    return qint64(entries.size());
}

qint64 InstallKBytes(const std::vector<Entry> &entries)
{
    qint64 bytes = 0;
    for (const Entry &e : entries)
        if (e.kind != Entry::Folder)
            bytes += e.size;
    // Rounded up once, on the sum: two files of 1 byte make 1, 1025 bytes make 2, and nothing at
    // all makes 0.
    return (bytes + 1023) / 1024;
}

} // namespace Pkg
