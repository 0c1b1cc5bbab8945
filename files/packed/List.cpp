// The entries a part holds, from its central directory: enough to know what
// a part would put in a folder without unpacking it.

#include "files/packed/HexSource.h"
#include "files/packed/PackedPart.h"

#include <QList>

#include <cerrno>

namespace PackedPart {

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
