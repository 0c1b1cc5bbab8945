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
        std::vector<std::pair<qint64, qint64>> padding;
        HexReader layout(text);
        if (!ReadLayout(layout, text.size(), spans, central, padding))
            return text.fault().ok() ? failure(Fault::NotZip) : text.fault();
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
