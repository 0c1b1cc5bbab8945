// The entries a part holds, from its central directory: enough to know what
// a part would put in a folder without unpacking it.

#include "files/PackedIntern.h"
#include "files/PackedPart.h"

#include <QList>

#include <cerrno>

namespace PackedPart {

Outcome entryNames(const QString &hexPath, QList<QByteArray> &names)
{
    names.clear();
    try {
        HexText text;
        Outcome o = text.open(hexPath);
        if (!o.ok())
            return o;
        std::vector<EntrySpan> spans;
        qint64 central = 0;
        if (const Outcome read = ReadSpans(text, spans, central); !read.ok())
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
        return o;
    } catch (...) {
        names.clear();
        return failure(Fault::Internal, QByteArray(), ENOMEM);
    }
}

} // namespace PackedPart
