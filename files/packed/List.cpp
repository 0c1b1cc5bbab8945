// The entries a part holds, from its central directory: enough to know what
// a part would put in a folder, or to check a folder against it, without
// unpacking it. Nothing is inflated but a link's target.

#include "files/packed/Layout.h"
#include "files/packed/PackedPart.h"

#include <QList>
#include <QSet>

#include <zip.h>

#include <cerrno>

namespace PackedPart {

namespace {

// The part's record as the check of a folder sees it; a link's target is
// read, and must have the declared size.
Outcome readEntry(zip_t *za, const EntryRecord &r, PartEntry &e)
{
    e.path = r.path;
    e.kind = r.kind == EntryRecord::Folder ? PartEntry::Folder
             : r.kind == EntryRecord::Link ? PartEntry::Link : PartEntry::File;
    e.size = r.size;
    e.crc = r.crc;
    e.exec = r.exec;
    if (e.kind != PartEntry::Link)
        return Outcome();
    // The unpack takes no link longer than this either.
    if (e.size == 0 || e.size >= 1024)
        return failure(Fault::Corrupt, e.path);
    zip_file_t *zf = zip_fopen_index(za, r.index, 0);
    if (!zf)
        return failure(Fault::Corrupt, e.path);
    QByteArray target(e.size + 1, Qt::Uninitialized);
    const zip_int64_t n = zip_fread(zf, target.data(), zip_uint64_t(target.size()));
    zip_fclose(zf);
    if (n != e.size)
        return failure(Fault::Corrupt, e.path);
    target.truncate(qsizetype(n));
    e.link = target;
    return Outcome();
}

} // namespace

Outcome ListEntries(const QString &hexPath, std::vector<PartEntry> &entries)
{
    try {
        entries.clear();
        HexText text;
        Directory dir;
        Outcome o = OpenDirectory(text, hexPath, dir);
        if (o.ok())
            o = RefuseControlNames(dir);
        if (!o.ok())
            return o;
        HexReader reader(text);
        zip_t *za = reader.openArchive(o);
        if (!za)
            return o;
        QSet<QByteArray> paths;
        o = DescribeEntries(za, dir, [&](EntryRecord &r) {
            PartEntry e;
            Outcome read = readEntry(za, r, e);
            if (read.ok() && paths.contains(e.path))
                read = failure(Fault::Duplicate, e.path);
            if (read.ok()) {
                paths.insert(e.path);
                entries.push_back(std::move(e));
            }
            return read;
        });
        zip_discard(za);
        if (!o.ok() && !text.fault().ok())
            o = text.fault();
        if (!o.ok())
            entries.clear();
        return o;
    } catch (...) {
        entries.clear();
        return failure(Fault::Internal, QByteArray(), ENOMEM);
    }
}

Outcome EntryNames(const QString &hexPath, QList<QByteArray> &names)
{
    names.clear();
    try {
        HexText text;
        Directory dir;
        if (const Outcome read = OpenDirectory(text, hexPath, dir); !read.ok())
            return read;
        for (const EntryRecord &e : dir.entries) {
            QByteArray path;
            bool isDir = false;
            if (!SafeEntryName(e.name, path, isDir)) {
                names.clear();
                return failure(Fault::BadName, e.name);
            }
            names << path;
        }
        return Outcome();
    } catch (...) {
        names.clear();
        return failure(Fault::Internal, QByteArray(), ENOMEM);
    }
}

} // namespace PackedPart
