// The entries a part holds, from its central directory: enough to know what
// a part would put in a folder, or to check a folder against it, without
// unpacking it. Nothing is inflated but a link's target.

#include "files/packed/HexSource.h"
#include "files/packed/PackedPart.h"

#include <QList>
#include <QSet>

#include <zip.h>

#include <cerrno>

namespace PackedPart {

namespace {

// Entry `index` as libzip reads it, its name and kind checked as the unpack
// checks them.
Outcome readEntry(zip_t *za, zip_uint64_t index, PartEntry &e)
{
    zip_stat_t st;
    if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)
        || !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_CRC) || st.size > quint64(1) << 62)
        return failure(Fault::NotZip);
    const QByteArray name(st.name);
    bool dir = false;
    if (!SafeEntryName(name, e.path, dir))
        return failure(Fault::BadName, name);
    e.kind = dir ? PartEntry::Folder : PartEntry::File;
    e.size = qint64(st.size);
    e.crc = st.crc;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
        const zip_uint32_t mode = attr >> 16;
        switch (mode & 0170000) {
        case 0: case 0100000: break;
        case 0040000: e.kind = PartEntry::Folder; break;
        case 0120000: e.kind = PartEntry::Link; break;
        default: return failure(Fault::SpecialEntry, e.path);
        }
        e.exec = e.kind == PartEntry::File && (mode & 0111);
    }
    if (e.kind != PartEntry::Link)
        return Outcome();
    // The unpack takes no link longer than this either.
    if (e.size == 0 || e.size >= 1024)
        return failure(Fault::Corrupt, e.path);
    zip_file_t *zf = zip_fopen_index(za, index, 0);
    if (!zf)
        return failure(Fault::Corrupt, e.path);
    QByteArray target(e.size + 1, Qt::Uninitialized);
    const zip_int64_t r = zip_fread(zf, target.data(), zip_uint64_t(target.size()));
    zip_fclose(zf);
    if (r != e.size)
        return failure(Fault::Corrupt, e.path);
    target.truncate(qsizetype(r));
    e.link = target;
    return Outcome();
}

} // namespace

Outcome ListEntries(const QString &hexPath, std::vector<PartEntry> &entries)
{
    try {
        entries.clear();
        HexText text;
        std::vector<EntrySpan> spans;
        if (const Outcome read = OpenSpans(text, hexPath, spans); !read.ok())
            return read;
        for (const EntrySpan &s : spans)
            if (HasControl(s.name))
                return failure(Fault::BadName, s.name);
        HexReader reader(text);
        Outcome o;
        zip_t *za = reader.openArchive(o);
        if (!za)
            return o;
        const zip_int64_t n = zip_get_num_entries(za, 0);
        QSet<QByteArray> paths;
        for (zip_int64_t i = 0; o.ok() && i < n; ++i) {
            PartEntry e;
            o = readEntry(za, zip_uint64_t(i), e);
            if (o.ok() && paths.contains(e.path))
                o = failure(Fault::Duplicate, e.path);
            if (o.ok()) {
                paths.insert(e.path);
                entries.push_back(std::move(e));
            }
        }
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
        std::vector<EntrySpan> spans;
        if (const Outcome read = OpenSpans(text, hexPath, spans); !read.ok())
            return read;
        for (const EntrySpan &s : spans) {
            QByteArray path;
            bool isDir = false;
            if (!SafeEntryName(s.name, path, isDir)) {
                names.clear();
                return failure(Fault::BadName, s.name);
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
