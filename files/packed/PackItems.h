#pragma once
// The files to pack: every file, link and empty folder below the folder being
// packed, in the order the archive holds them. Takes the folder's path; gives
// the items with what their headers need, or the first thing that keeps the
// folder from being packed (an unreadable file, a link leading outside it or
// nowhere, a name that no unpack would take, two names a Mac holds as one).

#include "files/packed/Intern.h"
#include "files/packed/ZipWriter.h"

#include <QByteArray>
#include <vector>

namespace PackedPart {

struct PackItem : ZipItem {
    QByteArray abs;         // native path
};

// The items below `root`, names sorted element by element. Pipes and devices
// hold no data and are left out, and so are the files in `skip` (the part
// itself, old and new, when it lies inside the folder).
Outcome CollectItems(const QByteArray &root, const std::vector<FileId> &skip,
                     std::vector<PackItem> &items);

} // namespace PackedPart
