// Payload and Scripts: gzip-compressed cpio archives in the portable odc
// format, the only one `installer` reads, written with libarchive.

#include "Pkg.h"
#include "PkgArchive.h"

#include <QFile>


#include <memory>

namespace Pkg {

namespace {

// Writes a list of entries as one compressed archive: WriteCpio sets up the libarchive writer,
// then gives each entry a header and, for files alone, lets copyData stream the content after it.
// The header announces the size before any content is written, so copyData has to deliver exactly
// that many bytes. The first failure stops the work, with its reason in `why`.
bool copyData(archive *a, const Entry &e, QString &why)
{
    if (e.source.isEmpty()) {
        if (archive_write_data(a, e.bytes.constData(), size_t(e.bytes.size())) != e.bytes.size()) {
            why = archiveError(a, QString::fromUtf8(e.path));
            return false;
        }
        return true;
    }
    QFile in(e.source);
    if (!in.open(QIODevice::ReadOnly)) {
        why = e.source + QStringLiteral(" : ") + in.errorString();
        return false;
    }
    QByteArray buffer(1 << 16, '\0');
    // Counts down from the size in the header, so a file that grew since it was listed is cut
    // there. A size of 150000 is read as 65536, 65536 and 18928 bytes when each read fills its
    // request.
    qint64 left = e.size;
    while (left > 0) {
        const qint64 n = in.read(buffer.data(), qMin<qint64>(left, buffer.size()));
        if (n <= 0) {
            // A file that shrank since it was listed would leave a short entry.
            why = e.source + QStringLiteral(" : lecture incomplète");
            return false;
        }
        if (archive_write_data(a, buffer.constData(), size_t(n)) != n) {
            why = archiveError(a, e.source);
            return false;
        }
        left -= n;
    }
    return true;
}

} // namespace

bool WriteCpio(const std::vector<Entry> &entries, const QString &path, QString &why)
{
    std::unique_ptr<archive, ArchiveFree> a(archive_write_new());
    // The format and the filter must be chosen before the archive is opened. The null test comes
    // first because the other calls need a valid handle.
    if (!a || archive_write_set_format_cpio_odc(a.get()) != ARCHIVE_OK
        || archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK
        || archive_write_open_filename(a.get(), QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        why = a ? archiveError(a.get(), path) : QStringLiteral("mémoire insuffisante");
        return false;
    }
    // One entry object serves the whole loop; clearing it at each turn keeps a link's target or a
    // size from passing to the next entry.
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    qint64 inode = 0;
    for (const Entry &e : entries) {
        archive_entry_clear(entry.get());
        archive_entry_set_pathname(entry.get(), e.path.constData());
        archive_entry_set_perm(entry.get(), mode_t(e.mode));
        archive_entry_set_uid(entry.get(), e.uid);
        archive_entry_set_gid(entry.get(), e.gid);
        archive_entry_set_mtime(entry.get(), time_t(e.mtime), 0);
        // Each its own inode: nothing is taken for a hard link.
        archive_entry_set_ino64(entry.get(), ++inode);
        archive_entry_set_nlink(entry.get(), e.kind == Entry::Folder ? 2 : 1);
        switch (e.kind) {
        case Entry::Folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_size(entry.get(), 0);
            break;
        case Entry::Link:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), e.target.constData());
            // The target is not content to be written here: libarchive stores it, with its length,
            // from the symlink field.
            archive_entry_set_size(entry.get(), 0);
            break;
        case Entry::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // In-memory content is measured directly, so the header agrees with what copyData
            // writes even when e.size was not set.
            archive_entry_set_size(entry.get(), e.source.isEmpty() ? e.bytes.size() : e.size);
            break;
        }
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
            why = archiveError(a.get(), QString::fromUtf8(e.path));
            return false;
        }
        if (e.kind == Entry::File && !copyData(a.get(), e, why))
            return false;
    }
    // Closing writes the archive's end and flushes the gzip stream, so a full disk may show only
    // here. Left to ArchiveFree, that error would be lost.
    if (archive_write_close(a.get()) != ARCHIVE_OK) {
        why = archiveError(a.get(), path);
        return false;
    }
    return true;
}

} // namespace Pkg
