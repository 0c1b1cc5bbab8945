#pragma once
// What the package's writers share of libarchive: owners of its handles,
// and its last error in a French message.

#include <QString>

#include <archive.h>
#include <archive_entry.h>

namespace Pkg {

struct ArchiveFree {
    void operator()(archive *a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

inline QString archiveError(archive *a, const QString &what)
{
    const char *text = archive_error_string(a);
    return what + QStringLiteral(" : ") + (text ? QString::fromLocal8Bit(text) : QStringLiteral("erreur inconnue"));
}

} // namespace Pkg
